// A shared folder destination with named pipes planted where the backup
// keeps its files: every operation refuses by name instead of waiting for
// the pipe's other end. Each runs in a child process that is killed after a
// deadline, so an open that blocks fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/BackupError.h"
#include "backup/BackupTestFiles.h"
#include "backup/LocalDestination.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A test is no job that a quit could end.
const BackupDestination::CancelTest neverStopped = BackupDestination::neverStopped();

constexpr int64_t kPart = BackupDestination::partBytes;

// What `operation` threw in a child process ("no error" when it returned);
// "blocked" when the child was still running at the deadline.
std::string outcomeInChild(const std::function<void()>& operation) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string said = "no error";
    try {
      operation();
    } catch (const BackupError& e) {
      said = e.what();
    } catch (const std::exception& e) {
      said = std::string("not a BackupError: ") + e.what();
    }
    (void)!::write(channel[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ::close(channel[0]);
      return "blocked";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  return said;
}

struct Uploads {
  std::vector<ResumeState> checkpoints;
  int parts = 0;
  int cancelAfterParts = 0;

  ResumeState upload(const LocalDestination& d, const std::string& key, const std::string& file,
                     const std::optional<ResumeState>& resume = std::nullopt) {
    return d.putLarge(
        key, file, [](BackupDestination::Bytes&) {}, resume, [this](const BackupProgress&) { ++parts; },
        [this](const ResumeState& s) { checkpoints.push_back(s); },
        [this] { return cancelAfterParts > 0 && parts >= cancelAfterParts; });
  }
};

class LocalDestinationHostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writePatternFile(file, kPart + 1, 9);
    FileSystem::createFolders(root);
  }

  std::string refusal(const std::string& path) const {
    return "refusing to use " + path + ": it is a named pipe, not a regular file. ";
  }

  test::TempDir dir;
  std::string root = dir.path() + "/root";
  std::string file = dir.file("source");
  LocalDestination destination = LocalDestination::volume(root, "External drive or NAS");
};

TEST_F(LocalDestinationHostileFilesTest, APipeAtTheLockOrTheObjectIsRefusedByName) {
  struct Case {
    std::string name;
    std::string pipeAt;
    std::function<void()> operation;
  };
  const std::string object = destination.path("object");
  const std::vector<Case> cases = {
      {"lock of a large upload", object + ".lock", [&] { Uploads().upload(destination, "object", file); }},
      {"object of a large upload", object, [&] { Uploads().upload(destination, "object", file); }},
      {"object of a put", object, [&] { destination.put("object", test::bytesOf("sealed"), neverStopped); }},
      {"object read whole", object, [&] { destination.get("object", neverStopped); }},
      {"object read by range", object, [&] { destination.getRange("object", 0, 10, neverStopped); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(c.pipeAt.c_str(), 0666), 0);
    const std::string said = outcomeInChild(c.operation);
    EXPECT_EQ(said.rfind(refusal(c.pipeAt), 0), 0u) << said;
    struct stat st {};
    ASSERT_EQ(::lstat(c.pipeAt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // refused, not replaced
    ASSERT_EQ(::unlink(c.pipeAt.c_str()), 0);
  }
  // With the pipes gone the same destination works.
  Uploads().upload(destination, "object", file);
  EXPECT_EQ(destination.getRange("object", kPart, 1, neverStopped), test::readRange(file, kPart, 1));
}

TEST_F(LocalDestinationHostileFilesTest, APipeInPlaceOfThePartialFileOfAResumeIsRefusedByName) {
  Uploads first;
  first.cancelAfterParts = 1;
  EXPECT_THROW(first.upload(destination, "object", file), BackupError);
  ASSERT_FALSE(first.checkpoints.empty());
  const ResumeState state = first.checkpoints.back();
  const std::string partial = destination.partialPath("object", *state.uploadID);
  ASSERT_EQ(::unlink(partial.c_str()), 0);
  ASSERT_EQ(::mkfifo(partial.c_str(), 0666), 0);

  const std::string said = outcomeInChild([&] { Uploads().upload(destination, "object", file, state); });
  EXPECT_EQ(said.rfind(refusal(partial), 0), 0u) << said;
  EXPECT_FALSE(destination.exists("object", neverStopped));
  ::unlink(partial.c_str());
}

}  // namespace
}  // namespace tessaly
