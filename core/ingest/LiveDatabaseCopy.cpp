#include "ingest/LiveDatabaseCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "common/SqliteLibrary.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string reasonOf(int error) {
  return std::strerror(error);
}

// Bytes [from, to) of a file, or fewer when it is shorter; absent when the
// file does not exist.
std::optional<std::string> bytesOf(const std::string& path, size_t from, size_t to) {
  // Non-blocking, so that a pipe at the path cannot stall the read.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw VorpError::sourceUnreachable("could not read " + path + ": " + reasonOf(errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw VorpError::sourceUnreachable("could not read " + path + ": not a regular file");
  std::string buf(to - from, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(file.fd, buf.data() + got, buf.size() - got, static_cast<off_t>(from + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw VorpError::sourceUnreachable("could not read " + path + ": " + reasonOf(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

// Bytes 12-23 of a log: the checkpoint sequence and both salts. They change
// whenever the log is restarted after a checkpoint, which is when the
// database file and the log stop belonging together. Absent when the log
// does not exist.
std::optional<std::string> walHeader(const std::string& walPath) { return bytesOf(walPath, 12, 24); }

// What tells that a rollback journal changed: its identity, and its header
// (magic, record count, nonce, the database's size before the write), which
// a writer sets as it journals a write and zeroes, truncates or removes when
// the write commits. Between two equal states no write committed or began,
// so the database file only changed in pages the journal holds.
struct JournalState {
  std::optional<LiveDatabaseCopy::FileIdentity> identity;
  std::optional<std::string> header;
  friend bool operator==(const JournalState&, const JournalState&) = default;

  bool holdsAnything() const { return identity && identity->size > 0; }
};

JournalState journalState(const std::string& journalPath) {
  return {LiveDatabaseCopy::identityOf(journalPath), bytesOf(journalPath, 0, 28)};
}

// Lets SQLite roll the copied journal back into the copied database: the
// first read of a database with a hot journal does it, on a connection that
// may write (the private copy only). Fails with the pending-journal
// sentence when it cannot, so that the database is never read without it.
void rollBack(const std::string& copyPath, const std::string& databasePath) {
  SqliteLibrary::prepare();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(copyPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "code " + std::to_string(rc);
  sqlite3_close(db);
  struct stat st {};
  const bool journalLeft = ::lstat((copyPath + "-journal").c_str(), &st) == 0 && st.st_size > 0;
  if (rc != SQLITE_OK)
    throw VorpError::sourceUnreachable(databasePath + ": " + LiveDatabaseCopy::pendingJournal + " (" + reason + ")");
  if (journalLeft) throw VorpError::sourceUnreachable(databasePath + ": " + LiveDatabaseCopy::pendingJournal);
}

// Copies a regular file byte for byte into a new 0600 file. False when the
// source does not exist (a log may vanish after a checkpoint).
bool copyFile(const std::string& from, const std::string& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) {
    if (errno == ENOENT) return false;
    throw VorpError::sourceUnreachable("could not read " + from + ": " + reasonOf(errno));
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw VorpError::sourceUnreachable("could not read " + from + ": not a regular file");
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) throw VorpError::sourceUnreachable("could not create " + to + ": " + reasonOf(errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw VorpError::sourceUnreachable("could not read " + from + ": " + reasonOf(errno));
    }
    if (n == 0) break;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(out.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw VorpError::sourceUnreachable("could not write " + to + ": " + reasonOf(errno));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  return true;
}

void removeQuietly(const std::string& path) {
  ::unlink(path.c_str());
}

}  // namespace

std::optional<LiveDatabaseCopy::FileIdentity> LiveDatabaseCopy::identityOf(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return std::nullopt;
  unsigned char counter[4] = {0, 0, 0, 0};
  if (S_ISREG(st.st_mode) && ::pread(file.fd, counter, sizeof counter, 24) != static_cast<ssize_t>(sizeof counter))
    counter[0] = counter[1] = counter[2] = counter[3] = 0;
  return FileIdentity{st.st_dev,
                      st.st_ino,
                      st.st_size,
                      static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec),
                      (uint32_t{counter[0]} << 24) | (uint32_t{counter[1]} << 16) | (uint32_t{counter[2]} << 8) |
                          uint32_t{counter[3]}};
}

bool LiveDatabaseCopy::isNeeded(const DatabaseFiles& database) {
  struct stat st {};
  if (::lstat(database.logPath().c_str(), &st) == 0) return true;
  // An empty journal holds no page; SQLite ignores it too.
  return ::lstat(database.journalPath().c_str(), &st) == 0 && st.st_size > 0;
}

LiveDatabaseCopy LiveDatabaseCopy::take(const DatabaseFiles& database, const std::string& parentFolder,
                                        const std::function<void(int attempt)>& afterCopy) {
  const std::string& databasePath = database.database;
  std::string pattern = Path::join(parentFolder, "tessaly-live-XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp creates the folder 0700: the copy holds message content.
  if (::mkdtemp(buf.data()) == nullptr)
    throw VorpError::sourceUnreachable("could not create a private folder in " + parentFolder + ": " + reasonOf(errno));
  LiveDatabaseCopy copy(buf.data(), "");
  const std::string name = Path::lastComponent(databasePath);
  const std::string target = Path::join(copy.folder_, name);
  const std::string liveWal = database.logPath();
  const std::string liveJournal = database.journalPath();

  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    // The database first, then the log: frames added to the log while the
    // database is copied are in the copied log, and a checkpoint that writes
    // into the database meanwhile only writes pages the log also holds. Only a
    // restart of the log (a new header) breaks the pair, and that is checked.
    // Likewise a writer in rollback-journal mode writes into the database
    // only pages whose committed form its journal already holds, and the
    // journal changes when its write commits or another begins; so a journal
    // unchanged over the whole copy restores, in the copy, what was committed.
    // The -shm index is not copied: SQLite rebuilds it from the log.
    // With an empty log and no journal nothing of the pair is in them: a
    // checkpoint or a writer that bypasses the log changes the database file
    // itself, which its identity shows.
    const std::optional<std::string> before = walHeader(liveWal);
    const JournalState journalBefore = journalState(liveJournal);
    const std::optional<FileIdentity> fileBefore = identityOf(databasePath);
    if (!copyFile(databasePath, target)) throw VorpError::sourceUnreachable(databasePath);
    const bool copiedJournal = journalBefore.holdsAnything() && copyFile(liveJournal, target + "-journal");
    const bool copiedWal = copyFile(liveWal, target + "-wal");
    if (afterCopy) afterCopy(attempt);
    const std::optional<std::string> after = walHeader(liveWal);
    const JournalState journalAfter = journalState(liveJournal);
    const std::optional<FileIdentity> fileAfter = identityOf(databasePath);
    const std::optional<std::string> inCopy = copiedWal ? walHeader(target + "-wal") : std::nullopt;
    const bool emptyLog = !before || before->empty() || !after || after->empty();
    const bool journalSteady =
        journalBefore == journalAfter &&
        (!journalBefore.holdsAnything() || (copiedJournal && bytesOf(target + "-journal", 0, 28) == journalAfter.header));
    if (before == after && after == inCopy && journalSteady &&
        (!emptyLog || copiedJournal || (fileBefore && fileBefore == fileAfter))) {
      if (copiedJournal) rollBack(target, databasePath);
      copy.databasePath_ = target;
      return copy;
    }
    removeQuietly(target);
    removeQuietly(target + "-journal");
    removeQuietly(target + "-wal");
    removeQuietly(target + "-shm");
  }
  throw VorpError::sourceUnreachable("could not take a consistent copy of " + databasePath +
                                     ": the database or its write-ahead log changed during each of " +
                                     std::to_string(maxAttempts) + " attempts");
}

LiveDatabaseCopy::~LiveDatabaseCopy() {
  if (folder_.empty()) return;
  try {
    FileSystem::removeAll(folder_);
  } catch (...) {
    // Nothing more can be done here; the folder is private to this user.
  }
}

LiveDatabaseCopy::LiveDatabaseCopy(LiveDatabaseCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, std::string())), databasePath_(std::move(other.databasePath_)) {}

}  // namespace tessaly
