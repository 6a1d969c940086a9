#include "ingest/LiveDatabaseCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Digest.h"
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

// Whether a journal's header starts with the journal's magic: it holds the
// pages of a write begun and not committed. A writer in persistent-journal
// mode zeroes the header at each commit and leaves the file, which then
// holds nothing SQLite would roll back.
bool journalPending(const std::string& journalPath) {
  const std::optional<std::string> header = bytesOf(journalPath, 0, 8);
  return header && *header == std::string_view("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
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
  const bool journalLeft = journalPending(copyPath + "-journal");
  if (rc != SQLITE_OK)
    throw VorpError::sourceUnreachable(databasePath + ": " + LiveDatabaseCopy::pendingJournal + " (" + reason + ")");
  if (journalLeft) throw VorpError::sourceUnreachable(databasePath + ": " + LiveDatabaseCopy::pendingJournal);
}

// Copies what is left of `in` from its offset into `out` at its offset, in
// the kernel: blocks shared with the source where the file system can
// (a reflink, copy-on-write, so a later write to the source never reaches
// the copy), else copied without passing through this process. False, with
// nothing lost, where the kernel will not copy between these two files (the
// offsets then stand where the copy stopped); throws on a read or write
// error.
bool copiedInKernel(int in, int out, off_t size, const std::string& from, const std::string& to) {
  off_t done = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) return done >= size;  // the end; a file system that says 0 early is copied by hand
    if (errno == EINTR) continue;
    // Other file systems, an old kernel: by hand then.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return false;
    throw VorpError::sourceUnreachable("could not copy " + from + " to " + to + ": " + reasonOf(errno));
  }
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
  if (copiedInKernel(in.fd, out.fd, st.st_size, from, to)) return true;
  // By hand, on from where the kernel stopped.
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

// What take() names its folders: the prefix and six characters of mkdtemp.
constexpr std::string_view kFolderPrefix = "tessaly-live-";
constexpr size_t kFolderNameLength = kFolderPrefix.size() + 6;

std::atomic<int64_t> gCopiesMade{0};

// The folders of this process's copies, where a signal handler can read
// them: a slot is 0 when free, 1 while it is filled, 2 while it names a
// live copy's folder. Its sequence is odd while its folder is written, so
// that a handler never acts on a name half written over by another thread.
// A process holding more copies at once than there are slots leaves the
// rest to the next run's removeLeftovers().
constexpr int kStopSlots = 64;
struct StopSlot {
  std::atomic<int> state{0};
  std::atomic<uint32_t> sequence{0};
  char folder[PATH_MAX] = {};
};
StopSlot gStopSlots[kStopSlots];

int listForStop(const std::string& folder) {
  if (folder.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kStopSlots; ++i) {
    StopSlot& slot = gStopSlots[i];
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    slot.sequence.fetch_add(1);
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    slot.sequence.fetch_add(1);
    slot.state.store(2);
    return i;
  }
  return -1;
}

void unlistForStop(int slot) {
  if (slot >= 0) gStopSlots[slot].state.store(0);
}

// Removes what the open folder `fd` holds (a copy's folder holds files
// only), with calls a signal handler may make. Entries removed while the
// folder is listed can make the listing skip others, so it is listed again
// until a pass removes nothing.
void removeEntries(int fd) {
  for (int pass = 0; pass < 8; ++pass) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    bool removed = false;
    alignas(struct dirent64) char entries[4096];
    for (;;) {
      const ssize_t n = ::getdents64(fd, entries, sizeof entries);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(fd, name, 0) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The database and its log as LiveDatabaseCopy::sourceIdentity() names
// them: absent when either is not a regular file, or a journal lies there.
std::optional<std::string> pairIdentity(const DatabaseFiles& database) {
  struct stat st {};
  if (::lstat(database.journalPath().c_str(), &st) == 0) return std::nullopt;
  const std::optional<std::string> file = LiveDatabaseCopy::identityText(database.database);
  const std::optional<std::string> log = LiveDatabaseCopy::identityText(database.logPath());
  if (!file || !log) return std::nullopt;
  std::optional<std::string> header;
  try {
    header = bytesOf(database.logPath(), 0, 32);
  } catch (const VorpError&) {
    return std::nullopt;  // replaced by something else meanwhile: no identity to keep
  }
  if (!header) return std::nullopt;
  return "database " + *file + "; log " + *log + " " +
         Digest::toHex(reinterpret_cast<const uint8_t*>(header->data()), header->size());
}

}  // namespace

int64_t LiveDatabaseCopy::copiesMade() { return gCopiesMade.load(); }

void LiveDatabaseCopy::removeAllForStop() noexcept {
  const int savedErrno = errno;
  for (StopSlot& slot : gStopSlots) {
    const uint32_t sequence = slot.sequence.load();
    if (slot.state.load() != 2 || sequence % 2 != 0) continue;
    char folder[PATH_MAX];
    std::memcpy(folder, slot.folder, sizeof folder);
    folder[PATH_MAX - 1] = '\0';
    if (slot.sequence.load() != sequence) continue;
    // Another thread may still be writing a file into it: removed again
    // until the folder goes.
    for (int round = 0; round < 8; ++round) {
      const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) break;
      removeEntries(fd);
      ::close(fd);
      if (::rmdir(folder) == 0 || errno == ENOENT) break;
    }
  }
  errno = savedErrno;
}

