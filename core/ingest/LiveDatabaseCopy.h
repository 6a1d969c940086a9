#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/DatabaseFiles.h"

struct sqlite3;

namespace tessaly {

// A consistent private copy of a Messages database that another program
// writes in write-ahead-log mode. An immutable open ignores the log, so rows
// not yet checkpointed would be missed, and a checkpoint that writes the
// database file during an immutable read tears it; the copy is opened
// normally instead, and SQLite applies the copied log. The source itself is
// only read as files.
//
// The copy lives in a fresh 0700 folder that is removed with this object.
// The folder stays locked (flock) while this object lives, so that a later
// run can tell a copy a process still reads from one a killed process left
// (removeLeftovers()); a stop signal removes this process's copies on its
// way out (removeAllForStop()).
class LiveDatabaseCopy {
 public:
  static constexpr int maxAttempts = 3;

  // What tells that a database file was changed: device, inode, size,
  // modification time, and the change counter of the SQLite header, which
  // every write outside write-ahead-log mode increments (file times move
  // only once per clock tick, so two writes within a tick look alike).
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    uint32_t changeCounter = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  // Absent when nothing can be examined at the path.
  static std::optional<FileIdentity> identityOf(const std::string& path);

  // A regular file's device, inode, size, modification and status-change
  // times as one text; absent when there is no regular file to examine.
  static std::optional<std::string> identityText(const std::string& path);

  // True when anything lies where the database's log is (DatabaseFiles::
  // logPath(): "<databasePath>-wal" unless named), even an empty log: a
  // program has the database open in write-ahead-log mode and may checkpoint
  // into the file at any moment, or (a phone backup's) the log holds rows
  // the file does not. True too when a non-empty rollback journal lies where
  // DatabaseFiles::journalPath() says: a write was interrupted (or is under
  // way), the database file may hold pages that were never committed, and
  // only the journal holds the committed ones.
  static bool isNeeded(const DatabaseFiles& database);

  // Copies the database, then its rollback journal and its log (each from
  // where DatabaseFiles names it, to "-journal" and "-wal" beside the copy)
  // into a new folder under `parentFolder`, and keeps the copy only when the
  // log's header (checkpoint sequence and salts) and the journal's identity
  // and header, read before and after the copy, and in the copy, agree, and,
  // when neither a log nor a journal holds anything, the database file's
  // identity is the same before and after the copy; otherwise it tries
  // again. A copied journal is then rolled back in the copy (the one write
  // made, and only to the private copy), so the copy holds what was
  // committed. `afterCopy` runs after each attempt's copy and before the
  // second reads (for tests). Throws VorpError::sourceUnreachable when no
  // attempt gave a consistent copy, a file could not be copied, or the
  // journal could not be rolled back (pendingJournal()).
  static LiveDatabaseCopy take(const DatabaseFiles& database, const std::string& parentFolder,
                               const std::function<void(int attempt)>& afterCopy = {});

  // How many times this process has copied a database file whole, each
  // attempt of take() counted (for tests and benchmarks).
  static int64_t copiesMade();

  // Removes the copies under `parentFolder` that no process holds: folders
  // of this user named as take() names them whose lock nobody holds (their
  // process ended without removing them). A folder held, another user's, or
  // one that cannot be examined stays. Returns how many were removed; never
  // fails.
  static int removeLeftovers(const std::string& parentFolder) noexcept;

  // Removes every copy this process holds, with only calls a signal handler
  // may make: for a handler of a stop signal, which ends the process next.
  static void removeAllForStop() noexcept;

  // What a database whose journal cannot be rolled back in its copy is
  // failed with: it is never read without it.
  static constexpr const char* pendingJournal =
      "a write to this database was interrupted; its rollback journal is pending";

  ~LiveDatabaseCopy();
  LiveDatabaseCopy(LiveDatabaseCopy&& other) noexcept;
  LiveDatabaseCopy& operator=(LiveDatabaseCopy&&) = delete;
  LiveDatabaseCopy(const LiveDatabaseCopy&) = delete;
  LiveDatabaseCopy& operator=(const LiveDatabaseCopy&) = delete;

  const std::string& folder() const { return folder_; }
  // The copied database, with its log beside it.
  const std::string& databasePath() const { return databasePath_; }
  // What the copied files were, as one text: the database's identityText()
  // and its log's with the log's header, the same before and after the
  // copy. Equal texts of two copies mean the same files were copied, so a
  // check's verdict on one holds for the other. Absent when they changed
  // while being copied, or a journal was rolled back into the copy.
  const std::optional<std::string>& sourceIdentity() const { return sourceIdentity_; }

  // Holds a connection open on the copy while it lives, never read through
  // (where it cannot be opened, none): SQLite rebuilds the log's index from
  // the whole log whenever a connection opens after every other has closed,
  // and a run that opens one copy several times one after another (the
  // read, the members, the kept-out checks) would otherwise read the log
  // again each time. It leaves the index file beside the copy.
  void keepLogIndex();

 private:
  LiveDatabaseCopy(std::string folder, int lockFd, int slot)
      : folder_(std::move(folder)), lockFd_(lockFd), slot_(slot) {}

  std::string folder_;
  std::string databasePath_;
  std::optional<std::string> sourceIdentity_;
  int lockFd_ = -1;  // the folder, open and locked while the copy lives
  int slot_ = -1;    // where a stop finds it; -1 when not listed there
  sqlite3* keeper_ = nullptr;  // keepLogIndex()
};

}  // namespace tessaly
