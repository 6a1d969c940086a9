#include "proof/OutputGuard.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "backup/Household.h"
#include "common/Json.h"
#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "proof/SealFile.h"
#include "proof/VorpManifest.h"
#include "records/CoverageReport.h"
#include "settings/ArchiveLayout.h"
#include "settings/SettingsLayout.h"
#include "settings/SourceRegistry.h"

namespace tessaly::OutputGuard {
namespace {

// A seal is a few hundred bytes; a larger file is not one and is not read
// whole to find out.
constexpr off_t kLargestSeal = 1024 * 1024;

// A JSON file is recognised from a sample of it, read as a stream: every
// member of the top-level object, and of every list or object inside it only
// the first few, so that a manifest of any size is known by what its readers
// require without being held in memory.
constexpr size_t kSampledTopMembers = 4096;
constexpr size_t kSampledChildren = 8;

// A file or folder as the file system knows it, whatever path leads there:
// links, hard links and bind mounts all end at the same device and inode.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Absolute, with every link and "." or ".." resolved as far as the path
// exists; the rest is taken as written.
std::string resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return path;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : canonical.string();
}

std::string shown(const std::string& given, const std::string& real) {
  return given == real ? given : given + " (" + real + ")";
}

// A protected file or folder: its path in the archive (or the settings
// folder), where that path leads, and what the file system says it is.
struct Protected {
  std::string path;
  std::string real;
  std::optional<Identity> identity;

  explicit Protected(std::string p) : path(std::move(p)), real(resolved(path)), identity(identityOf(path)) {}
  // The same entry as `candidate` (a resolved path and its identity); an
  // entry that does not exist yet is compared by its resolved path.
  bool is(const std::string& candidate, const std::optional<Identity>& id) const {
    if (identity) return id && *id == *identity;
    return candidate == real;
  }
};

// The regular files directly in `folder` with the identity `id`: a hard
// link, or a file bind-mounted elsewhere, of one of the archive's files.
std::optional<std::string> entryWithIdentity(const std::string& folder, const Identity& id) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string file = Path::join(folder, name);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == id.device && st.st_ino == id.inode) {
      found = file;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::optional<std::string> notAFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return "refusing to write " + path + ": something other than a file is there (" +
         (S_ISDIR(st.st_mode) ? "a folder" : "a device, pipe or socket") + ")";
}

enum class Format {
  sqlite,
  wal,
  journal,
  sharedMemory,
  sourceList,
  status,
  manifest,
  attachmentManifest,
  household,
  seal
};

std::string description(Format format) {
  switch (format) {
    case Format::sqlite:
      return "an SQLite database, such as an archive's " + std::string(ArchiveLayout::storeName) +
             " or a Messages database";
    case Format::wal: return "an SQLite database's write-ahead log";
    case Format::journal: return "an SQLite database's rollback journal";
    case Format::sharedMemory: return "an SQLite database's shared-memory index";
    case Format::sourceList: return "a source list (sources.json)";
    case Format::status: return "a run status file (" + std::string(ArchiveLayout::statusName) + ")";
    case Format::manifest: return "an archive manifest (" + std::string(ArchiveLayout::manifestName) + ")";
    case Format::attachmentManifest:
      return "an attachment store's manifest (" + std::string(ArchiveLayout::attachmentManifestName) + ")";
    case Format::household: return "a household file (household.json)";
    case Format::seal: return "the seal of an export";
  }
  return {};
}

