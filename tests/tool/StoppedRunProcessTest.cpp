// A nightly run stopped while it reads a Messages database that Messages
// has open (as at shutdown or logout) leaves no copy of that database in the
// temporary folder, and ends by the signal as a stopped run always has.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ScheduledRunLog.h"
#include "common/TimePoint.h"
#include "support/ArchiveRunTest.h"
#include "support/ChildProcess.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;

// The folder of a private copy under `tmp` once its database is in it.
bool copyExists(const std::string& tmp) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tmp, error))
    if (entry.path().filename().string().rfind("tessaly-live-", 0) == 0 && fs::exists(entry.path() / "chat.db", error))
      return true;
  return false;
}

bool anyCopyIn(const std::string& tmp) {
  for (const auto& entry : fs::directory_iterator(tmp))
    if (entry.path().filename().string().rfind("tessaly-live-", 0) == 0) return true;
  return false;
}

TEST(StoppedRunProcess, AStoppedRunLeavesNoCopyOfTheDatabase) {
  tessaly::test::TempDir dir;
  const std::string folder = dir.file("home/Library/Messages");
  fs::create_directories(folder);
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 20000;
  options.attachmentCount = 0;
  fixture::generateMessagesDatabase(folder + "/chat.db", options);
  // Messages has it open, a row only in its log.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/chat.db").c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO message (guid, text, date) "
                         "VALUES ('in-the-log', 'x', 700000000000000000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string registry = dir.file("settings/sources.json");
  test::writeRegistry(registry, {tessaly::test::makeSource("live", "alice", folder, SourceFormat::liveChatDB)});

  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    struct sigaction here {};
    if (::sigaction(signal, nullptr, &here) == 0 && here.sa_handler == SIG_IGN) continue;  // inherited as ignored
    const std::string tmp = dir.file("tmp-" + std::to_string(signal));
    fs::create_directories(tmp);
    // As the nightly timer starts it: a stopped night is a failed night in
    // its error log (standard error here).
    const std::string archive = dir.file("archive-" + std::to_string(signal));
    fs::create_directories(archive);
    const std::vector<std::string> arguments{"ingest", "--registry", registry, "--dest", archive, "--scheduled"};
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + dir.file("home"), "TMPDIR=" + tmp};
    tessaly::test::StartedChild run(QXCTL_PATH, arguments, environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!copyExists(tmp) && run.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(copyExists(tmp)) << "the run ended before its copy was seen";
    run.kill(signal);
    const tessaly::test::ChildResult result = run.wait();
    EXPECT_EQ(result.status, -1) << "the stopped run exited on its own: " << result.err;
    EXPECT_FALSE(anyCopyIn(tmp));
    const std::optional<ScheduledRunLog::Failure> failed = ScheduledRunLog::lastFailureIn(result.err, TimePoint{0});
    ASSERT_TRUE(failed.has_value()) << result.err;
    EXPECT_NE(failed->sentence.find("the run was stopped ("), std::string::npos) << failed->sentence;
    EXPECT_GT(failed->at.secondsSince1970, TimePoint::now().secondsSince1970 - 600) << result.err;
  }
  sqlite3_close(writer);
}

// Whether the process `pid` runs `program` and catches `signal`: its
// handler is in place (an exec resets those of the process it replaced).
bool catches(pid_t pid, const std::string& program, int signal) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || exe != fs::canonical(program, error)) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
  return false;
}

// A night stopped (as at shutdown) the moment it can take a stop at all,
// long before it has read its list or decided its computer, is a failed
// night of the folder it was started for, as any stopped night is.
TEST(StoppedRunProcess, ANightStoppedInItsFirstMomentsIsAFailedNightOfItsFolder) {
  struct sigaction here {};
  if (::sigaction(SIGTERM, nullptr, &here) == 0 && here.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored";
  tessaly::test::TempDir dir;
  const std::string archive = dir.file("archive");
  fs::create_directories(archive);
  const std::string registry = dir.file("settings/sources.json");
  test::writeRegistry(registry, {});
  const std::string errorLog = dir.file("logs/" + std::string(ScheduledRunLog::kFileName));
  fs::create_directories(dir.file("logs"));
  const std::vector<std::string> arguments{"ingest", "--registry", registry, "--dest", archive, "--scheduled"};
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + dir.file("home")};
  tessaly::test::StartedChild run(QXCTL_PATH, arguments, environment, errorLog);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!catches(run.pid(), QXCTL_PATH, SIGTERM) && run.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(run.running()) << "the run ended before it could be stopped";
  run.kill(SIGTERM);
  const tessaly::test::ChildResult result = run.wait();
  EXPECT_EQ(result.status, -1) << "the stopped run exited on its own";

  const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(errorLog);
  ASSERT_TRUE(nights.failure) << "the stopped night left nothing in its log";
  EXPECT_TRUE(nights.failure->sentence.starts_with(ScheduledRunLog::kStoppedPrefix)) << nights.failure->sentence;
  EXPECT_EQ(nights.failure->archiveRoot, std::optional<std::string>(archive));
}

}  // namespace
}  // namespace tessaly::qxctl
