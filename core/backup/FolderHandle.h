#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// An open folder of a folder destination, reached from the destination's
// root one name at a time without following symbolic links. Everything a
// folder destination writes or reads below its root goes through one of
// these: the file is opened relative to this descriptor with O_NOFOLLOW and
// renamed within this folder, so a link that someone with write access to a
// shared folder planted (at a fixed name, or in place of a folder) can never
// send a write or a read elsewhere. A link found on the way is refused with
// BackupError naming it. The root path itself is the user's choice and may
// pass through links.
class FolderHandle {
 public:
  // The root folder, created with its missing parents when `create`;
  // nothing when it does not exist and `create` is false.
  static std::optional<FolderHandle> openRoot(const std::string& root, bool create);

  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }
  // The folder's path, for messages.
  const std::string& path() const { return path_; }
  // The path of an entry of this folder, for messages.
  std::string shown(const std::string& name) const;

  // The sub-folder `name`, created when missing and `create`; nothing when
  // it is missing otherwise. A link there is refused.
  std::optional<FolderHandle> child(const std::string& name, bool create) const;

  // The entry's own attributes (a link is not followed); nothing when there
  // is no entry.
  std::optional<struct stat> entry(const std::string& name) const;
  // The same, refusing a symbolic link.
  std::optional<struct stat> entryRefusingLinks(const std::string& name) const;
  // The same, refusing anything but a regular file (BackupError naming it).
  std::optional<struct stat> regularEntry(const std::string& name) const;

  // open(2) of a regular file of this folder, with O_NOFOLLOW, O_NONBLOCK
  // and O_CLOEXEC added: a link, a named pipe, a device or anything else
  // that is not a regular file is refused (BackupError naming it), before
  // the open and again on the descriptor, so no open waits for a pipe's
  // other end and nothing but a file is ever read or written. Returns -1
  // with errno set on any other failure.
  int open(const std::string& name, int flags, mode_t mode = 0) const;

  // Renames an entry of this folder to another name in it; throws
  // PlatformError.
  void rename(const std::string& from, const std::string& to) const;
  // Removes an entry (a folder only when empty); a missing entry is fine.
  void remove(const std::string& name) const;
  // Makes new and renamed entries durable.
  void sync() const;

  // The names of the folder's entries ("." and ".." left out), in directory
  // order; none when the folder cannot be listed.
  std::vector<std::string> names() const;

 private:
  FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace tessaly
