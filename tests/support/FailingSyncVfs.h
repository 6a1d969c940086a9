#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string>

namespace tessaly::test {

// SQLite's default file layer, wrapped so that a full sync (the one a store
// asks for to make its commits durable, SQLITE_SYNC_FULL) of a file whose
// name holds `nameHolds` fails with SQLITE_IOERR_FSYNC while armed, as a disk
// that answers fsync with EIO does; its reads and changes can be failed, and
// the process killed at any one change. Every other call goes through
// unchanged. Its normal syncs can be failed too (countEverySync): a store's
// commits make no full sync, only a normal one where a commit starts a new
// log.
// It is the default layer while the object lives, for connections opened
// meanwhile; close those before it goes. One at a time.
class FailingSyncVfs {
 public:
  explicit FailingSyncVfs(std::string nameHolds);
  ~FailingSyncVfs();
  FailingSyncVfs(const FailingSyncVfs&) = delete;
  FailingSyncVfs& operator=(const FailingSyncVfs&) = delete;

  void arm(bool on) { armed_ = on; }
  // Counting from now, the `n`th full sync of a watched file (the next one
  // being 0; of any sync, with countEverySync) fails, and only that one; -1
  // for none.
  void failOneSync(int n) {
    syncs_ = 0;
    failSyncAt_ = n;
  }
  // While on, every read of a watched file fails with SQLITE_IOERR_READ, as
  // a disk that answers reads with EIO (or a full one SQLite cannot page
  // through) does.
  void failReads(bool on) { failReads_ = on; }
  // Counting from now, the `n`th change (a write or a truncation, the next
  // one being 0) of a watched file ends the process with `killedStatus`
  // before it is made, as a kill at that moment would; -1 for none.
  void killAtChange(int n) {
    changes_ = 0;
    killAt_ = n;
  }
  static constexpr int killedStatus = 86;
  // Counting from now, the `n`th change of a watched file and every later
  // one fail with SQLITE_FULL, as on a disk that has filled up; -1 for none.
  // With `count`, only that many fail, as on a disk where room was made
  // again (the failed write's own rollback freed some).
  void failChangesFrom(int n, int count = -1) {
    changes_ = 0;
    failCount_ = count;
    failFrom_ = n;
  }
  // While on, every sync of a watched file is counted and failed as a full
  // one is, the normal ones of a commit or a checkpoint too.
  void countEverySync(bool on) { everySync_ = on; }
  // How many syncs failed so far.
  int failures() const { return failures_; }

 private:
  struct File;
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  static int sync(sqlite3_file* file, int flags);
  // What a change of `file` meets: SQLITE_OK to make it.
  static int change(sqlite3_file* file);

  std::string nameHolds_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> failReads_{false};
  std::atomic<bool> everySync_{false};
  std::atomic<int> failures_{0};
  std::atomic<int> syncs_{0};
  std::atomic<int> failSyncAt_{-1};
  std::atomic<int> changes_{0};
  std::atomic<int> killAt_{-1};
  std::atomic<int> failFrom_{-1};
  std::atomic<int> failCount_{-1};
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace tessaly::test