template <typename Decode>
bool decodes(Decode&& decode) {
  try {
    decode();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reads at most `limit` bytes of the regular file; nothing when it cannot.
std::optional<std::string> head(const std::string& path, size_t limit) {
  int fd = -1;
  try {
    fd = FileSystem::openRegularFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// Builds the sample of a JSON document described above from a stream of
// parse events; the rest of each list or object is parsed and dropped.
class JsonSample final : public nlohmann::json_sax<Json> {
 public:
  Json result;
  // Whether the top-level object has a member "sources" that is a list,
  // sampled or not: what a source list needs before it is read whole.
  bool listsSources = false;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    Frame& top = frames_.back();
    const size_t limit = frames_.size() == 1 ? kSampledTopMembers : kSampledChildren;
    top.keyKept = top.children++ < limit;
    top.key = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Json value;
    std::string key;
    bool keyKept = true;
    size_t children = 0;
  };

  // Whether the next value of the innermost container is kept.
  bool keepsNext() {
    if (frames_.empty()) return true;
    Frame& top = frames_.back();
    if (top.value.is_object()) return top.keyKept;
    const size_t limit = frames_.size() == 1 ? kSampledTopMembers : kSampledChildren;
    return top.children++ < limit;
  }
  void attach(Json value) {
    if (frames_.empty()) {
      result = std::move(value);
      return;
    }
    Frame& top = frames_.back();
    if (top.value.is_object())
      top.value[top.key] = std::move(value);
    else
      top.value.push_back(std::move(value));
  }
  bool add(Json value) {
    if (skipping_ == 0 && keepsNext()) attach(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (skipping_ == 0 && frames_.size() == 1 && frames_.back().value.is_object() && frames_.back().key == "sources" &&
        container.is_array())
      listsSources = true;
    if (skipping_ > 0 || !keepsNext()) {
      ++skipping_;
      return true;
    }
    frames_.push_back(Frame{std::move(container), {}, true, 0});
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    Json value = std::move(frames_.back().value);
    frames_.pop_back();
    attach(std::move(value));
    return true;
  }

  std::vector<Frame> frames_;
  size_t skipping_ = 0;
};

// A regular file's bytes, mapped rather than read: a parse walks them once,
// whatever their size, and only the pages it is on are held.
class MappedFile {
 public:
  // Nothing when the file cannot be opened or mapped, or is empty.
  static std::unique_ptr<MappedFile> open(const std::string& path) {
    int fd = -1;
    try {
      fd = FileSystem::openRegularFile(path);
    } catch (const std::exception&) {
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return nullptr;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    return std::unique_ptr<MappedFile>(new MappedFile(mapped, size));
  }
  ~MappedFile() { ::munmap(mapped_, size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(mapped_), size_}; }

 private:
  MappedFile(void* mapped, size_t size) : mapped_(mapped), size_(size) {}
  void* mapped_;
  size_t size_;
};

// The sample of a JSON document, read as a stream by the parser every reader
// of these files uses; nothing when it is not one JSON value.
std::optional<JsonSample> sampleOf(std::string_view bytes) {
  JsonSample sample;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(bytes.begin(), bytes.end(), &sample);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  return sample;
}

// The database a file named like SQLite's companions of it (its
// write-ahead log, shared-memory index or rollback journal) belongs to.
std::optional<Format> companionOf(const std::string& path) {
  static constexpr std::pair<std::string_view, Format> suffixes[] = {
      {"-wal", Format::wal}, {"-shm", Format::sharedMemory}, {"-journal", Format::journal}};
  for (const auto& [suffix, format] : suffixes) {
    if (path.size() <= suffix.size() || !std::string_view(path).ends_with(suffix)) continue;
    const std::string database = path.substr(0, path.size() - suffix.size());
    if (OutputGuard::beginsWith(database, std::string_view("SQLite format 3\0", 16))) return format;
  }
  return std::nullopt;
}

// The format of the file, by what the system's own readers accept: a file
// they would read as theirs is theirs, whatever its name and size.
std::optional<Format> formatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<std::string> start = head(path, 32);
  if (!start) return std::nullopt;
  const std::string_view bytes = *start;
  if (bytes.starts_with(std::string_view("SQLite format 3\0", 16))) return Format::sqlite;
  if (bytes.starts_with("\x37\x7f\x06\x82") || bytes.starts_with("\x37\x7f\x06\x83")) return Format::wal;
  if (bytes.starts_with("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7")) return Format::journal;
  // Beside its database, a companion is the database's whatever it holds:
  // an index or a log emptied by a checkpoint has no header of its own.
  if (const std::optional<Format> companion = companionOf(path)) return companion;

  // Every JSON format of this system is an object. Whatever may come before
  // it (a byte order mark, any amount of blank space) is left to the parser
  // its readers use, so that what they read is recognised here.
  const std::unique_ptr<MappedFile> file = MappedFile::open(path);
  if (!file) return std::nullopt;
  const std::optional<JsonSample> sample = sampleOf(file->bytes());
  if (!sample || !sample->result.is_object()) return std::nullopt;
  const Json& json = sample->result;
  // The source list last: it asks for the least ("sources", a list), which
  // a status file without sources also has.
  if (decodes([&] { fromJson<CoverageReport>(json, DateForm::iso8601); })) return Format::status;
  if (decodes([&] { fromJson<VorpManifest::File>(json, DateForm::iso8601); })) return Format::manifest;
  if (decodes([&] { fromJson<AttachmentStore::Manifest>(json, DateForm::iso8601); })) return Format::attachmentManifest;
  if (decodes([&] { fromJson<Household>(json, DateForm::iso8601); })) return Format::household;
  if (st.st_size <= kLargestSeal) {
    const std::optional<std::string> text = head(path, static_cast<size_t>(st.st_size));
    if (text && decodes([&] { SealFile::decode(*text); })) return Format::seal;
  }
  // A list is what the commands read as one, so it is read as they read it:
  // whole (a sample may leave out a source's path). Only a file shaped like
  // one is read whole.
  if (sample->listsSources && decodes([&] { SourceRegistry::decode(file->bytes()); })) return Format::sourceList;
  return std::nullopt;
}

// Where a write to `path` lands: through every link, also one whose end does
// not exist yet (a write creates it there).
std::string landing(const std::string& path) {
  try {
    return resolved(FileSystem::writeTarget(path));
  } catch (const std::exception&) {
    return resolved(path);
  }
}

// The refusal of a target that is one of the archive's files or lies in
// one of its folders, compared by what the file system says they are.
std::optional<std::string> archiveRefusal(const std::string& path, const std::string& target,
                                          const std::optional<Identity>& targetIdentity, const Archive& archive) {
  const std::string root = resolved(archive.destinationRoot);
  const ArchiveLayout layout(root);
  const std::string refusing = "refusing to write " + shown(path, target);

  // The root's own files (the empty owner's store lies there too), also
  // where they do not exist yet: a path whose folder is the root and whose
  // name is one of theirs.
  const Protected rootFolder(root);
  const std::string name = Path::lastComponent(target);
  const bool inRoot = rootFolder.is(Path::parent(target), identityOf(Path::parent(target)));
  for (const std::string& own : ArchiveLayout::rootFileNames()) {
    const Protected file(Path::join(root, own));
    if (file.is(target, targetIdentity) || (inRoot && name == own))
      return refusing + ": that is the archive's own " + own +
             (file.real == target ? std::string() : " (" + file.real + ")") + "; choose a path outside the archive";
  }

  // The root's folders that hold only what runs write, and the owners'.
  std::vector<Protected> folders;
  for (const std::string_view own : ArchiveLayout::rootFolderNames()) folders.emplace_back(Path::join(root, own));
  for (const std::string& owner : archive.owners) {
    std::string folder;
    try {
      folder = layout.ownerFolder(owner, true);
    } catch (const std::invalid_argument&) {
      continue;  // a name no archive folder can have
    }
    // The empty owner's store lies in the root: its files are listed above.
    if (resolved(folder) != root) folders.emplace_back(folder);
  }
  // The folders of the root that hold a store: every owner's, whoever it is.
  for (const std::string& held : layout.storeFolderNames()) folders.emplace_back(Path::join(root, held));

  // The target and every folder it lies in, each by what it is: a folder of
  // the archive reached through a link or a bind mount is still that folder.
  for (std::string at = target;; at = Path::parent(at)) {
    const std::optional<Identity> id = identityOf(at);
    for (const Protected& folder : folders) {
      if (folder.is(at, id))
        return refusing + ": it lies in the archive folder " + folder.real +
               ", which only the archiving run writes; choose a path outside the archive";
    }
    if (at.empty() || Path::parent(at) == at) break;
  }

  // A hard link (or a bind mount) of a file of the archive's folders lies
  // outside them; the root's own files were compared above.
  if (targetIdentity) {
    for (const Protected& folder : folders) {
      if (!folder.identity) continue;
      if (const std::optional<std::string> file = entryWithIdentity(folder.real, *targetIdentity))
        return refusing + ": that is the archive's own file " + *file + "; choose a path outside the archive";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const std::string& path, const Archive& archive, Output output) {
  const std::string target = landing(path);
  const std::optional<Identity> targetIdentity = identityOf(target);

  std::vector<std::string> registries = archive.registries;
  registries.push_back(SettingsLayout(PlatformPaths::settingsFolder()).sourcesPath());
  for (const std::string& registry : registries) {
    const Protected list(registry);
    if (list.is(target, targetIdentity))
      return "refusing to write " + shown(path, target) + ": that is the source list" +
             (list.real == target ? std::string() : " " + list.real) +
             "; choose a path outside the archive and the settings folder";
  }

  if (!archive.destinationRoot.empty()) {
    if (std::optional<std::string> refused = archiveRefusal(path, target, targetIdentity, archive)) return refused;
  }

  if (std::optional<std::string> notFile = notAFile(path)) return notFile;

  // Wherever it lies, a file in one of this system's own formats holds its
  // data: another root's store, a source list kept elsewhere, another
  // export's seal.
  if (const std::optional<Format> format = formatOf(target)) {
    if (!(output == Output::seal && *format == Format::seal))
      return "refusing to write " + shown(path, target) + ": that file is " +
             (*format == Format::seal ? std::string("the seal of another export") : description(*format)) +
             ", which is never replaced; choose another path";
  }
  return std::nullopt;
}

std::optional<std::string> exportRefusal(const std::string& exportPath, const Archive& archive) {
  if (std::optional<std::string> refused = refusal(exportPath, archive, Output::file)) return refused;
  return refusal(SealFile::path(exportPath), archive, Output::seal);
}

bool beginsWith(const std::string& path, std::string_view prefix) {
  const std::optional<std::string> start = head(path, prefix.size());
  return start && *start == prefix;
}

}  // namespace tessaly::OutputGuard
