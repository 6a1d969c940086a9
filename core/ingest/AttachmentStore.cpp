#include "ingest/AttachmentStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <set>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/UnicodeText.h"
#include "records/VorpError.h"
#include "store/IOSBackupLayout.h"
#include "store/ReadOnlyDatabase.h"
#include "settings/ArchiveLayout.h"

namespace tessaly {
namespace {

// Copies in progress in the objects folder: this prefix and a random suffix.
const std::string kIncomingPrefix = ".incoming-";

constexpr size_t kChunkBytes = 4 * 1024 * 1024;
// From this size a batch copies a file while hashing it (one read) instead of
// hashing it first and copying it after (two reads).
constexpr int64_t kSinglePassBytes = 1024 * 1024;

std::function<void(const std::string&)>& beforeCopyHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading. The type is checked before opening, so a
// FIFO or a device is never opened (opening a device can have effects of its
// own), and again on the open descriptor, so a file swapped in between is
// refused too. O_NONBLOCK keeps a FIFO that slips through from blocking the
// open. With followLinks false a symbolic link as last component is refused.
// Returns -1 with errno set on failure.
int openRegularFile(const std::string& path, bool followLinks, struct stat& st) {
  struct stat before {};
  if ((followLinks ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0) return -1;
  if (!S_ISREG(before.st_mode)) {
    errno = S_ISDIR(before.st_mode) ? EISDIR : (S_ISLNK(before.st_mode) ? ELOOP : EINVAL);
    return -1;
  }
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// One chunk buffer per thread, allocated once and reused: filling a fresh
// 4 MiB buffer for every file costs far more than copying a small attachment.
// Hashing and copying never use it at the same time.
std::vector<char>& chunkBuffer() {
  static thread_local std::vector<char> buffer(kChunkBytes);
  return buffer;
}

struct HashedFile {
  std::string hash;
  int64_t bytes = 0;
};

// MD5 of an open file from its start, one 4 MiB chunk in memory at a time.
HashedFile hashDescriptor(int fd, const std::string& path) {
  Digest::Hasher hasher(Digest::Algorithm::md5);
  std::vector<char>& buffer = chunkBuffer();
  HashedFile out;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(out.bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("could not read " + path, errno);
    }
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<size_t>(n));
    out.bytes += n;
  }
  out.hash = hasher.finishHex();
  return out;
}

std::string md5OfRegularFile(const std::string& path, bool followLinks) {
  struct stat st {};
  Fd file(openRegularFile(path, followLinks, st));
  if (file.fd < 0) throw VorpError::blobMissing(path);
  return hashDescriptor(file.fd, path).hash;
}

// From this size a copy is made by the kernel on another thread while this
// one hashes it; below it a thread costs more than it saves.
constexpr int64_t kCopyAsideBytes = 256 * 1024;
// The kernel copies 4 MiB at a time, each handed to the disk at once, so
// that the hash can follow closely and the sync after finds little to do.
constexpr size_t kKernelCopyBytes = 4 * 1024 * 1024;

constexpr off_t kEarlySyncBytes = 8 * 1024 * 1024;

// Whether a failed copy_file_range means only that the kernel cannot copy
// between these two files (other file systems, an old kernel): the copy then
// goes on through memory.
bool kernelCannotCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// How far the copying thread has got, shared with the hashing one.
struct CopyProgress {
  std::mutex mutex;
  std::condition_variable advanced;
  off_t copied = 0;  // bytes of the copy complete from its start
  bool done = false;
  bool synced = false;  // the whole copy is on the disk
  bool stop = false;  // the hashing side gave up
  std::exception_ptr error;
};

// Copies the source from its start to the end it has now into `outFd`, in
// the kernel where it can, reporting each piece complete.
void copyReporting(int sourceFd, const std::string& sourcePath, int outFd, const std::string& outPath,
                   CopyProgress& progress) {
  try {
    bool inKernel = true;
    std::vector<char> buffer;  // only when the kernel cannot copy
    off_t offset = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(progress.mutex);
        if (progress.stop) return;
      }
      ssize_t n = 0;
      if (inKernel) {
        loff_t in = offset;
        loff_t out = offset;
        n = ::copy_file_range(sourceFd, &in, outFd, &out, kKernelCopyBytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && kernelCannotCopy(errno)) {
          inKernel = false;
          continue;
        }
        if (n < 0) throw PlatformError("could not copy " + sourcePath + " to " + outPath, errno);
      } else {
        if (buffer.empty()) buffer.resize(kKernelCopyBytes);
        n = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PlatformError("could not read " + sourcePath, errno);
        FileSystem::writeAllAt(outFd, std::string_view(buffer.data(), static_cast<size_t>(n)), offset, outPath);
      }
      if (n == 0) break;
      ::sync_file_range(outFd, offset, n, SYNC_FILE_RANGE_WRITE);
      offset += n;
      std::lock_guard<std::mutex> lock(progress.mutex);
      progress.copied = offset;
      progress.advanced.notify_all();
    }
    // A large copy is made durable here, while the hash is still being
    // worked out: the disk's own cache is then written out beside the hash
    // instead of in the sync that follows it.
    if (offset >= kEarlySyncBytes) {
      if (::fdatasync(outFd) != 0) throw PlatformError("could not sync " + outPath, errno);
      std::lock_guard<std::mutex> lock(progress.mutex);
      progress.synced = true;
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(progress.mutex);
  progress.done = true;
  progress.advanced.notify_all();
}

// Copies a large source into `outFd` (open for reading too) on another
// thread while this one hashes the copy itself, piece by piece as each is
// complete: the hash is of the bytes written, and MD5, slower than the disk,
// is the only work left on this thread. Returns how many bytes there were;
// `synced` tells whether the copy was also synced to the disk.
off_t copyAsideHashingCopy(int sourceFd, const std::string& sourcePath, int outFd, const std::string& outPath,
                           Digest::Hasher& hasher, bool& synced) {
  CopyProgress progress;
  std::thread copier(copyReporting, sourceFd, std::cref(sourcePath), outFd, std::cref(outPath), std::ref(progress));
  // Stopped and joined on every path.
  struct Join {
    CopyProgress& progress;
    std::thread& thread;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.stop = true;
      }
      thread.join();
    }
  } join{progress, copier};

