#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>
#include <vector>

#include "common/Path.h"
#include "common/PlatformError.h"

namespace tessaly::FileSystem {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

namespace {

// Retries short writes and EINTR; `put(data, size, done)` writes at most
// `size` bytes from `data`, `done` bytes into `bytes`.
template <typename Put>
void writeEvery(std::string_view bytes, const std::string& path, Put put) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = put(bytes.data() + done, bytes.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("could not write " + path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  writeEvery(bytes, path, [fd](const char* data, size_t size, size_t) { return ::write(fd, data, size); });
}

void writeAllAt(int fd, std::string_view bytes, off_t offset, const std::string& path) {
  writeEvery(bytes, path, [fd, offset](const char* data, size_t size, size_t done) {
    return ::pwrite(fd, data, size, offset + static_cast<off_t>(done));
  });
}

constexpr int kRandomSuffixLength = 16;

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char hex[] = "0123456789abcdef";
  std::string s;
  uint64_t v = rng();
  for (int i = 0; i < kRandomSuffixLength; ++i, v >>= 4) s.push_back(hex[v & 15]);
  return s;
}

void syncFolder(const std::string& folder) {
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) throw PlatformError("could not open folder " + folder, errno);
  if (::fsync(dir.fd) != 0 && errno != EINVAL) throw PlatformError("could not sync folder " + folder, errno);
}

// Renaming over the link itself would cut it off from the file it shares.
std::string writeTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) throw PlatformError("could not read the link " + current, errno);
    if (static_cast<size_t>(n) >= target.size())
      throw PlatformError("could not read the link " + current, ENAMETOOLONG);
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the folder that holds the link.
    current = target.starts_with('/') ? target : Path::join(Path::parent(current), target);
  }
  throw PlatformError("could not replace " + path, ELOOP);
}

TemporaryFile createTemporary(const std::string& folder, std::string_view prefix, mode_t mode, int flags) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name(prefix);
    name.append(randomSuffix());
    const std::string path = Path::join(folder, name);
    Fd file{::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (file.fd < 0) {
      if (errno == EEXIST) continue;
      throw PlatformError("could not create " + path, errno);
    }
    // A file system without flock merely loses the protection from a
    // concurrent clean-up; the write itself goes on.
    (void)::flock(file.fd, LOCK_EX | LOCK_NB);
    // A clean-up may have taken the new name between the open and the lock;
    // then the name no longer leads to this file, and another is made.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev)
      continue;
    if (mode != defaultFileMode && ::fchmod(file.fd, mode) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      throw PlatformError("could not set mode of " + path, error);
    }
    TemporaryFile made{path, file.fd};
    file.fd = -1;
    return made;
  }
  throw PlatformError("could not create a temporary file in " + (folder.empty() ? std::string(".") : folder), EEXIST);
}

std::string temporaryPrefixFor(const std::string& path) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "x" + std::string.
  std::string prefix(".");
  prefix.append(Path::lastComponent(path)).append(".tmp-");
  return prefix;
}

size_t longestNameWrittenFor(const std::string& path) {
  return temporaryPrefixFor(path).size() + kRandomSuffixLength;
}

TemporaryFile createTemporaryFor(const std::string& path, mode_t mode, int flags) {
  return createTemporary(Path::parent(path), temporaryPrefixFor(path), mode, flags);
}

int64_t removeLeftovers(const std::string& folder, std::string_view prefix) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(where.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
      const std::string_view suffix = name.substr(prefix.size());
      if (std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        names.emplace_back(name);
    }
    ::closedir(dir);
  }
  int64_t removed = 0;
  for (const std::string& name : names) {
    const std::string path = Path::join(folder, name);
    // Without following a link and without waiting on a pipe: only a regular
    // file is ever removed.
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) continue;
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Held by a writer that is still at work.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

int64_t removeLeftoverTemporaries(const std::string& path) {
  try {
    const std::string target = writeTarget(path);
    return removeLeftovers(Path::parent(target), temporaryPrefixFor(target));
  } catch (const std::exception&) {
    return 0;  // a link that cannot be read: its writes fail on their own
  }
}

