#include "backup/LocalDestination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/BackupError.h"
#include "backup/DestinationLock.h"
#include "backup/VolumeGuard.h"
#include "common/Digest.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/PlatformWords.h"
#include "common/TimePoint.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace {

// Closes on every way out; a failure to close there is ignored (the way
// out already carries the error that matters).
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void close(const std::string& path) {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) throw PlatformError("could not close " + path, errno);
  }
};

std::string slug(const std::string& name) {
  std::string out = UnicodeText::lowercased(name);
  for (char& c : out)
    if (c == ' ') c = '-';
  return out;
}

void checkKey(const std::string& key, bool allowEmpty) {
  const char* problem = nullptr;
  if (key.empty() && !allowEmpty) problem = "it is empty";
  else if (!key.empty() && key[0] == '/') problem = "it is an absolute path";
  else if (Path::hasParentReference(key)) problem = "it contains \"..\"";
  else if (key.find('\0') != std::string::npos) problem = "it contains a NUL character";
  if (problem != nullptr) throw std::invalid_argument("refusing the object key " + key + ": " + problem);
}

// Reads up to `size` bytes, fewer only at the end of the file.
size_t readFully(int fd, uint8_t* buffer, size_t size, const std::string& path) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("could not read " + path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The partial file's length after the state's last part, as the folder
// destination records it; nothing when the state does not say.
std::optional<int64_t> recordedLength(const ResumeState& state) {
  if (state.completedParts.empty()) return std::nullopt;
  const std::string& tag = state.completedParts.rbegin()->second;
  int64_t length = 0;
  const auto [p, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), length);
  if (ec != std::errc() || p != tag.data() + tag.size() || length < 0) return std::nullopt;
  return length;
}

