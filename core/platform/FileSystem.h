#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Small file-system operations with the error and permission rules the
// archive relies on. Failures throw PlatformError.
namespace FileSystem {

// Umask-governed permissions: what a plain open()/mkdir() would give.
inline constexpr mode_t defaultFileMode = 0666;
inline constexpr mode_t defaultFolderMode = 0777;
// Folders and files that hold message content or secrets.
inline constexpr mode_t privateFolderMode = 0700;
inline constexpr mode_t privateFileMode = 0600;

// Writes the whole file or nothing: a temporary file in the same folder,
// fsync, rename over the target, fsync of the folder. A reader sees the old or
// the new content, never a mix. The new file gets `mode` (subject to the
// umask when mode is defaultFileMode; exactly `mode` otherwise). When `path`
// is a symbolic link (or a chain of them), the file it points to is replaced
// and the link stays, as editors do. Failures up to the rename throw and
// leave the old content; a failed sync of the folder after the rename is not
// a failed write (the new content is in place) and comes back as a warning
// sentence instead.
std::optional<std::string> writeAtomically(const std::string& path, std::string_view bytes,
                                           mode_t mode = defaultFileMode);

// The file a write to `path` replaces: `path` itself, or the end of the chain
// of symbolic links that starts there (that file need not exist yet). Throws
// PlatformError for a link that cannot be read or a chain that never ends.
std::string writeTarget(const std::string& path);

// Writes every byte to an open descriptor, retrying short writes and EINTR;
// `path` names the file in the error.
void writeAll(int fd, std::string_view bytes, const std::string& path);
// The same at a given offset of the file, leaving the descriptor's own
// position alone.
void writeAllAt(int fd, std::string_view bytes, off_t offset, const std::string& path);

// fsync of a folder, so that renames and new entries in it are durable.
void syncFolder(const std::string& folder);

// A random suffix for temporary file names (hexadecimal).
std::string randomSuffix();

// A new temporary file in `folder` named `prefix` followed by randomSuffix(),
// created exclusively (O_EXCL, close-on-exec, `flags` added) with `mode`
// (exactly, unless defaultFileMode). It is held under an exclusive flock for
// as long as `fd` stays open, so removeLeftovers() passes it by while its
// writer lives; the writer keeps it open until the file has its final name.
// Throws PlatformError.
struct TemporaryFile {
  std::string path;
  int fd = -1;
};
TemporaryFile createTemporary(const std::string& folder, std::string_view prefix, mode_t mode, int flags = O_WRONLY);

// The temporary-name prefix of a write that replaces `path`:
// ".<last component>.tmp-", in the same folder.
std::string temporaryPrefixFor(const std::string& path);

// The longest file name a writeAtomically() to `path` makes in its folder:
// that of its temporary, temporaryPrefixFor(path) and a random suffix.
size_t longestNameWrittenFor(const std::string& path);

// createTemporary() in the folder of `path` with temporaryPrefixFor(path).
TemporaryFile createTemporaryFor(const std::string& path, mode_t mode, int flags = O_WRONLY);

// Removes what interrupted writers left in `folder`: regular files named
// `prefix` followed by hexadecimal digits that no open descriptor holds
// (their flock is free). Only that folder, only those names. Returns how
// many were removed; never throws (a leftover that cannot be removed stays
// for a later run). Callers run it under the lock of the command that owns
// those files, so no writer of theirs is starting meanwhile.
int64_t removeLeftovers(const std::string& folder, std::string_view prefix);

// removeLeftovers() of the temporaries of writeAtomically() to `path` (the
// end of its chain of symbolic links, as writeAtomically writes there).
int64_t removeLeftoverTemporaries(const std::string& path);

// Creates the folder and every missing parent. New folders get `mode`
// (exactly, unless it is defaultFolderMode); existing ones are left alone.
void createFolders(const std::string& path, mode_t mode = defaultFolderMode);

// A read-only descriptor (close-on-exec) of the regular file at the path,
// links followed. Anything else there (a folder, a named pipe, a device, a
// socket) is refused with PlatformError without blocking: opening a named
// pipe would otherwise wait for a writer for ever. The caller closes it.
int openRegularFile(const std::string& path);

// The whole content of a regular file; throws when it cannot be read, and
// for anything but a regular file (see openRegularFile).
std::string readFile(const std::string& path);

// True when something exists at the path, following symbolic links.
bool exists(const std::string& path);
bool isFolder(const std::string& path);
bool isRegularFile(const std::string& path);
// What lies at the path when it is something other than a regular file ("a
// named pipe", "a character device", "a block device", "a socket", "a
// folder"), links followed; none for a regular file or nothing. Looks at the
// entry only (stat), so a named pipe is never opened.
std::optional<std::string> otherThanFile(const std::string& path);

// Removes a file or a whole folder tree; a missing path is fine.
void removeAll(const std::string& path);

// Creates one folder with `mode` (exactly, unless defaultFolderMode) and,
// when it was new, fsyncs its parent so the new entry survives a power cut.
// Returns false when a folder was there already. Throws PlatformError.
bool createFolderDurably(const std::string& path, mode_t mode = defaultFolderMode);

// Whether any process holds a lock (flock) on the lock file at `path`, as
// the kernel's table of locks says, without taking it: taking it to look
// would make a run that starts meanwhile fail. False when the file is not
// there; none when it cannot be told. Never fails.
std::optional<bool> isLockHeld(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, held until the object
// goes or the process ends (a killed holder releases it). The lock file is
// created when missing and never removed: removing it would let a second
// holder lock a new file while the first still holds the old one.
class FileLock {
 public:
  // Takes the lock without waiting; nothing when another holder has it.
  // Throws PlatformError when the lock file cannot be opened or is not a
  // regular file.
  static std::optional<FileLock> tryAcquire(const std::string& path, mode_t mode = defaultFileMode);
  // Waits up to `timeoutSeconds` for the lock; throws PlatformError when it
  // is still held by then.
  static FileLock acquire(const std::string& path, double timeoutSeconds, mode_t mode = defaultFileMode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace FileSystem
}  // namespace tessaly