int LiveDatabaseCopy::removeLeftovers(const std::string& parentFolder) noexcept {
  int removed = 0;
  try {
    DIR* parent = ::opendir(parentFolder.c_str());
    if (parent == nullptr) return 0;
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(parent)) {
      const std::string_view name = entry->d_name;
      if (name.size() == kFolderNameLength && name.substr(0, kFolderPrefix.size()) == kFolderPrefix)
        names.emplace_back(name);
    }
    const int parentFd = ::dirfd(parent);
    for (const std::string& name : names) {
      // The folder itself, never what a link leads to; only this user's.
      const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {};
      struct stat there {};
      // Its lock free means no process holds it: a copy is locked from
      // before its first file until after its folder is removed. Held here,
      // it stays free of a new holder while it goes; and it must still be
      // the folder of that name.
      if (::fstat(fd, &held) == 0 && S_ISDIR(held.st_mode) && held.st_uid == ::geteuid() &&
          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(parentFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(held, there)) {
        removeEntries(fd);
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
      }
      ::close(fd);
    }
    ::closedir(parent);
  } catch (...) {
    // Out of memory: what was not removed waits for the next run.
  }
  return removed;
}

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

std::optional<std::string> LiveDatabaseCopy::identityText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

bool LiveDatabaseCopy::isNeeded(const DatabaseFiles& database) {
  struct stat st {};
  if (::lstat(database.logPath().c_str(), &st) == 0) return true;
  // An empty journal, or one whose header was zeroed, holds no page; SQLite
  // ignores it too. One that cannot be read is copied, which says why.
  if (::lstat(database.journalPath().c_str(), &st) != 0 || st.st_size == 0) return false;
  try {
    return journalPending(database.journalPath());
  } catch (const VorpError&) {
    return true;
  }
}

LiveDatabaseCopy LiveDatabaseCopy::take(const DatabaseFiles& database, const std::string& parentFolder,
                                        const std::function<void(int attempt)>& afterCopy) {
  const std::string& databasePath = database.database;
  // A folder of its own, locked before anything is copied into it, so that
  // another run's removeLeftovers() leaves it alone. One that run removed
  // before the lock was taken is no longer at its name: made again.
  std::string folder;
  int lockFd = -1;
  for (int tries = 1;; ++tries) {
    std::string pattern = Path::join(parentFolder, std::string(kFolderPrefix) + "XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp creates the folder 0700: the copy holds message content.
    if (::mkdtemp(buf.data()) == nullptr)
      throw VorpError::sourceUnreachable("could not create a private folder in " + parentFolder + ": " +
                                         reasonOf(errno));
    folder = buf.data();
    lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd >= 0) {
      // Where the file system takes no lock, no run can take one to remove it either.
      while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat held {};
      struct stat there {};
      if (::fstat(lockFd, &held) == 0 && ::lstat(folder.c_str(), &there) == 0 && sameFile(held, there)) break;
      ::close(lockFd);
      lockFd = -1;
    } else if (errno != ENOENT) {
      ::rmdir(folder.c_str());
    }
    if (tries == maxAttempts)
      throw VorpError::sourceUnreachable("could not keep a private folder in " + parentFolder + ": " +
                                         reasonOf(errno));
  }
  LiveDatabaseCopy copy(folder, lockFd, listForStop(folder));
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
    const std::optional<std::string> pairBefore = pairIdentity(database);
    const std::optional<std::string> before = walHeader(liveWal);
    const JournalState journalBefore = journalState(liveJournal);
    const std::optional<FileIdentity> fileBefore = identityOf(databasePath);
    gCopiesMade.fetch_add(1);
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
      if (!copiedJournal && pairBefore && pairBefore == pairIdentity(database)) copy.sourceIdentity_ = pairBefore;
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

void LiveDatabaseCopy::keepLogIndex() {
  if (keeper_ != nullptr || databasePath_.empty()) return;
  SqliteLibrary::prepare();
  sqlite3* db = nullptr;
  // Read-only, as every reader opens the copy; one short read maps the log's
  // index (building it once), which stays mapped while the connection is open.
  if (sqlite3_open_v2(databasePath_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK) {
      keeper_ = db;
      return;
    }
  }
  // A copy that does not open so is left to its readers, which say why.
  sqlite3_close(db);
}

LiveDatabaseCopy::~LiveDatabaseCopy() {
  // Closed before its files go.
  if (keeper_ != nullptr) sqlite3_close(keeper_);
  // Removed while still locked, so that no other run meets it half gone.
  if (!folder_.empty()) {
    try {
      FileSystem::removeAll(folder_);
    } catch (...) {
      // Nothing more can be done here; the folder is private to this user,
      // and a later run removes it once this lock is gone.
    }
  }
  unlistForStop(slot_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

LiveDatabaseCopy::LiveDatabaseCopy(LiveDatabaseCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, std::string())),
      databasePath_(std::move(other.databasePath_)),
      sourceIdentity_(std::move(other.sourceIdentity_)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      keeper_(std::exchange(other.keeper_, nullptr)) {}

}  // namespace tessaly