std::optional<std::string> writeAtomically(const std::string& requestedPath, std::string_view bytes, mode_t mode) {
  const std::string path = writeTarget(requestedPath);
  const std::string folder = Path::parent(path);
  const TemporaryFile made = createTemporaryFor(path, mode);
  const std::string& tmp = made.path;
  // Open (and so locked) until the file has its final name.
  Fd file{made.fd};
  try {
    writeAll(file.fd, bytes, tmp);
    if (::fsync(file.fd) != 0) throw PlatformError("could not sync " + tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw PlatformError("could not replace " + path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  try {
    syncFolder(folder);
  } catch (const PlatformError& e) {
    return std::string("the new content of ") + path + " was written, but " + e.what() +
           ", so a power loss now could bring back the previous content";
  }
  return std::nullopt;
}

void createFolders(const std::string& path, mode_t mode) {
  if (path.empty() || isFolder(path)) return;
  const std::string parentPath = Path::parent(path);
  if (!parentPath.empty() && parentPath != path) createFolders(parentPath, mode);
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST && isFolder(path)) return;
    throw PlatformError("could not create folder " + path, errno);
  }
  if (mode != defaultFolderMode && ::chmod(path.c_str(), mode) != 0)
    throw PlatformError("could not set mode of " + path, errno);
}

int openRegularFile(const std::string& path) {
  // Non-blocking, so that a named pipe or a device at the path cannot stall
  // the open itself (a pipe's open waits for a writer); the type is then
  // checked on the open descriptor, so nothing can be swapped in between.
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw PlatformError("could not open " + path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw PlatformError("could not read " + path, errno);
  if (S_ISDIR(st.st_mode)) throw PlatformError("could not read " + path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw PlatformError("could not read " + path + ": it is not a regular file");
  // Reads of a regular file never block; the flag is cleared all the same
  // so that the descriptor behaves like any other for its user.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  const int fd = file.fd;
  file.fd = -1;
  return fd;
}

std::string readFile(const std::string& path) {
  Fd file{openRegularFile(path)};
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("could not read " + path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> otherThanFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "something other than a regular file";
}

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) throw PlatformError("could not remove " + path, ec.value());
}

bool createFolderDurably(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST && isFolder(path)) return false;
    throw PlatformError("could not create folder " + path, errno);
  }
  if (mode != defaultFolderMode && ::chmod(path.c_str(), mode) != 0)
    throw PlatformError("could not set mode of " + path, errno);
  syncFolder(Path::parent(path));
  return true;
}

namespace {

// Opens (creating when missing) a lock file. O_NONBLOCK keeps a FIFO put at
// the path from blocking the open; anything but a regular file is refused.
int openLockFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) throw PlatformError("could not open the lock file " + path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    throw PlatformError("could not use the lock file " + path + ": it is not a regular file", e == 0 ? EINVAL : e);
  }
  return fd;
}

}  // namespace

std::optional<bool> isLockHeld(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(false) : std::nullopt;
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:00:131 0 EOF": the device's major and
  // minor in hex, then the inode. A line with "->" is a waiter, not a holder.
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, where;
    if (!(fields >> id >> kind) || kind == "->") continue;
    if (kind != "FLOCK") continue;
    if (fields >> mode >> access >> pid >> where && where == device) return true;
  }
  return false;
}

std::optional<FileLock> FileLock::tryAcquire(const std::string& path, mode_t mode) {
  const int fd = openLockFile(path, mode);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::nullopt;
    throw PlatformError("could not lock " + path, e);
  }
  return FileLock(fd);
}

FileLock FileLock::acquire(const std::string& path, double timeoutSeconds, mode_t mode) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
  for (;;) {
    if (auto lock = tryAcquire(path, mode)) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline)
      throw PlatformError("could not lock " + path + ": another program has held it for too long", EWOULDBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace tessaly::FileSystem