// Upload ids this destination makes: 32 lower-case hex digits. One read
// from a resume state becomes part of a file name, so nothing else passes.
bool isUploadID(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string partialName(const std::string& name, const std::string& uploadID) {
  return name + "." + uploadID + ".partial";
}

// FileSystem::randomSuffix()'s form: 16 lower-case hex digits.
bool isSuffix(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The computer mark in a put's temporary name ".<object>.<mark>.<put>.tmp";
// empty for the older ".<object>.<put>.tmp", which names no computer; nothing
// when the name is no put's temporary file.
std::optional<std::string> markOfTemporary(std::string_view name) {
  if (name.size() < 6 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  const size_t put = rest.rfind('.');
  if (put == std::string_view::npos || put == 0 || !isSuffix(rest.substr(put + 1))) return std::nullopt;
  rest = rest.substr(0, put);
  const size_t mark = rest.rfind('.');
  if (mark != std::string_view::npos && mark > 0 && isSuffix(rest.substr(mark + 1)))
    return std::string(rest.substr(mark + 1));
  return std::string();
}

double secondsSinceModified(const struct stat& st) {
  return TimePoint::now().secondsSince1970 -
         (static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace

LocalDestination::LocalDestination(std::string id, std::string displayName, std::string protectionNote,
                                   std::string root)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      protectionNote_(std::move(protectionNote)),
      root_(std::move(root)) {}

LocalDestination LocalDestination::volume(const std::string& root, const std::string& label) {
  return {"local-" + slug(label), label,
          PlatformWords::text("A second physical copy. Protects against this Mac failing. Does not protect against "
                              "fire, theft, or flood at the same address."),
          root};
}

LocalDestination LocalDestination::iCloudDrive(const std::string& root) {
  return {"icloud-drive", "iCloud Drive",
          "Convenience only. This does NOT protect against losing your Apple ID, which is the main risk it looks "
          "like it solves. Your messages already sync to iCloud, so a copy stored there is lost with the same "
          "account. Use this alongside a real off-account destination, never instead of one.",
          root};
}

LocalDestination LocalDestination::syncedFolder(const std::string& root, const std::string& service) {
  std::string note = "Encrypted blobs only \u2014 ";
  note.append(service)
      .append(" never sees readable messages. ")
      .append("Treat the account itself as exposed: if someone else can sign in, they can ")
      .append("delete the files even though they can never read them.");
  return {"synced-" + slug(service), service, std::move(note), root};
}

std::string LocalDestination::path(const std::string& key) const {
  checkKey(key, /*allowEmpty=*/false);
  return Path::join(root_, key);
}

std::string LocalDestination::partialPath(const std::string& key, const std::string& uploadID) const {
  return path(key) + "." + uploadID + ".partial";
}

std::string LocalDestination::computerMark() {
  static const std::string mark = [] {
    const std::string computer = DestinationLock::thisComputer();
    if (computer.empty()) return std::string();
    return Digest::hex(Digest::Algorithm::sha256, "tessaly temporary files\n" + computer).substr(0, 16);
  }();
  return mark;
}

std::string LocalDestination::temporaryName(const std::string& name) {
  std::string temporary = ".";
  temporary.append(name).append(".");
  if (!computerMark().empty()) temporary.append(computerMark()).append(".");
  return temporary.append(FileSystem::randomSuffix()).append(".tmp");
}

std::optional<LocalDestination::Located> LocalDestination::locate(const std::string& key, bool create) const {
  checkKey(key, /*allowEmpty=*/false);
  std::vector<std::string> names;
  for (size_t at = 0; at <= key.size();) {
    const size_t slash = std::min(key.find('/', at), key.size());
    if (slash > at) names.push_back(key.substr(at, slash - at));
    at = slash + 1;
  }
  if (names.empty()) throw std::invalid_argument("refusing the object key " + key + ": it names no file");
  std::optional<FolderHandle> folder = FolderHandle::openRoot(root_, create);
  for (size_t i = 0; folder && i + 1 < names.size(); ++i) folder = folder->child(names[i], create);
  if (!folder) return std::nullopt;
  return Located{std::move(*folder), names.back()};
}

std::optional<std::string> LocalDestination::tagOf(const Located& at) const {
  const std::optional<struct stat> st = at.folder.regularEntry(at.name);
  if (!st) return std::nullopt;
  // Another file given the name differs in its inode, or, where an inode
  // was used again, in the times the rename gave it.
  return std::to_string(st->st_dev) + "-" + std::to_string(st->st_ino) + "-" + std::to_string(st->st_size) + "-" +
         std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec) + "-" +
         std::to_string(st->st_ctim.tv_sec) + "." + std::to_string(st->st_ctim.tv_nsec);
}

std::optional<std::string> LocalDestination::tag(const std::string& key, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  const std::optional<Located> at = locate(key, /*create=*/false);
  if (!at) return std::nullopt;
  return tagOf(*at);
}

DestinationLock LocalDestination::replacing(const Located& at) const {
  // Held for a moment only: one held longer is a writer killed in that
  // moment, taken over once stale.
  const std::string holder = FileSystem::randomSuffix() + FileSystem::randomSuffix();
  for (int attempt = 0;; ++attempt) {
    try {
      return DestinationLock::acquire(at.folder, replacingName(at.name), holder, replacingStaleSeconds);
    } catch (const BackupError& e) {
      if (e.kind() != BackupError::Kind::busy || attempt >= replacingAttempts) throw;
    }
    ::usleep(static_cast<useconds_t>(std::min(attempt + 1, 20) * 10000));
  }
}

void LocalDestination::nameUnderLock(const Located& at, const std::string& from,
                                     const std::optional<std::string>* expected, const char* what) const {
  const DestinationLock lock = replacing(at);
  if (expected && tagOf(at) != *expected)
    throw BackupError::http(412, "another file took the name " + at.folder.shown(at.name) + " after this " + what +
                                     " looked at it; it was left as it is");
  at.folder.rename(from, at.name);
}

void LocalDestination::put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const {
  write(key, body, nullptr, stop);
}

void LocalDestination::putIf(const std::string& key, std::span<const uint8_t> body,
                             const std::optional<std::string>& expected, const CancelTest& stop) const {
  write(key, body, &expected, stop);
}

void LocalDestination::write(const std::string& key, std::span<const uint8_t> body,
                             const std::optional<std::string>* expected, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  checkKey(key, /*allowEmpty=*/false);
  VolumeGuard::ensureMounted(root_);
  Located at = *locate(key, /*create=*/true);
  at.folder.regularEntry(at.name);
  removeLeftoverTemporaries(at);

  // A name of this write's own: two writers of one key never share a file,
  // and the rename puts one whole body or the other in place. Locked while
  // it is open, so that another backup's clean-up passes it by.
  std::string temporary;
  Fd out(-1);
  for (int attempt = 0; out.fd < 0; ++attempt) {
    temporary = temporaryName(at.name);
    const int fd = at.folder.open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      throw PlatformError("could not create " + at.folder.shown(temporary), errno);
    }
    // Without flock the write goes on, unprotected from a clean-up only. A
    // lock held already is another backup's clean-up, which took the new
    // file for a killed put's between the open and the lock and removes it.
    const bool cleanedUp = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // A clean-up may have taken the new name between the open and the lock;
    // then the name no longer leads to this file, and another is made.
    struct stat opened {};
    struct stat named {};
    if (!cleanedUp && ::fstat(fd, &opened) == 0 &&
        ::fstatat(at.folder.fd(), temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      out.fd = fd;
    } else {
      ::close(fd);
      if (attempt >= 8) throw PlatformError("could not create " + at.folder.shown(temporary), EEXIST);
    }
  }
  struct stat written {};
  try {
    FileSystem::writeAll(out.fd, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                         at.folder.shown(temporary));
    if (::fsync(out.fd) != 0) throw PlatformError("could not sync " + at.folder.shown(temporary), errno);
    if (::fstat(out.fd, &written) != 0)
      throw PlatformError("could not read the attributes of " + at.folder.shown(temporary), errno);
    // The lock belongs to the open file, not to this descriptor: a copy
    // keeps it until the file has the object's name.
    const Fd locked(::fcntl(out.fd, F_DUPFD_CLOEXEC, 0));
    out.close(at.folder.shown(temporary));
    // What lies there is compared and replaced under the lock that every
    // write of the object takes to give a file its name.
    nameUnderLock(at, temporary, expected, "write");
  } catch (...) {
    ::unlinkat(at.folder.fd(), temporary.c_str(), 0);
    throw;
  }
  at.folder.sync();
  ensureStored(at, written, key);
}

void LocalDestination::ensureStored(const Located& at, const struct stat& written, const std::string& key) const {
  const std::optional<struct stat> stored = at.folder.entry(at.name);
  if (!stored || stored->st_ino != written.st_ino || stored->st_dev != written.st_dev)
    throw BackupError::busy("another upload replaced " + key + " at " + at.folder.shown(at.name) +
                            " as this one finished; what is stored there is not this upload's. Run the backup "
                            "again when the other one has finished.");
}

ResumeState LocalDestination::storeLarge(const std::string& key, const std::string& localFile,
                                         const Transform& transform, const std::optional<ResumeState>& resume,
                                         const ProgressCallback& progress, const CheckpointCallback& checkpoint,
                                         const CancelTest& isCancelled,
                                         const BeforeCompleting& beforeCompleting) const {
  checkKey(key, /*allowEmpty=*/false);
  VolumeGuard::ensureMounted(root_);

  struct stat source {};
  if (::stat(localFile.c_str(), &source) != 0) throw PlatformError("could not read the attributes of " + localFile, errno);
  const int64_t totalBytes = source.st_size;

  Fd in(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw BackupError::transport("cannot read " + localFile);

  Located at = *locate(key, /*create=*/true);
  at.folder.regularEntry(at.name);
  removeLeftoverTemporaries(at);

  // What the partial file keeps: on a resume, exactly the parts the state
  // counts. A process that stopped between appending a part and recording
  // its checkpoint left that part behind, so the file is cut back to the
  // recorded length; when it is missing or shorter than recorded (a crash
  // lost written data), nothing in it can be trusted and the upload starts
  // over. Every upload writes a partial file of its own, named by its
  // upload id, so two uploads of one key never write into each other's.
  ResumeState state;
  int64_t keep = 0;
  if (resume && resume->uploadID && resume->uploadedBytes > 0 && resume->uploadedBytes <= totalBytes &&
      isUploadID(*resume->uploadID)) {
    const std::optional<int64_t> recorded = recordedLength(*resume);
    const std::optional<struct stat> existing = at.folder.regularEntry(partialName(at.name, *resume->uploadID));
    if (recorded && existing && S_ISREG(existing->st_mode) && existing->st_size >= *recorded) {
      state = *resume;
      keep = *recorded;
    }
  } else if (resume && resume->uploadedBytes == 0 && resume->uploadID && isUploadID(*resume->uploadID)) {
    state = *resume;
  }
  if (!state.uploadID) state.uploadID = FileSystem::randomSuffix() + FileSystem::randomSuffix();
  const std::string partial = partialName(at.name, *state.uploadID);
  const std::string shownPartial = at.folder.shown(partial);

  const DestinationLock lock = DestinationLock::acquire(at.folder, at.name, *state.uploadID);

  Fd out(at.folder.open(partial, O_WRONLY | O_CREAT, 0666));
  if (out.fd < 0) throw BackupError::transport("cannot write " + shownPartial);
  struct stat written {};
  if (::fstat(out.fd, &written) != 0 || !S_ISREG(written.st_mode))
    throw BackupError::transport("cannot write " + shownPartial);
  if (::ftruncate(out.fd, keep) != 0) throw PlatformError("could not truncate " + shownPartial, errno);
  if (::lseek(out.fd, keep, SEEK_SET) < 0) throw PlatformError("could not seek in " + shownPartial, errno);
  if (::lseek(in.fd, state.uploadedBytes, SEEK_SET) < 0) throw PlatformError("could not seek in " + localFile, errno);

  if (isCancelled()) throw BackupError::cancelled();

  // One part, transformed where it was read, is all a large upload holds.
  // Always a whole part: a file that grows meanwhile must not move part
  // borders.
  Bytes transformed;
  transformed.reserve(static_cast<size_t>(partBytes + transformGrowthBytes));
  int partsThisCall = 0;
  for (;;) {
    transformed.resize(static_cast<size_t>(partBytes));
    const size_t n = readFully(in.fd, transformed.data(), transformed.size(), localFile);
    if (n == 0) break;
    transformed.resize(n);
    transform(transformed);
    FileSystem::writeAll(out.fd, std::string_view(reinterpret_cast<const char*>(transformed.data()), transformed.size()),
                         shownPartial);
    // Start this part on its way to the disk while the next one is read and
    // sealed, so the fsync at the end has little left to wait for. Only a
    // hint: that fsync still makes the file durable and reports any error.
    ::sync_file_range(out.fd, keep, static_cast<off_t>(transformed.size()), SYNC_FILE_RANGE_WRITE);
    lock.touch();
    keep += static_cast<int64_t>(transformed.size());
    const int partNumber = static_cast<int>(state.uploadedBytes / partBytes) + 1;
    state.uploadedBytes += static_cast<int64_t>(n);
    state.completedParts[partNumber] = std::to_string(keep);
    ++partsThisCall;
    checkpoint(state);
    progress(BackupProgress{key, state.uploadedBytes, totalBytes, partsThisCall, 0});
    if (isCancelled()) throw BackupError::cancelled();
  }

  // Durable before it takes the object's name; rename replaces an old object
  // in one step, so the key never holds nothing. A lock that someone took
  // over as stale means another upload may be writing: this one does not
  // replace the object then.
  if (::fsync(out.fd) != 0) throw PlatformError("could not sync " + shownPartial, errno);
  out.close(shownPartial);
  const std::optional<Expected> expected = beforeCompleting ? beforeCompleting() : std::nullopt;
  if (!lock.stillHeld())
    throw BackupError::busy("another backup took over the lock on " + at.folder.shown(at.name) +
                            " while this one was writing; the object was left as it was. Run the backup again.");
  nameUnderLock(at, partial, expected ? &expected->tag : nullptr, "upload");
  at.folder.sync();
  ensureStored(at, written, key);
  removeOtherPartials(at);

  state.complete = true;
  return state;
}

void LocalDestination::abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  checkKey(key, /*allowEmpty=*/false);
  if (!state.uploadID || !isUploadID(*state.uploadID)) return;
  if (const std::optional<Located> at = locate(key, /*create=*/false)) {
    at->folder.remove(partialName(at->name, *state.uploadID));
    DestinationLock::releaseAbandoned(at->folder, at->name, *state.uploadID);
  }
}

void LocalDestination::removeOtherPartials(const Located& at) const {
  // Partial files of this object left by uploads that will never finish
  // (another settings folder's, an older version's "<name>.partial"): the
  // object is newer now, and such an upload starts over when it resumes.
  const std::string head = at.name + ".";
  for (const std::string& n : at.folder.names())
    if (n.size() > head.size() + 8 && n.rfind(head, 0) == 0 && n.compare(n.size() - 8, 8, ".partial") == 0)
      ::unlinkat(at.folder.fd(), n.c_str(), 0);
}

void LocalDestination::removeLeftoverTemporaries(const Located& at) const {
  // What killed puts left in this folder, each up to an object's size and
  // on a synced folder counted against the user's quota. This computer's
  // are judged by their flock, which every live writer here holds (another
  // computer's flock may not reach this one, so those are left to their own
  // computer, or to age).
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const std::string& name : at.folder.names())
    if (std::optional<std::string> mark = markOfTemporary(name)) candidates.emplace_back(name, *mark);
  const std::string own = computerMark();
  for (const auto& [name, mark] : candidates) {
    // Without following a link and without waiting on a pipe: only a
    // regular file is ever removed.
    Fd file(::openat(at.folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    const bool abandoned = secondsSinceModified(opened) > abandonedAfterSeconds;
    if (!abandoned && (own.empty() || mark != own)) continue;
    // Held by a writer that is still at work. A file system without flock
    // cannot say: only an abandoned file goes then.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || !abandoned)) continue;
    struct stat named {};
    if (::fstatat(at.folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
      continue;
    ::unlinkat(at.folder.fd(), name.c_str(), 0);
  }
}

BackupDestination::Bytes LocalDestination::get(const std::string& key, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  Fd in(openObject(key));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw PlatformError("could not read the attributes of " + path(key), errno);
  Bytes content(static_cast<size_t>(st.st_size));
  content.resize(readFully(in.fd, content.data(), content.size(), path(key)));
  return content;
}

BackupDestination::Bytes LocalDestination::getRange(const std::string& key, int64_t offset, int64_t length,
                                                    const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  Fd in(openObject(key));
  Bytes out(static_cast<size_t>(std::max<int64_t>(length, 0)));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(in.fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("could not read " + path(key), errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

int LocalDestination::openObject(const std::string& key) const {
  const std::optional<Located> at = locate(key, /*create=*/false);
  if (!at) throw BackupError::http(404, "no object at " + key);
  // No file and a folder are no object; a link, a named pipe or a device
  // at the key is refused by name.
  const std::optional<struct stat> entry = at->folder.entryRefusingLinks(at->name);
  if (!entry || S_ISDIR(entry->st_mode)) throw BackupError::http(404, "no object at " + key);
  const int fd = at->folder.open(at->name, O_RDONLY);
  // Only a file gone meanwhile is no object. One that cannot be opened (no
  // right to read it, an I/O error) is still there, and must never be taken
  // for an empty place that another copy may fill.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) throw BackupError::http(404, "no object at " + key);
  if (fd < 0) throw PlatformError("could not open " + path(key), errno);
  return fd;
}

std::vector<RemoteObject> LocalDestination::list(const std::string& prefix, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  checkKey(prefix, /*allowEmpty=*/true);
  std::vector<RemoteObject> objects;
  // The prefix's folders are reached as every write reaches them: a link on
  // the way is refused.
  if (!prefix.empty()) {
    std::optional<FolderHandle> folder = FolderHandle::openRoot(root_, false);
    for (size_t at = 0; folder && at <= prefix.size();) {
      const size_t slash = std::min(prefix.find('/', at), prefix.size());
      if (slash > at) folder = folder->child(prefix.substr(at, slash - at), false);
      at = slash + 1;
    }
    if (!folder) return objects;
  }
  const std::string base = prefix.empty() ? root_ : Path::join(root_, prefix);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, ec);
  if (ec) return objects;
  const std::string basePrefix = Path::trimTrailingSlashes(base) + "/";
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
    if (ec) break;
    const std::string entry = walk->path().string();
    struct stat st {};
    // Links are neither listed nor followed: nothing below the root is read
    // through one.
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    const std::string relative = entry.rfind(basePrefix, 0) == 0 ? entry.substr(basePrefix.size()) : entry;
    RemoteObject object;
    object.key = prefix.empty() ? relative : prefix + "/" + relative;
    object.size = st.st_size;
    object.modified = TimePoint{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
    objects.push_back(std::move(object));
  }
  return objects;
}

bool LocalDestination::exists(const std::string& key, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  const std::optional<Located> at = locate(key, /*create=*/false);
  return at && at->folder.entry(at->name).has_value();
}

void LocalDestination::remove(const std::string& key, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  const std::optional<Located> at = locate(key, /*create=*/false);
  if (at) at->folder.remove(at->name);
}

void LocalDestination::ensureReadable(const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  VolumeGuard::ensureMounted(root_);
  if (!FolderHandle::openRoot(root_, /*create=*/false))
    throw BackupError::notConfigured(root_ + " is not there");
}

std::optional<std::vector<BackupDestination::UnfinishedUpload>> LocalDestination::unfinishedUploads(
    const std::string& key, const CancelTest& stop) const {
  (void)key;
  if (stop()) throw BackupError::cancelled();
  return std::vector<UnfinishedUpload>{};
}

}  // namespace tessaly
