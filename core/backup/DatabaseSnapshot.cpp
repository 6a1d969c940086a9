#include "backup/DatabaseSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/FileSystem.h"
#include "backup/BackupError.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/SqliteLibrary.h"
#include "common/SqliteStatement.h"
#include "records/VorpError.h"

namespace tessaly::DatabaseSnapshot {
namespace {

constexpr int64_t stepBytes = 16 * 1024 * 1024;

SqliteConnection open(const std::string& path, int flags, const char* what) {
  sqlite3* raw = nullptr;
  SqliteLibrary::prepare();
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) throw VorpError::sqlite(std::string(what) + " " + path + ": " + sqliteMessage(db.get()));
  // A writer holding its lock briefly must not fail the copy.
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

void copy(const std::string& source, const std::string& target, const std::function<bool()>& stop,
          const std::function<void()>& afterStep) {
  // Read-write without create: a missing archive is an error, and a WAL
  // database may need its index recovered, which a read-only connection
  // cannot do.
  SqliteConnection from = open(source, SQLITE_OPEN_READWRITE, "snapshot open");
  SqliteConnection to = open(target, SQLITE_OPEN_READWRITE, "snapshot create");
  // The copy goes to a new temporary file that is synced once as a whole
  // before it is used, so neither a journal nor a sync per step is needed.
  if (sqlite3_exec(to.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw VorpError::sqlite("snapshot settings: " + sqliteMessage(to.get()));
  // One read transaction of the source spans every step, so the copy is one
  // consistent state of it, however many steps it takes: a step only starts
  // (and ends) a transaction of its own when none is open.
  if (sqlite3_exec(from.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw VorpError::sqlite("snapshot read: " + sqliteMessage(from.get()));
  const struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr); }
  } endRead{from.get()};
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (backup == nullptr) throw VorpError::sqlite("snapshot init: " + sqliteMessage(to.get()));
  // Steps of about a part each, so that a stop is answered within one.
  int pageSize = 4096;
  {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(from.get(), "PRAGMA page_size;", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) > 0)
      pageSize = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
  }
  const int pagesPerStep = std::max(1, static_cast<int>(stepBytes / pageSize));
  int rc = SQLITE_OK;
  do {
    if (stop && stop()) {
      sqlite3_backup_finish(backup);
      throw BackupError::cancelled();
    }
    rc = sqlite3_backup_step(backup, pagesPerStep);
    afterStep();
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw VorpError::sqlite("snapshot step: " + std::string(sqlite3_errstr(rc)));
  if (sqlite3_errcode(to.get()) != SQLITE_OK && sqlite3_errcode(to.get()) != SQLITE_DONE)
    throw VorpError::sqlite("snapshot finish: " + sqliteMessage(to.get()));
  // The copy carries the archive's WAL flag; a rollback journal makes it one
  // self-contained file that opens read-only without side files.
  if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw VorpError::sqlite("snapshot journal mode: " + sqliteMessage(to.get()));
}

}  // namespace

void write(const std::string& source, const std::string& destination, const std::function<bool()>& stop) {
  const std::string folder = Path::parent(destination);
  // Created 0600 before SQLite touches it, so the copy is never readable
  // by others, whatever the umask. The descriptor stays open (and the file
  // locked against clean-up) until the copy has its final name.
  const FileSystem::TemporaryFile made = FileSystem::createTemporaryFor(destination, FileSystem::privateFileMode);
  const std::string& tmp = made.path;
  try {
    // Each step's pages start on their way to the disk while the next are
    // copied, so the sync below has little left to wait for. Only a hint:
    // that sync still makes the copy durable and reports any error.
    copy(source, tmp, stop, [fd = made.fd] { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
    const bool synced = ::fsync(made.fd) == 0;
    const int syncError = errno;
    if (!synced) throw PlatformError("could not sync " + tmp, syncError);
    if (::rename(tmp.c_str(), destination.c_str()) != 0)
      throw PlatformError("could not replace " + destination, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    for (const char* side : {"-journal", "-wal", "-shm"}) ::unlink((tmp + side).c_str());
    ::close(made.fd);
    throw;
  }
  ::close(made.fd);
  FileSystem::syncFolder(folder);
}

}  // namespace tessaly::DatabaseSnapshot