  std::vector<char>& buffer = chunkBuffer();
  off_t hashed = 0;
  for (;;) {
    off_t available = 0;
    {
      std::unique_lock<std::mutex> lock(progress.mutex);
      progress.advanced.wait(lock, [&] { return progress.copied > hashed || progress.done; });
      if (progress.error) std::rethrow_exception(progress.error);
      if (progress.copied == hashed) {  // done, and every byte hashed
        synced = progress.synced;
        break;
      }
      available = progress.copied;
    }
    while (hashed < available) {
      const size_t want = static_cast<size_t>(std::min<off_t>(available - hashed, 1024 * 1024));
      const ssize_t n = ::pread(outFd, buffer.data(), want, hashed);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw PlatformError("could not read " + outPath, errno);
      if (n == 0) throw PlatformError("could not read " + outPath + ": it ended early", EIO);
      hasher.update(buffer.data(), static_cast<size_t>(n));
      hashed += n;
    }
  }
  return hashed;
}

// Copies the source from its start to `outFd` (open for reading too),
// feeding `hasher` exactly the bytes written, and returns how many there
// were; `synced` tells whether the copy is on the disk already.
off_t copyHashing(int sourceFd, const std::string& sourcePath, int outFd, const std::string& outPath,
                  Digest::Hasher& hasher, bool& synced) {
  synced = false;
  struct stat st {};
  if (::fstat(sourceFd, &st) == 0 && static_cast<int64_t>(st.st_size) >= kCopyAsideBytes)
    return copyAsideHashingCopy(sourceFd, sourcePath, outFd, outPath, hasher, synced);
  std::vector<char>& buffer = chunkBuffer();
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PlatformError("could not read " + sourcePath, errno);
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<size_t>(n));
    FileSystem::writeAllAt(outFd, std::string_view(buffer.data(), static_cast<size_t>(n)), offset, outPath);
    offset += n;
  }
  return offset;
}

// Copies the open source into a new temporary file in the objects folder
// while hashing what it copies, and returns the temporary file's path when
// that hash is the expected one (else removes it and throws). With `sync` the
// file is synced before it is closed.
struct CopiedFile {
  std::string temporary;
  std::string hash;
  int64_t bytes = 0;
  bool synced = false;  // its bytes are on the disk
};

CopiedFile copyToTemporaryHashing(int sourceFd, const std::string& sourcePath,
                                  const std::optional<std::string>& expectedHash, const std::string& objectsDir,
                                  bool sync) {
  std::string tmp;
  Fd out;
  for (int attempt = 0; attempt < 8 && out.fd < 0; ++attempt) {
    tmp = Path::join(objectsDir, kIncomingPrefix + FileSystem::randomSuffix());
    // Read and write: a large copy is hashed from the file itself.
    out.fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, FileSystem::privateFileMode);
    if (out.fd < 0 && errno != EEXIST) break;
  }
  if (out.fd < 0) throw PlatformError("could not create a temporary file in " + objectsDir, errno);
  try {
    if (::fchmod(out.fd, FileSystem::privateFileMode) != 0) throw PlatformError("could not set mode of " + tmp, errno);
    Digest::Hasher hasher(Digest::Algorithm::md5);
    bool synced = false;
    const off_t offset = copyHashing(sourceFd, sourcePath, out.fd, tmp, hasher, synced);
    const std::string hash = hasher.finishHex();
    if (expectedHash && hash != *expectedHash)
      throw VorpError::verificationFailed(sourcePath + " changed while it was being copied; nothing was stored");
    if (sync && ::fsync(out.fd) != 0) throw PlatformError("could not sync " + tmp, errno);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throw PlatformError("could not write " + tmp, errno);
    return CopiedFile{tmp, hash, static_cast<int64_t>(offset), sync || synced};
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

std::string copyToTemporary(int sourceFd, const std::string& sourcePath, const std::string& expectedHash,
                            const std::string& objectsDir, bool sync) {
  return copyToTemporaryHashing(sourceFd, sourcePath, expectedHash, objectsDir, sync).temporary;
}

// Copies the open source into a temporary file in the objects folder while
// hashing what it copies; only when that hash is the expected one is the
// file synced and renamed to its final name. An interruption at any point
// leaves at most a temporary file, never a short object under the hash.
void copyVerified(int sourceFd, const std::string& sourcePath, const std::string& expectedHash,
                  const std::string& objectsDir, const std::string& objectPath) {
  const std::string tmp = copyToTemporary(sourceFd, sourcePath, expectedHash, objectsDir, true);
  if (::rename(tmp.c_str(), objectPath.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw PlatformError("could not store " + objectPath, e);
  }
  FileSystem::syncFolder(Path::parent(objectPath));
}

// A batch of at most this many objects syncs each one and its folders
// instead of the whole file system.
constexpr size_t kObjectsSyncedOneByOne = 8;

// fdatasync of a file of the store by its path (not following a link).
void syncFileData(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) throw PlatformError("could not open " + path, errno);
  if (::fdatasync(file.fd) != 0) throw PlatformError("could not sync " + path, errno);
}

// syncfs of the file system that holds `folder`: one sync for a whole batch.
void syncFileSystemOf(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) throw PlatformError("could not open folder " + folder, errno);
  if (::syncfs(dir.fd) != 0) throw PlatformError("could not sync the file system of " + folder, errno);
}

