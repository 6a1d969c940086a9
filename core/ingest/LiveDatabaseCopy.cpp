#include "ingest/LiveDatabaseCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Path.h"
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

// Bytes 12-23 of a log: the checkpoint sequence and both salts. They change
// whenever the log is restarted after a checkpoint, which is when the
// database file and the log stop belonging together. Absent when the log
// does not exist.
std::optional<std::string> walHeader(const std::string& walPath) {
  // Non-blocking, so that a pipe at the path cannot stall the read.
  Fd file{::open(walPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw VorpError::sourceUnreachable("could not read " + walPath + ": " + reasonOf(errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw VorpError::sourceUnreachable("could not read " + walPath + ": not a regular file");
  char buf[24];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::pread(file.fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw VorpError::sourceUnreachable("could not read " + walPath + ": " + reasonOf(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got > 12 ? std::string(buf + 12, got - 12) : std::string();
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
  return ::lstat(database.logPath().c_str(), &st) == 0;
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

  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    // The database first, then the log: frames added to the log while the
    // database is copied are in the copied log, and a checkpoint that writes
    // into the database meanwhile only writes pages the log also holds. Only a
    // restart of the log (a new header) breaks the pair, and that is checked.
    // The -shm index is not copied: SQLite rebuilds it from the log.
    // With an empty log nothing of the pair is in the log: a checkpoint
    // or a writer that bypasses the log changes the database file itself,
    // which its identity shows.
    const std::optional<std::string> before = walHeader(liveWal);
    const std::optional<FileIdentity> fileBefore = identityOf(databasePath);
    if (!copyFile(databasePath, target)) throw VorpError::sourceUnreachable(databasePath);
    const bool copiedWal = copyFile(liveWal, target + "-wal");
    if (afterCopy) afterCopy(attempt);
    const std::optional<std::string> after = walHeader(liveWal);
    const std::optional<FileIdentity> fileAfter = identityOf(databasePath);
    const std::optional<std::string> inCopy = copiedWal ? walHeader(target + "-wal") : std::nullopt;
    const bool emptyLog = !before || before->empty() || !after || after->empty();
    if (before == after && after == inCopy && (!emptyLog || (fileBefore && fileBefore == fileAfter))) {
      copy.databasePath_ = target;
      return copy;
    }
    removeQuietly(target);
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
