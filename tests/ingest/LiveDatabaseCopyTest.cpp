// The private copies of databases being written are removed even when the
// process that took them cannot: a stop signal's handler removes this
// process's, and a later run removes those no process holds any more,
// never one still read from, another user's or one elsewhere.
#include "ingest/LiveDatabaseCopy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A folder as a copy's, holding a database and its log.
void plantCopy(const std::string& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(folder + "/chat.db") << "a copied database";
  std::ofstream(folder + "/chat.db-wal") << "its log";
}

// A process that holds a folder's lock, as a running qxctl holds its copy's,
// until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(LiveDatabaseCopyLeftovers, OnlyCopiesNoProcessHoldsAreRemoved) {
  test::TempDir dir;
  const std::string tmp = dir.file("tmp");
  const std::string elsewhere = dir.file("other-tmp");
  fs::create_directories(tmp);
  const std::string source = dir.file("chat.db");
  fixture::MessagesDatabase(source).close();

  struct Case {
    const char* what;
    // Plants what the case is about; gives the path that must go or stay.
    std::function<std::string()> plant;
    bool removed;
  };
  std::optional<LiveDatabaseCopy> ours;
  std::optional<LockHolder> holder;
  const Case cases[] = {
      {"left by a run that was killed",
       [&] {
         plantCopy(tmp + "/tessaly-live-aB3dE9");
         return tmp + "/tessaly-live-aB3dE9";
       },
       true},
      {"read from by this process",
       [&] {
         ours.emplace(LiveDatabaseCopy::take(source, tmp));
         return ours->databasePath();
       },
       false},
      {"read from by another process",
       [&] {
         plantCopy(tmp + "/tessaly-live-Run2nd");
         holder.emplace(tmp + "/tessaly-live-Run2nd");
         EXPECT_TRUE(holder->held());
         return tmp + "/tessaly-live-Run2nd/chat.db";
       },
       false},
      {"another user's",
       [&] {
         plantCopy(tmp + "/tessaly-live-N0b0dy");
         EXPECT_EQ(::chown((tmp + "/tessaly-live-N0b0dy").c_str(), 65534, 65534), 0);
         return tmp + "/tessaly-live-N0b0dy/chat.db";
       },
       false},
      {"a link named as a copy",
       [&] {
         plantCopy(dir.file("linked"));
         fs::create_directory_symlink(dir.file("linked"), tmp + "/tessaly-live-L1nked");
         return dir.file("linked/chat.db");
       },
       false},
      {"another name",
       [&] {
         plantCopy(tmp + "/tessaly-live-notacopy");
         return tmp + "/tessaly-live-notacopy/chat.db";
       },
       false},
      {"under another temporary folder",
       [&] {
         plantCopy(elsewhere + "/tessaly-live-aB3dE9");
         return elsewhere + "/tessaly-live-aB3dE9/chat.db";
       },
       false},
  };
  std::vector<std::string> planted;
  for (const Case& c : cases) planted.push_back(c.plant());
  EXPECT_EQ(LiveDatabaseCopy::removeLeftovers(tmp), 1);
  for (size_t i = 0; i < planted.size(); ++i)
    EXPECT_EQ(fs::exists(planted[i]), !cases[i].removed) << cases[i].what;
  EXPECT_TRUE(fs::is_symlink(tmp + "/tessaly-live-L1nked"));

  // Once it is no longer read from, the other process's copy goes too.
  holder.reset();
  EXPECT_EQ(LiveDatabaseCopy::removeLeftovers(tmp), 1);
  EXPECT_FALSE(fs::exists(tmp + "/tessaly-live-Run2nd"));
  EXPECT_TRUE(fs::exists(ours->databasePath()));
}

// What a stop signal's handler calls: every copy this process holds goes at
// once, and the copy's own removal later finds nothing left to do.
TEST(LiveDatabaseCopyLeftovers, AStopRemovesEveryCopyThisProcessHolds) {
  test::TempDir dir;
  const std::string source = dir.file("chat.db");
  fixture::MessagesDatabase(source).close();
  const std::string tmp = dir.file("tmp");
  fs::create_directories(tmp);
  {
    const LiveDatabaseCopy first = LiveDatabaseCopy::take(source, tmp);
    const LiveDatabaseCopy second = LiveDatabaseCopy::take(source, tmp);
    ASSERT_TRUE(fs::exists(first.databasePath()));
    ASSERT_TRUE(fs::exists(second.databasePath()));
    LiveDatabaseCopy::removeAllForStop();
    EXPECT_FALSE(fs::exists(first.folder()));
    EXPECT_FALSE(fs::exists(second.folder()));
  }
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace tessaly