void addReference(AttachmentStore::Entry& entry, const std::string& guid) {
  if (std::find(entry.referencedBy.begin(), entry.referencedBy.end(), guid) == entry.referencedBy.end())
    entry.referencedBy.push_back(guid);
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The candidate with every link resolved, when that is a regular file under
// one of the roots (each resolved likewise); refused when it resolves to
// something else, or outside them. One that does not resolve (nothing is
// there, or a link leads nowhere) is not there.
AttachmentStore::Located containedRegularFile(const std::string& candidate, const std::vector<std::string>& roots) {
  using Verdict = AttachmentStore::Located::Verdict;
  const auto resolved = realPath(candidate);
  if (!resolved) return AttachmentStore::Located::of(Verdict::notThere);
  struct stat st {};
  if (::lstat(resolved->c_str(), &st) != 0) return AttachmentStore::Located::of(Verdict::notThere);
  if (!S_ISREG(st.st_mode)) return AttachmentStore::Located::of(Verdict::refused);
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    const auto resolvedRoot = realPath(root);
    if (resolvedRoot && Path::isWithin(*resolved, *resolvedRoot)) return AttachmentStore::Located::at(*resolved);
  }
  return AttachmentStore::Located::of(Verdict::refused);
}

bool somethingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `relative` below `folder` (or from "/" when there is none), each component
// in whichever of its recorded, composed or decomposed forms names an entry
// of the folder reached so far; the recorded form where none does. One
// lstat per form tried; the caller still applies its containment rules to
// the result.
std::optional<std::string> componentsAsHeld(const std::optional<std::string>& folder, std::string_view relative) {
  std::string path = folder ? *folder : std::string("/");
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view recorded = relative.substr(start, end - start);
    start = end + 1;
    if (recorded.empty()) continue;
    std::string chosen(recorded);
    for (const std::string& form : {std::string(recorded), UnicodeText::nfc(recorded), UnicodeText::nfd(recorded)}) {
      // A form never becomes another folder or a step upwards.
      if (form.empty() || form == "." || form == ".." || form.find('/') != std::string::npos) continue;
      struct stat st {};
      if (::lstat(Path::join(path, form).c_str(), &st) == 0) {
        chosen = form;
        break;
      }
    }
    path = Path::join(path, chosen);
  }
  return path;
}

// Gives a damaged object a second name, never replacing an earlier one, in
// the folder of damaged copies. A hard link leaves the object's own name in
// place until the sound copy replaces it; a file system without hard links
// moves the object instead (until the copy is renamed in, it is then missing,
// which the next run repairs as well).
std::string keepDamagedCopy(const std::string& objectPath, const std::string& damagedDir, const std::string& hash) {
  FileSystem::createFolderDurably(damagedDir, FileSystem::privateFolderMode);
  const std::string stem = Path::join(damagedDir, hash + "-" + Iso8601::format(TimePoint::now()));
  std::string aside = stem;
  for (int n = 1;; ++n) {
    if (::link(objectPath.c_str(), aside.c_str()) == 0) break;
    int e = errno;
    if (e != EEXIST) {
      if (::renameat2(AT_FDCWD, objectPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
      e = errno;
    }
    if (e != EEXIST || n > 100)
      throw PlatformError("the damaged attachment object " + objectPath + " could not be kept aside at " + aside, e);
    aside = stem + "-" + std::to_string(n);
  }
  FileSystem::syncFolder(damagedDir);
  return aside;
}

}  // namespace

// ---- Manifest ----

std::map<std::string, std::string> AttachmentStore::Manifest::hashIndex() const {
  std::map<std::string, std::string> index;
  for (const auto& [hash, entry] : entries)
    for (const std::string& guid : entry.referencedBy) index[guid] = hash;
  return index;
}

std::optional<std::string> AttachmentStore::Manifest::hash(const std::string& forAttachment) const {
  for (const auto& [hash, entry] : entries)
    if (std::find(entry.referencedBy.begin(), entry.referencedBy.end(), forAttachment) != entry.referencedBy.end())
      return hash;
  return std::nullopt;
}

Json JsonCodec<AttachmentStore::Entry>::encode(const AttachmentStore::Entry& e, DateForm form) {
  Json j = Json::object();
  j["hash"] = e.hash;
  j["size"] = e.size;
  JsonWrite::optional(j, "originalFilename", e.originalFilename);
  JsonWrite::optional(j, "mimeType", e.mimeType);
  j["owner"] = e.owner;
  j["referencedBy"] = e.referencedBy;
  j["storedAt"] = JsonWrite::date(e.storedAt, form);
  return j;
}

AttachmentStore::Entry JsonCodec<AttachmentStore::Entry>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a manifest entry");
  AttachmentStore::Entry e;
  e.hash = JsonRead::string(j, "hash");
  e.size = JsonRead::int64(j, "size");
  e.originalFilename = JsonRead::optionalString(j, "originalFilename");
  e.mimeType = JsonRead::optionalString(j, "mimeType");
  e.owner = JsonRead::string(j, "owner");
  e.referencedBy = JsonRead::strings(j, "referencedBy");
  e.storedAt = JsonRead::date(j, "storedAt", form);
  return e;
}

