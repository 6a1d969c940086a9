#include "backup/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "common/PlatformError.h"
#include "backup/BackupError.h"
#include "common/Path.h"

namespace tessaly {

std::optional<FolderHandle> FolderHandle::openRoot(const std::string& root, bool create) {
  if (create) FileSystem::createFolders(root);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return std::nullopt;
    throw PlatformError("could not open folder " + root, errno);
  }
  return FolderHandle(fd, root);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderHandle::shown(const std::string& name) const { return Path::join(path_, name); }

std::optional<FolderHandle> FolderHandle::child(const std::string& name, bool create) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return FolderHandle(fd, shown(name));
    const int error = errno;
    const std::optional<struct stat> st = entryRefusingLinks(name);
    if (!st && create && attempt == 0) {
      // Another process may make the same folder at the same moment.
      if (::mkdirat(fd_, name.c_str(), FileSystem::defaultFolderMode) != 0 && errno != EEXIST)
        throw PlatformError("could not create folder " + shown(name), errno);
      continue;
    }
    if (!st) return std::nullopt;
    // Made by another process between the open and the look: open it again.
    if (error == ENOENT && attempt == 0) continue;
    throw PlatformError("could not open folder " + shown(name), error);
  }
  throw PlatformError("could not open folder " + shown(name), ENOENT);
}

std::optional<struct stat> FolderHandle::entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  throw PlatformError("could not read the attributes of " + shown(name), errno);
}

std::optional<struct stat> FolderHandle::entryRefusingLinks(const std::string& name) const {
  const std::optional<struct stat> st = entry(name);
  if (st && S_ISLNK(st->st_mode)) throw BackupError::linkRefused(shown(name));
  return st;
}

std::optional<struct stat> FolderHandle::regularEntry(const std::string& name) const {
  const std::optional<struct stat> st = entryRefusingLinks(name);
  if (st && !S_ISREG(st->st_mode)) throw BackupError::notRegularFile(shown(name), st->st_mode);
  return st;
}

int FolderHandle::open(const std::string& name, int flags, mode_t mode) const {
  // Others can write to this folder: what sits at a name may be a named
  // pipe (whose open would wait for ever for a writer or a reader) or a
  // device. Looked at first, so nothing else is opened at all; O_NONBLOCK
  // keeps an open from waiting should one be swapped in meanwhile, and the
  // descriptor itself is checked last. A new file (O_EXCL) needs no look.
  if ((flags & O_EXCL) == 0) regularEntry(name);
  const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW answers ELOOP for a link, O_CREAT|O_EXCL EEXIST for any
    // entry, and a pipe without a reader ENXIO to a non-blocking writer.
    if (error == ELOOP || error == EEXIST || error == ENXIO) regularEntry(name);
    errno = error;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw BackupError::notRegularFile(shown(name), st.st_mode);
  }
  // A regular file: reads and writes go on as usual (some network and FUSE
  // file systems pass the flag on to their server).
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

void FolderHandle::rename(const std::string& from, const std::string& to) const {
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0)
    throw PlatformError("could not move " + shown(from) + " to " + shown(to), errno);
}

void FolderHandle::remove(const std::string& name) const {
  const std::optional<struct stat> st = entry(name);
  if (!st) return;
  if (::unlinkat(fd_, name.c_str(), S_ISDIR(st->st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    throw PlatformError("could not remove " + shown(name), errno);
}

void FolderHandle::sync() const {
  if (::fsync(fd_) != 0 && errno != EINVAL) throw PlatformError("could not sync folder " + path_, errno);
}

std::vector<std::string> FolderHandle::names() const {
  std::vector<std::string> out;
  // A copy of the descriptor: closing the listing must not close the folder.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return out;
  }
  // The copy shares the folder's read position with every other copy: read
  // from the start, and leave it there for the next reader.
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::rewinddir(dir);
  ::closedir(dir);
  return out;
}

}  // namespace tessaly
