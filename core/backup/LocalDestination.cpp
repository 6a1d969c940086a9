#include "backup/LocalDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "FileSystem.h"
#include "backup/BackupError.h"
#include "backup/VolumeGuard.h"
#include "common/Path.h"
#include "common/PlatformError.h"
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

}  // namespace

LocalDestination::LocalDestination(std::string id, std::string displayName, std::string protectionNote,
                                   std::string root)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      protectionNote_(std::move(protectionNote)),
      root_(std::move(root)) {}

LocalDestination LocalDestination::volume(const std::string& root, const std::string& label) {
  return {"local-" + slug(label), label,
          "A second physical copy. Protects against this Mac failing. Does not protect against fire, theft, or "
          "flood at the same address.",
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

void LocalDestination::put(const std::string& key, std::span<const uint8_t> body) const {
  const std::string file = path(key);
  VolumeGuard::ensureMounted(root_);
  FileSystem::createFolders(Path::parent(file));
  FileSystem::writeAtomically(file, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

ResumeState LocalDestination::putLarge(const std::string& key, const std::string& localFile,
                                       const Transform& transform, const std::optional<ResumeState>& resume,
                                       const ProgressCallback& progress, const CheckpointCallback& checkpoint,
                                       const CancelTest& isCancelled) const {
  const std::string file = path(key);
  VolumeGuard::ensureMounted(root_);

  struct stat source {};
  if (::stat(localFile.c_str(), &source) != 0) throw PlatformError("could not read the attributes of " + localFile, errno);
  const int64_t totalBytes = source.st_size;

  Fd in(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw BackupError::transport("cannot read " + localFile);

  const std::string folder = Path::parent(file);
  FileSystem::createFolders(folder);
  const std::string partial = file + ".partial";

  // What the partial file keeps: on a resume, exactly the parts the state
  // counts. A process that stopped between appending a part and recording
  // its checkpoint left that part behind, so the file is cut back to the
  // recorded length; when it is missing or shorter than recorded (a crash
  // lost written data), nothing in it can be trusted and the upload starts
  // over.
  ResumeState state;
  int64_t keep = 0;
  if (resume && resume->uploadedBytes > 0) {
    const std::optional<int64_t> recorded = recordedLength(*resume);
    struct stat existing {};
    const bool present = ::stat(partial.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (recorded && present && existing.st_size >= *recorded && resume->uploadedBytes <= totalBytes) {
      state = *resume;
      keep = *recorded;
    }
  } else if (resume) {
    state = *resume;
  }

  Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (out.fd < 0) throw BackupError::transport("cannot write " + partial);
  if (::ftruncate(out.fd, keep) != 0) throw PlatformError("could not truncate " + partial, errno);
  if (::lseek(out.fd, keep, SEEK_SET) < 0) throw PlatformError("could not seek in " + partial, errno);
  if (::lseek(in.fd, state.uploadedBytes, SEEK_SET) < 0) throw PlatformError("could not seek in " + localFile, errno);

  if (isCancelled()) throw BackupError::cancelled();

  // One part and its transformed form are all a large upload holds. Always
  // a whole part: a file that grows meanwhile must not move part borders.
  std::vector<uint8_t> chunk(static_cast<size_t>(partBytes));
  int partsThisCall = 0;
  for (;;) {
    const size_t n = readFully(in.fd, chunk.data(), chunk.size(), localFile);
    if (n == 0) break;
    const Bytes transformed = transform(std::span<const uint8_t>(chunk.data(), n));
    FileSystem::writeAll(out.fd, std::string_view(reinterpret_cast<const char*>(transformed.data()), transformed.size()),
                         partial);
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
  // in one step, so the key never holds nothing.
  if (::fsync(out.fd) != 0) throw PlatformError("could not sync " + partial, errno);
  out.close(partial);
  if (::rename(partial.c_str(), file.c_str()) != 0) throw PlatformError("could not move " + partial + " to " + file, errno);
  FileSystem::syncFolder(folder);

  state.complete = true;
  return state;
}

BackupDestination::Bytes LocalDestination::get(const std::string& key) const {
  const std::string file = path(key);
  std::string content;
  try {
    content = FileSystem::readFile(file);
  } catch (const PlatformError&) {
    throw BackupError::http(404, "no object at " + key);
  }
  return Bytes(content.begin(), content.end());
}

std::vector<RemoteObject> LocalDestination::list(const std::string& prefix) const {
  checkKey(prefix, /*allowEmpty=*/true);
  const std::string base = prefix.empty() ? root_ : Path::join(root_, prefix);
  std::vector<RemoteObject> objects;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, ec);
  if (ec) return objects;
  const std::string basePrefix = Path::trimTrailingSlashes(base) + "/";
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
    if (ec) break;
    const std::string entry = walk->path().string();
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string relative = entry.rfind(basePrefix, 0) == 0 ? entry.substr(basePrefix.size()) : entry;
    RemoteObject object;
    object.key = prefix.empty() ? relative : prefix + "/" + relative;
    object.size = st.st_size;
    object.modified = TimePoint{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
    objects.push_back(std::move(object));
  }
  return objects;
}

bool LocalDestination::exists(const std::string& key) const {
  struct stat st {};
  return ::lstat(path(key).c_str(), &st) == 0;
}

void LocalDestination::remove(const std::string& key) const {
  const std::string file = path(key);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return;
  if (::remove(file.c_str()) != 0) throw PlatformError("could not remove " + file, errno);
}

}  // namespace tessaly