Json JsonCodec<AttachmentStore::Manifest>::encode(const AttachmentStore::Manifest& m, DateForm form) {
  Json entries = Json::object();
  for (const auto& [hash, entry] : m.entries) entries[hash] = toJson(entry, form);
  return Json{{"entries", entries}};
}

AttachmentStore::Manifest JsonCodec<AttachmentStore::Manifest>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the attachment manifest");
  const Json& entries = JsonRead::object(JsonRead::require(j, "entries"), "\"entries\"");
  AttachmentStore::Manifest m;
  for (const auto& [hash, value] : entries.items()) m.entries[hash] = fromJson<AttachmentStore::Entry>(value, form);
  return m;
}

// ---- Store ----

AttachmentStore::AttachmentStore(std::string rootFolder) : root(std::move(rootFolder)) {}

std::string AttachmentStore::objectsDir() const { return ArchiveLayout::objectsFolder(root); }

std::string AttachmentStore::manifestPath() const { return ArchiveLayout::attachmentManifestPath(root); }

std::string AttachmentStore::objectPath(const std::string& hash) const { return ArchiveLayout::objectPath(root, hash); }

bool AttachmentStore::objectExists(const std::string& hash) const {
  return FileSystem::exists(objectPath(hash));
}

void AttachmentStore::createObjectFolders(const std::string& hash) const {
  // Each new folder is synced into its parent, so an object renamed into it
  // cannot lose its path to a power cut while the manifest lists it.
  const std::string parent = Path::parent(root);
  if (!parent.empty()) FileSystem::createFolders(parent, FileSystem::privateFolderMode);
  std::vector<std::string> folders{root, objectsDir()};
  if (!hash.empty()) {
    const std::string objectFolder = Path::parent(objectPath(hash));
    folders.push_back(Path::parent(objectFolder));
    folders.push_back(objectFolder);
  }
  for (const std::string& folder : folders) FileSystem::createFolderDurably(folder, FileSystem::privateFolderMode);
}

int64_t AttachmentStore::removeLeftoverFiles() const {
  return FileSystem::removeLeftovers(objectsDir(), kIncomingPrefix) +
         FileSystem::removeLeftoverTemporaries(manifestPath());
}

bool AttachmentStore::adoptObject(const std::string& hash, const std::string& attachmentGUID,
                                  const std::optional<std::string>& originalFilename,
                                  const std::optional<std::string>& mimeType, const std::string& owner,
                                  Manifest& manifest) const {
  auto existing = manifest.entries.find(hash);
  if (existing == manifest.entries.end()) {
    const std::string path = objectPath(hash);
    struct stat st {};
    Fd file(openRegularFile(path, false, st));
    if (file.fd < 0) return false;
    try {
      if (hashDescriptor(file.fd, path).hash != hash) return false;
    } catch (const std::exception&) {
      return false;
    }
    Entry entry;
    entry.hash = hash;
    entry.size = static_cast<int64_t>(st.st_size);
    entry.originalFilename = originalFilename;
    entry.mimeType = mimeType;
    entry.owner = owner;
    entry.storedAt = TimePoint::now();
    existing = manifest.entries.emplace(hash, std::move(entry)).first;
  }
  addReference(existing->second, attachmentGUID);
  return true;
}

std::string AttachmentStore::damagedDir() const { return ArchiveLayout::damagedFolder(root); }

std::optional<AttachmentStore::FolderIdentity> AttachmentStore::rootIdentity() const {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

AttachmentStore::Repair AttachmentStore::repairObject(const std::string& hash, const std::string& sourceFile,
                                                      const std::optional<FolderIdentity>& rootWas) const {
  const std::string path = objectPath(hash);
  const auto stillTheStore = [&] {
    if (rootWas && rootIdentity() != rootWas)
      throw VorpError::destinationNotMounted(root + " is no longer the folder it was when the check began (the drive "
                                             "that holds it may have been unplugged); nothing was written there");
  };
  // An object that hashes to its name is left alone, whatever led here.
  {
    struct stat objectStat {};
    Fd object(openRegularFile(path, false, objectStat));
    if (object.fd >= 0) {
      try {
        const HashedFile current = hashDescriptor(object.fd, path);
        if (current.hash == hash) return Repair{Repair::Outcome::alreadySound, current.bytes, std::nullopt};
      } catch (const PlatformError&) {
        // Unreadable bytes are damaged bytes.
      }
    }
  }

  struct stat sourceStat {};
  Fd source(openRegularFile(sourceFile, false, sourceStat));
  if (source.fd < 0) throw VorpError::blobMissing(sourceFile);
  if (hashDescriptor(source.fd, sourceFile).hash != hash) return Repair{};

  // The bytes first: copied, hashed as written (another hash fails here) and
  // synced, before the damaged object is touched.
  stillTheStore();
  createObjectFolders(hash);
  if (const auto& hook = beforeCopyHook()) hook(sourceFile);
  const CopiedFile copy = copyToTemporaryHashing(source.fd, sourceFile, hash, objectsDir(), true);
  Repair repair{Repair::Outcome::repaired, copy.bytes, std::nullopt};
  try {
    stillTheStore();
    struct stat objectStat {};
    if (::lstat(path.c_str(), &objectStat) == 0) repair.damagedCopy = keepDamagedCopy(path, damagedDir(), hash);
    if (::rename(copy.temporary.c_str(), path.c_str()) != 0) throw PlatformError("could not store " + path, errno);
  } catch (...) {
    ::unlink(copy.temporary.c_str());
    throw;
  }
  FileSystem::syncFolder(Path::parent(path));
  return repair;
}

std::string AttachmentStore::md5(const std::string& ofFile) {
  return md5OfRegularFile(ofFile, true);
}

std::string AttachmentStore::store(const std::string& sourceFile, const std::string& attachmentGUID,
                                   const std::optional<std::string>& originalFilename,
                                   const std::optional<std::string>& mimeType, const std::string& owner,
                                   Manifest& manifest) const {
  // One descriptor serves both the hash and the copy, so the file hashed is
  // the file copied even when its path is replaced meanwhile.
  struct stat sourceStat {};
  Fd source(openRegularFile(sourceFile, false, sourceStat));
  if (source.fd < 0) throw VorpError::blobMissing(sourceFile);
  const HashedFile hashed = hashDescriptor(source.fd, sourceFile);
  const std::string& hash = hashed.hash;
  const std::string path = objectPath(hash);

  auto existing = manifest.entries.find(hash);
  if (existing != manifest.entries.end()) addReference(existing->second, attachmentGUID);

  // An object of another size than its source is what an interrupted or
  // damaged copy leaves; it is replaced rather than trusted.
  struct stat objectStat {};
  const bool objectSound = ::stat(path.c_str(), &objectStat) == 0 && S_ISREG(objectStat.st_mode) &&
                           static_cast<int64_t>(objectStat.st_size) == hashed.bytes;
  if (existing != manifest.entries.end() && objectSound) return hash;

  bool copied = false;
  if (!objectSound) {
    createObjectFolders(hash);
    if (const auto& hook = beforeCopyHook()) hook(sourceFile);
    copyVerified(source.fd, sourceFile, hash, objectsDir(), path);
    copied = true;
  }

  int64_t size = 0;
  if (::stat(path.c_str(), &objectStat) == 0) size = static_cast<int64_t>(objectStat.st_size);

  existing = manifest.entries.find(hash);
  if (existing == manifest.entries.end()) {
    Entry entry;
    entry.hash = hash;
    entry.size = size;
    entry.originalFilename = originalFilename;
    entry.mimeType = mimeType;
    entry.owner = owner;
    entry.storedAt = TimePoint::now();
    existing = manifest.entries.emplace(hash, std::move(entry)).first;
  } else if (copied && existing->second.size != size) {
    // The recorded size came from the damaged copy just replaced.
    existing->second.size = size;
  }
  addReference(existing->second, attachmentGUID);
  return hash;
}

AttachmentStore::Manifest AttachmentStore::loadManifest() const {
  try {
    return fromJson<Manifest>(JsonRead::parse(FileSystem::readFile(manifestPath())), DateForm::iso8601);
  } catch (const std::exception&) {
    return Manifest{};
  }
}

AttachmentStore::Manifest AttachmentStore::loadManifestForWriting(std::vector<std::string>& problems,
                                                                   bool* startedAfresh) const {
  if (startedAfresh != nullptr) *startedAfresh = false;
  const std::string path = manifestPath();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (startedAfresh != nullptr) *startedAfresh = true;
    return Manifest{};
  }

  std::string reason;
  try {
    return fromJson<Manifest>(JsonRead::parse(FileSystem::readFile(path)), DateForm::iso8601);
  } catch (const std::exception& e) {
    reason = e.what();
  }

  // Kept beside the new one for whoever wants to recover it by hand; the
  // rename never replaces an earlier damaged copy.
  const std::string stem = path + ".damaged-" + Iso8601::format(TimePoint::now());
  std::string aside = stem;
  for (int n = 1;; ++n) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    int e = errno;
    if (e == EINVAL) {  // a file system without RENAME_NOREPLACE
      if (::link(path.c_str(), aside.c_str()) == 0) {
        if (::unlink(path.c_str()) == 0) break;
        e = errno;
        ::unlink(aside.c_str());
      } else {
        e = errno;
      }
    }
    if (e != EEXIST || n > 100)
      throw PlatformError("the attachment manifest " + path + " could not be read (" + reason +
                              ") and could not be moved aside to " + aside,
                          e);
    aside = stem + "-" + std::to_string(n);
  }
  try {
    FileSystem::syncFolder(root);
  } catch (const PlatformError&) {
    // The move has happened; durability of the folder entry is best effort here.
  }
  problems.push_back("the attachment manifest " + path + " could not be read (" + reason + "); it was moved aside to " +
                     aside + " and a new manifest was started");
  if (startedAfresh != nullptr) *startedAfresh = true;
  return Manifest{};
}

void AttachmentStore::saveManifest(const Manifest& manifest) const {
  FileSystem::createFolders(root, FileSystem::privateFolderMode);
  // File names and ids come from source databases; one that is not UTF-8 is
  // written with U+FFFD rather than failing every later run or leaving a
  // manifest no reader accepts.
  const std::string text = JsonWriter::pretty(toJson(manifest, DateForm::iso8601), JsonWriter::InvalidText::replace);
  FileSystem::writeAtomically(manifestPath(), text, FileSystem::privateFileMode);
}

AttachmentStore::VerificationReport AttachmentStore::verify(const Manifest& manifest,
                                                            std::optional<int64_t> sampleLimit) const {
  return verify(manifest, {}, sampleLimit);
}

namespace {

// Object names are hexadecimal digests; a text of anything else (a "/", a
// ".") could name a file outside the objects folder.
bool namesAnObjectFile(const std::string& hash) {
  return !hash.empty() && std::all_of(hash.begin(), hash.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

AttachmentStore::VerificationReport AttachmentStore::verify(const Manifest& manifest,
                                                            const std::vector<std::string>& named,
                                                            std::optional<int64_t> sampleLimit) const {
  VerificationReport report;
  size_t remaining = std::numeric_limits<size_t>::max();
  if (sampleLimit) remaining = static_cast<size_t>(std::max<int64_t>(0, *sampleLimit));
  const auto check = [&](const std::string& hash) {
    ++report.checked;
    const std::string path = objectPath(hash);
    if (!namesAnObjectFile(hash) || !FileSystem::exists(path)) {
      report.missing.push_back(hash);
      return;
    }
    try {
      if (md5OfRegularFile(path, false) == hash) {
        ++report.ok;
        return;
      }
    } catch (const std::exception&) {
    }
    report.corrupt.push_back(hash);
  };
  // Both lists are in ascending byte order (the map keeps its keys so),
  // which is the sample order: one merge of the two takes each hash once.
  auto listed = manifest.entries.begin();
  auto other = named.begin();
  const std::string* last = nullptr;
  while (remaining > 0) {
    const std::string* next = nullptr;
    if (listed != manifest.entries.end() && (other == named.end() || listed->first <= *other)) {
      next = &listed->first;
      ++listed;
    } else if (other != named.end()) {
      next = &*other;
      ++other;
    } else {
      break;
    }
    if (last != nullptr && *last == *next) continue;
    last = next;
    --remaining;
    check(*next);
  }
  return report;
}

std::optional<std::string> AttachmentStore::resolveSourcePath(const std::string& recorded,
                                                              const std::optional<std::string>& attachmentRoot,
                                                              bool allowAbsoluteInHome) {
  return locateSourcePath(recorded, attachmentRoot, allowAbsoluteInHome).file;
}

AttachmentStore::Located AttachmentStore::locateSourcePath(const std::string& recorded,
                                                           const std::optional<std::string>& attachmentRoot,
                                                           bool allowAbsoluteInHome,
                                                           const std::optional<std::string>& messagesFolder) {
  using Verdict = Located::Verdict;
  if (!attachmentRoot) return {};
  if (Path::hasParentReference(recorded)) return Located::of(Verdict::refused);

  static const std::string marker = "Library/Messages/Attachments/";
  static const std::string library = "Library/Messages/";
  // The folder the path is taken into (none for an absolute path), the part
  // of it that the database recorded, and the folder it must stay in.
  std::optional<std::string> folder = attachmentRoot;
  std::string_view recordedPart = recorded;
  std::string root = *attachmentRoot;
  if (const auto at = recorded.find(marker); at != std::string::npos) {
    recordedPart.remove_prefix(at + marker.size());
  } else if (const auto inLibrary = recorded.find(library); messagesFolder && inLibrary != std::string::npos) {
    // Elsewhere in the Messages library (stickers in StickerCache, …): in
    // the source's own Messages folder, and confined to it.
    recordedPart.remove_prefix(inLibrary + library.size());
    folder = messagesFolder;
    root = *messagesFolder;
  } else if (!recorded.empty() && recorded.front() == '/') {
    folder.reset();
  } else if (recorded.rfind("~/", 0) == 0) {
    // Elsewhere in the home folder of the device that recorded it (a
    // phone's "~/Library/SMS/Attachments/…"): no copy of an attachments
    // folder holds it, so nothing is there, without a stat for each of the
    // many a run waits for.
    return Located::of(Verdict::notThere);
  }
  const auto candidateFor = [&folder](std::string_view part) {
    return folder ? Path::join(*folder, part) : std::string(part);
  };

  std::vector<std::string> roots{root};
  if (allowAbsoluteInHome) {
    // Messages keeps its files under the user's Library folder. A home folder
    // of "/" or a relative one (HOME set oddly) would open the whole machine
    // to paths that a database names, so it adds no root.
    const std::string home = PlatformPaths::homeFolder();
    if (!home.empty() && home.front() == '/' && home.find_first_not_of('/') != std::string::npos)
      roots.push_back(Path::join(home, "Library"));
  }
  // Most files looked for again are still not there: one lstat tells, and
  // only a file that is there has its links resolved and its place checked.
  const std::string candidate = candidateFor(recordedPart);
  bool refused = false;
  if (somethingAt(candidate)) {
    Located found = containedRegularFile(candidate, roots);
    if (found.file) return found;
    refused = found.verdict == Verdict::refused;
  }

  // A folder copied from a Mac's file system can name a file in the other
  // Unicode normalisation form than the database records it (decomposed on
  // disk and composed in the database, or the reverse), and each folder on
  // the way may hold its own name in either form; to the user it is the same
  // path, so each component is taken in the form its folder holds before
  // the file counts as missing. Plain ASCII and bytes that are not UTF-8
  // have no other form.
  const bool ascii = std::all_of(recordedPart.begin(), recordedPart.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && UnicodeText::isValidUtf8(recordedPart)) {
    if (auto walked = componentsAsHeld(folder, recordedPart)) {
      if (Path::hasParentReference(*walked)) return Located::of(Verdict::refused);
      if (*walked != candidate && somethingAt(*walked)) {
        Located found = containedRegularFile(*walked, roots);
        if (found.file) return found;
        refused = refused || found.verdict == Verdict::refused;
      }
    }
  }
  if (refused) return Located::of(Verdict::refused);

  // Nothing is there. A path joined under the attachments folder lies inside
  // it by its text; one taken as it stands is refused unless its text lies
  // under a root, as given or with its links resolved.
  if (folder) return Located::of(Verdict::notThere);
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    if (Path::isWithin(candidate, root)) return Located::of(Verdict::notThere);
    if (const auto resolvedRoot = realPath(root); resolvedRoot && Path::isWithin(candidate, *resolvedRoot))
      return Located::of(Verdict::notThere);
  }
  return Located::of(Verdict::refused);
}

std::optional<std::string> AttachmentStore::resolveIOSBackupAttachment(const std::string& recordedMacOSStylePath,
                                                                       const std::string& backupRoot) {
  return locateIOSBackupAttachment(recordedMacOSStylePath, backupRoot).file;
}

AttachmentStore::Located AttachmentStore::locateIOSBackupAttachment(const std::string& recordedMacOSStylePath,
                                                                    const std::string& backupRoot,
                                                                    BackupIndexes* indexes) {
  using Verdict = Located::Verdict;
  // Every form the phone writes the place in; one that maps nowhere in a
  // backup is refused there (said once, never waited for), except a Mac's
  // path, which another source may hold.
  const std::optional<std::string> relative = IOSBackupLayout::attachmentRelativePath(recordedMacOSStylePath);
  if (!relative) {
    if (recordedMacOSStylePath.find("Library/Messages/") != std::string::npos) return {};
    return Located::of(Verdict::refused);
  }

  // Without indexes held for many lookups, the index is opened for this one.
  // Every row the index holds for the path is tried: one listed twice may
  // be stored under the second id only.
  // Refused only when no row could hold the file: a row whose file is not
  // stored yet is waited for.
  BackupIndexes once;
  const std::vector<std::string> fileIDs = (indexes != nullptr ? *indexes : once).fileIDs(backupRoot, *relative);
  bool refused = false, couldBeThere = fileIDs.empty();
  for (const std::string& fileID : fileIDs) {
    // Anything but a 40-digit id could name a path of its own choosing.
    if (!IOSBackupLayout::isValidFileID(fileID)) {
      refused = true;
      continue;
    }
    bool refusedHere = false;
    for (const std::string& candidate :
         {Path::join(Path::join(backupRoot, fileID.substr(0, 2)), fileID), Path::join(backupRoot, fileID)}) {
      if (!somethingAt(candidate)) continue;
      Located found = containedRegularFile(candidate, {backupRoot});
      if (found.file) return found;
      refusedHere = refusedHere || found.verdict == Verdict::refused;
    }
    refused = refused || refusedHere;
    couldBeThere = couldBeThere || !refusedHere;
  }
  return Located::of(refused && !couldBeThere ? Verdict::refused : Verdict::notThere);
}

// One backup's index as it was opened, and what identified its file then.
struct AttachmentStore::BackupIndexes::Index {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::unique_ptr<ReadOnlyDatabase> db;  // none when it could not be opened
  bool checkedInPass = false;            // in the current OnePass

  bool describes(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size && modified.tv_sec == st.st_mtim.tv_sec &&
           modified.tv_nsec == st.st_mtim.tv_nsec;
  }
};

AttachmentStore::BackupIndexes::BackupIndexes() = default;
AttachmentStore::BackupIndexes::~BackupIndexes() = default;

AttachmentStore::BackupIndexes::OnePass::OnePass(BackupIndexes& indexes) : indexes_(indexes) {
  indexes_.inOnePass_ = true;
  for (auto& [root, index] : indexes_.open_)
    if (index) index->checkedInPass = false;
}

AttachmentStore::BackupIndexes::OnePass::~OnePass() { indexes_.inOnePass_ = false; }

std::vector<std::string> AttachmentStore::BackupIndexes::fileIDs(const std::string& backupRoot,
                                                                 const std::string& relativePath) {
  std::unique_ptr<Index>& index = open_[backupRoot];
  if (!index || !inOnePass_ || !index->checkedInPass) {
    const std::string manifestDB = Path::join(backupRoot, "Manifest.db");
    struct stat st {};
    if (::stat(manifestDB.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // Not there as a file: nothing is found through it, in this pass too.
      index = std::make_unique<Index>();
      index->checkedInPass = inOnePass_;
      return {};
    }
    if (!index || !index->describes(st)) {
      index = std::make_unique<Index>();
      index->device = st.st_dev;
      index->inode = st.st_ino;
      index->size = st.st_size;
      index->modified = st.st_mtim;
      try {
        index->db = std::make_unique<ReadOnlyDatabase>(manifestDB);
      } catch (const std::exception&) {
        // Unreadable now: no file is found through it until it changes.
      }
    }
    index->checkedInPass = inOnePass_;
  }
  if (!index->db) return {};
  // Read-only and immutable, so the backup is never locked or changed. Any
  // failure means no file.
  try {
    return index->db->lookUpStrings("SELECT fileID FROM Files WHERE relativePath = ?;", relativePath);
  } catch (const std::exception&) {
    return {};
  }
}

AttachmentStore::Batch::Batch(const AttachmentStore& store) : store_(store) {}

AttachmentStore::Batch::~Batch() { dropPending(); }

void AttachmentStore::Batch::dropPending() {
  for (const Pending& p : pending_) ::unlink(p.temporary.c_str());
  pending_.clear();
  pendingByHash_.clear();
  pendingBytes_ = 0;
}

std::string AttachmentStore::Batch::store(const std::string& sourceFile, const std::string& attachmentGUID,
                                          const std::optional<std::string>& originalFilename,
                                          const std::optional<std::string>& mimeType, const std::string& owner,
                                          Manifest& manifest) {
  struct stat sourceStat {};
  Fd source(openRegularFile(sourceFile, false, sourceStat));
  if (source.fd < 0) throw VorpError::blobMissing(sourceFile);

  // A large file is read once: copied into a temporary file while it is
  // hashed, and the copy is dropped when that content is stored already. A
  // small one is hashed first, so stored content is never written again.
  std::optional<CopiedFile> copied;
  HashedFile hashed;
  if (static_cast<int64_t>(sourceStat.st_size) >= kSinglePassBytes) {
    if (knownFolders_.empty()) {
      store_.createObjectFolders("");  // root and objects, durably, once
      knownFolders_.push_back(store_.objectsDir());
    }
    if (const auto& hook = beforeCopyHook()) hook(sourceFile);
    copied = copyToTemporaryHashing(source.fd, sourceFile, std::nullopt, store_.objectsDir(), false);
    // What was copied must be the file as it was opened, not a mix of two
    // versions (the name is its hash either way).
    struct stat after {};
    if (::fstat(source.fd, &after) != 0 || after.st_size != sourceStat.st_size ||
        after.st_mtim.tv_sec != sourceStat.st_mtim.tv_sec || after.st_mtim.tv_nsec != sourceStat.st_mtim.tv_nsec ||
        copied->bytes != static_cast<int64_t>(sourceStat.st_size)) {
      ::unlink(copied->temporary.c_str());
      throw VorpError::verificationFailed(sourceFile + " changed while it was being copied; nothing was stored");
    }
    hashed = HashedFile{copied->hash, copied->bytes};
  } else {
    hashed = hashDescriptor(source.fd, sourceFile);
  }
  const std::string& hash = hashed.hash;
  // The copy made above, when it turns out not to be needed.
  struct DropCopy {
    std::optional<CopiedFile>& copy;
    ~DropCopy() {
      if (copy) ::unlink(copy->temporary.c_str());
    }
  } dropCopy{copied};

  auto existing = manifest.entries.find(hash);
  const bool pending = pendingByHash_.count(hash) > 0;
  if (existing != manifest.entries.end() && pending) {
    addReference(existing->second, attachmentGUID);
    return hash;
  }
  const std::string path = store_.objectPath(hash);
  struct stat objectStat {};
  const bool objectSound = ::stat(path.c_str(), &objectStat) == 0 && S_ISREG(objectStat.st_mode) &&
                           static_cast<int64_t>(objectStat.st_size) == hashed.bytes;
  if (existing != manifest.entries.end() && objectSound) {
    addReference(existing->second, attachmentGUID);
    return hash;
  }

  if (!objectSound && !pending) {
    if (knownFolders_.empty()) {
      store_.createObjectFolders(hash);  // root and objects, durably, once
      knownFolders_.push_back(store_.objectsDir());
    }
    std::string tmp;
    bool durable = false;
    if (copied) {
      tmp = copied->temporary;
      durable = copied->synced;
      copied.reset();  // kept: it becomes the object
    } else {
      if (const auto& hook = beforeCopyHook()) hook(sourceFile);
      tmp = copyToTemporary(source.fd, sourceFile, hash, store_.objectsDir(), false);
    }
    pendingByHash_[hash] = pending_.size();
    pending_.push_back({tmp, hash, durable});
    pendingBytes_ += hashed.bytes;
  }

  if (existing == manifest.entries.end()) {
    Entry entry;
    entry.hash = hash;
    entry.size = hashed.bytes;  // the object's bytes are the source's, checked by hash
    entry.originalFilename = originalFilename;
    entry.mimeType = mimeType;
    entry.owner = owner;
    entry.storedAt = TimePoint::now();
    existing = manifest.entries.emplace(hash, std::move(entry)).first;
  } else if (!objectSound && existing->second.size != hashed.bytes) {
    // The recorded size came from a damaged copy that this one replaces.
    existing->second.size = hashed.bytes;
  }
  addReference(existing->second, attachmentGUID);
  return hash;
}

void AttachmentStore::Batch::commit() {
  if (pending_.empty()) return;
  // A few objects are synced one by one, with the folders that name them: a
  // sync of the whole file system would also wait for every other program's
  // writes. Many are synced by two file-system syncs.
  const bool oneByOne = pending_.size() <= kObjectsSyncedOneByOne;
  try {
    // The bytes first: only then may any of them take a final name.
    if (oneByOne) {
      for (const Pending& p : pending_)
        if (!p.durable) syncFileData(p.temporary);
    } else {
      syncFileSystemOf(store_.objectsDir());
    }
    std::set<std::string> made;
    // Folders whose entries change: the one the copies leave, each one an
    // object is named in, and each one a new folder is made in.
    std::set<std::string> changed{store_.objectsDir()};
    for (const Pending& p : pending_) {
      const std::string path = store_.objectPath(p.hash);
      const std::string second = Path::parent(path);
      if (!made.count(second)) {
        for (const std::string& folder : {Path::parent(second), second}) {
          if (::mkdir(folder.c_str(), FileSystem::privateFolderMode) == 0)
            changed.insert(Path::parent(folder));
          else if (errno != EEXIST)
            throw PlatformError("could not create folder " + folder, errno);
        }
        made.insert(second);
      }
      if (::rename(p.temporary.c_str(), path.c_str()) != 0) throw PlatformError("could not store " + path, errno);
      changed.insert(second);
    }
    pending_.clear();
    pendingByHash_.clear();
    pendingBytes_ = 0;
    // The new names and folders.
    if (oneByOne) {
      for (const std::string& folder : changed) FileSystem::syncFolder(folder);
    } else {
      syncFileSystemOf(store_.objectsDir());
    }
  } catch (...) {
    dropPending();
    throw;
  }
}

void AttachmentStore::setBeforeCopyHookForTesting(std::function<void(const std::string& sourceFile)> hook) {
  beforeCopyHook() = std::move(hook);
}

}  // namespace tessaly
