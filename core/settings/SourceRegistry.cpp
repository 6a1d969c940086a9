#include "settings/SourceRegistry.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsLayout.h"
#include "store/IOSBackupLayout.h"

namespace tessaly {
namespace {

// How long a save waits for another writer of the list (each holds the lock
// for one read and one write).
constexpr double kLockWaitSeconds = 30;

std::vector<Source>::iterator firstWithId(std::vector<Source>& list, const std::string& id) {
  return std::find_if(list.begin(), list.end(), [&](const Source& s) { return s.id == id; });
}

void recordRead(Source& s, const Source& read, bool setsRowID) {
  if (const auto& watermark = read.lastIngestedWatermark)
    s.lastIngestedWatermark = s.lastIngestedWatermark ? std::max(*s.lastIngestedWatermark, *watermark) : *watermark;
  if (setsRowID) s.lastIngestedRowID = read.lastIngestedRowID;
  s.lastIngestedAt = read.lastIngestedAt;
}

// What lies at the source list's path instead of a file, and what to do.
std::string notAFileReason(const std::string& path, const std::string& kind) {
  return path + " is " + kind + ", not a source list file; move it out of the way, or give the path of your " +
         std::string(SettingsLayout::sourcesName);
}

}  // namespace

// A comma would split the id inside the archive's comma-joined source lists;
// control characters (C0, DEL, C1) have no place in an identifier, and an
// empty id names no source.
bool SourceRegistry::isUsableSourceId(const std::string& id) {
  if (id.empty()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c == ',' || c < 0x20 || c == 0x7F) return false;
    // C1 controls U+0080...U+009F are 0xC2 0x80...0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::string SourceRegistry::usableSourceId(const std::string& id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c == ',' || c < 0x20 || c == 0x7F) {
      out += '-';
    } else if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(id[i + 1]) <= 0x9F) {
      out += '-';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "-" : out;
}

Json JsonCodec<SourceRegistry::RegistryFile>::encode(const SourceRegistry::RegistryFile& file, DateForm form) {
  Json j = Json::object();
  j["sources"] = toJsonList(file.sources, form);
  return j;
}

SourceRegistry::RegistryFile JsonCodec<SourceRegistry::RegistryFile>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the source list");
  return SourceRegistry::RegistryFile{fromJsonList<Source>(JsonRead::array(j, "sources"), form)};
}

namespace {

// An owner's archive folder name; none for a name that can be no folder
// (refused where the archive would be opened).
std::optional<std::string> ownerFolderOf(const std::string& owner) {
  try {
    return ArchiveIdentity::ownerFolderName(owner, true);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// The list as it is written back: the readable sources with the refused
// entries put back where they stood.
std::vector<Source> withRefused(const std::vector<Source>& sources, const std::vector<SourceRegistry::Refused>& refused) {
  std::vector<Source> out = sources;
  for (const SourceRegistry::Refused& r : refused)
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(r.at, out.size())), r.source);
  return out;
}

}  // namespace

std::optional<std::string> SourceRegistry::sharedFolderRefusal(const Source& source, const std::vector<Source>& others) {
  const std::optional<std::string> folder = ownerFolderOf(source.owner);
  if (!folder) return std::nullopt;
  // Every keyring item of an owner (its key, its recovery flag, its health
  // record) is named from the normalised owner, so owners that normalise
  // alike ("Ann" and "ann") would share one key though their folders differ.
  const std::string keyName = ArchiveIdentity::normalize(source.owner);
  for (const Source& other : others) {
    if (other.owner == source.owner) continue;
    if (ownerFolderOf(other.owner) == folder)
      return "the owner \"" + JsonWriter::canonicalEscape(source.owner) +
             "\" cannot be registered: its archive folder would be the one of the owner \"" +
             JsonWriter::canonicalEscape(other.owner) + "\" (source " + other.id + ")";
    if (ArchiveIdentity::normalize(other.owner) == keyName)
      return "the owner \"" + JsonWriter::canonicalEscape(source.owner) +
             "\" cannot be registered: its key in the keyring would be the one of the owner \"" +
             JsonWriter::canonicalEscape(other.owner) + "\" (source " + other.id +
             "), since owner names that differ only in case, in Unicode form, in blanks at either end or in \":\" "
             "against \"_\" name one key";
  }
  return std::nullopt;
}

// A relative path names another folder in every folder a command runs
// from, and an owner folder or key two owners share mixes their archives:
// such an entry is never read, and never stops the rest of the list.
std::pair<std::vector<Source>, std::vector<SourceRegistry::Refused>> SourceRegistry::sortOut(
    const std::vector<Source>& list) {
  std::pair<std::vector<Source>, std::vector<Refused>> out;
  for (size_t at = 0; at < list.size(); ++at) {
    const Source& source = list[at];
    std::optional<std::string> reason = relativePathRefusal(source);
    if (!reason) {
      try {
        (void)ArchiveIdentity::ownerFolderName(source.owner, true);
      } catch (const std::invalid_argument& e) {
        reason = e.what();
      }
    }
    if (!reason) reason = sharedFolderRefusal(source, list);
    if (reason)
      out.second.push_back(Refused{source, *reason, at});
    else
      out.first.push_back(source);
  }
  return out;
}

std::optional<std::string> SourceRegistry::replacementRefusal(const Source& source,
                                                             const std::vector<Source>& listed) {
  const auto it = std::find_if(listed.begin(), listed.end(), [&](const Source& s) { return s.id == source.id; });
  if (it == listed.end() || Path::trimTrailingSlashes(it->path) == Path::trimTrailingSlashes(source.path))
    return std::nullopt;
  const std::string id = "\"" + JsonWriter::canonicalEscape(source.id) + "\"";
  return "the source id " + id + " is already registered for " + it->path +
         (it->label ? " (" + *it->label + ")" : std::string()) + "; registering " + source.path +
         " under it would replace that registration, and " + it->path +
         " would no longer be archived. Remove the source " + id + " first, or register this one under another id";
}

std::vector<Source> SourceRegistry::everyEntry() const {
  return withRefused(sources, refused);
}

std::optional<std::string> SourceRegistry::relativePathRefusal(const Source& source) {
  if (!source.path.empty() && source.path.front() == '/') return std::nullopt;
  return "the source \"" + JsonWriter::canonicalEscape(source.id) + "\" has the relative path \"" +
         JsonWriter::canonicalEscape(source.path) +
         "\"; every path in the source list must be absolute (begin with \"/\"), so that it names the same "
         "folder wherever a command runs";
}

SourceRegistry::RegistryFile SourceRegistry::decode(std::string_view bytes) {
  return fromJson<RegistryFile>(ConfigFile::decode(bytes), DateForm::iso8601);
}

SourceRegistry::SourceRegistry(std::string path, std::vector<Source> sources)
    : sources(std::move(sources)), path_(std::move(path)) {}

std::shared_ptr<SourceRegistry> SourceRegistry::load(const std::string& path) {
  if (!FileSystem::exists(path)) {
    throw VorpError::registryNotFound(
        path +
        " \u2014 this looks like an empty result but is actually a missing file. "
        "If you intend to start a brand new empty registry, create the file first (e.g. write "
        "\"{\\\"sources\\\":[]}\").");
  }
  // A named pipe or a device there is named for what it is, found without
  // opening it (a pipe's open would wait for a writer).
  if (const std::optional<std::string> kind = FileSystem::otherThanFile(path))
    throw VorpError::registryNotFound(notAFileReason(path, *kind));
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (const std::exception&) {
    throw VorpError::registryNotFound(path + " exists but could not be read (permissions?)");
  }
  // A zero-byte file is not singled out here: it fails as a decoding error,
  // which names the file (the command line shows only this sentence).
  const RegistryFile file = ConfigFile::decodeFile<RegistryFile>(path, bytes);
  auto [readable, refused] = sortOut(file.sources);
  auto registry = std::make_shared<SourceRegistry>(path, std::move(readable));
  registry->refused = std::move(refused);
  registry->onDisk_ = file.sources;
  return registry;
}

std::pair<std::shared_ptr<SourceRegistry>, SourceRegistry::LoadOutcome> SourceRegistry::loadOrReport(
    const std::string& path) {
  auto empty = [&](LoadOutcome outcome) {
    return std::make_pair(std::make_shared<SourceRegistry>(path, std::vector<Source>{}), std::move(outcome));
  };
  if (!FileSystem::exists(path)) {
    auto result = empty(LoadOutcome::absent());
    result.first->onDisk_ = std::vector<Source>{};
    return result;
  }
  if (const std::optional<std::string> kind = FileSystem::otherThanFile(path))
    return empty(LoadOutcome::unreadable("it is " + *kind + ", not a file; move it out of the way"));
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (const std::exception&) {
    return empty(LoadOutcome::unreadable("the file exists but could not be opened (permissions?)"));
  }
  if (bytes.empty()) return empty(LoadOutcome::unreadable(ConfigFile::emptyFileReason));
  try {
    const std::vector<Source> list = decode(bytes).sources;
    auto [readable, refused] = sortOut(list);
    auto registry = std::make_shared<SourceRegistry>(path, std::move(readable));
    registry->refused = std::move(refused);
    registry->onDisk_ = list;
    return std::make_pair(std::move(registry), LoadOutcome::loaded());
  } catch (const std::exception& e) {
    return empty(LoadOutcome::unreadable(e.what()));
  }
}

std::optional<std::string> SourceRegistry::save() {
  if (writesBlockedReason) {
    throw VorpError::registryNotFound("refusing to overwrite " + path_ + ": " + *writesBlockedReason +
                                      ". Your existing source list is still on disk. Move or repair that file, "
                                      "then restart Penwold.");
  }
  // A text that cannot be written is refused before the folder or the lock
  // file is made.
  (void)ConfigFile::encodeFor(path_, toJson(RegistryFile{withRefused(sources, refused)}, DateForm::iso8601));
  const std::string folder = Path::parent(path_);
  if (!folder.empty()) FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  // Every writer of the list (the archiving run, add-backup, the app) takes
  // this lock for its read and write, so no one's change is lost between
  // them.
  const FileSystem::FileLock lock =
      FileSystem::FileLock::acquire(path_ + ".lock", kLockWaitSeconds, FileSystem::privateFileMode);
  // What a save killed before its rename left beside the list.
  FileSystem::removeLeftoverTemporaries(path_);

  std::vector<Source> result = withRefused(sources, refused);
  if (onDisk_) {
    const ConfigFile::LoadOutcome<std::string> current = ConfigFile::readBytes(path_);
    if (current.isUnreadable())
      throw VorpError::registryNotFound("refusing to overwrite " + path_ + ": " + *current.reason() +
                                        ". Your existing source list is still on disk. Move or repair that file, "
                                        "then try again.");
    if (current.isLoaded()) {
      std::vector<Source> disk;
      try {
        disk = decode(*current.value()).sources;
      } catch (const std::exception& e) {
        throw VorpError::registryNotFound("refusing to overwrite " + path_ + ": " + e.what() +
                                          ". Your existing source list is still on disk. Move or repair that "
                                          "file, then try again.");
      }
      // Changed by another program since it was read: this registry's own
      // changes go onto what is there now. A read of a source that was
      // removed or re-registered elsewhere (another path or format) is
      // dropped, so no watermark lands on a source it does not belong to.
      if (disk != *onDisk_) {
        for (auto changed = changes_.begin(); changed != changes_.end(); ++changed) {
          const Source& s = changed->source;
          switch (changed->kind) {
            case Change::Kind::add:
              // Registered elsewhere meanwhile under this id at another
              // path: that registration stays, this add is dropped and the
              // save refused, naming it (nothing is written).
              if (const std::optional<std::string> replaced = replacementRefusal(s, disk)) {
                changes_.erase(changed);
                throw std::invalid_argument(*replaced);
              }
              if (auto it = firstWithId(disk, s.id); it != disk.end())
                *it = s;
              else
                disk.push_back(s);
              break;
            case Change::Kind::remove:
              std::erase_if(disk, [&](const Source& d) { return d.id == s.id; });
              break;
            case Change::Kind::read:
              if (auto it = firstWithId(disk, s.id);
                  it != disk.end() && it->path == s.path && it->format == s.format)
                recordRead(*it, s, changed->setsRowID);
              break;
          }
        }
        result = std::move(disk);
      }
    }
    // A file removed meanwhile is written anew from this registry's list.
  }
  std::optional<std::string> warning =
      ConfigFile::writeJson(path_, toJson(RegistryFile{result}, DateForm::iso8601));
  std::tie(sources, refused) = sortOut(result);
  onDisk_ = std::move(result);
  changes_.clear();
  return warning;
}

void SourceRegistry::add(const Source& source) {
  if (source.id.empty())
    throw std::invalid_argument("a source cannot be registered without an id");
  if (!isUsableSourceId(source.id)) {
    throw std::invalid_argument("the source id \"" + JsonWriter::canonicalEscape(source.id) +
                                "\" cannot be registered: a source id must not contain a comma or a control "
                                "character");
  }
  // Two owners whose folder names are the same ("a/b" and "a_b") would share
  // one archive and one manifest, and two whose keyring names are the same
  // ("Ann" and "ann") one key. A name that can be no folder at all is
  // refused where the archive is opened.
  std::vector<Source> listed = sources;
  for (const Refused& r : refused) listed.push_back(r.source);
  if (const std::optional<std::string> shared = sharedFolderRefusal(source, listed))
    throw std::invalid_argument(*shared);
  if (const std::optional<std::string> refused = relativePathRefusal(source)) throw std::invalid_argument(*refused);
  // An id names one thing to archive: another path under it would end the
  // registered one's archiving without a word.
  if (const std::optional<std::string> replaced = replacementRefusal(source, everyEntry()))
    throw std::invalid_argument(*replaced);
  // A refused entry under the same id and path is replaced by this one.
  std::erase_if(refused, [&](const Refused& r) { return r.source.id == source.id; });
  auto it = firstWithId(sources, source.id);
  if (it != sources.end()) {
    *it = source;
  } else {
    sources.push_back(source);
  }
  changes_.push_back({Change::Kind::add, source});
}

void SourceRegistry::remove(const std::string& id) {
  std::erase_if(sources, [&](const Source& s) { return s.id == id; });
  std::erase_if(refused, [&](const Refused& r) { return r.source.id == id; });
  Source removed;
  removed.id = id;
  changes_.push_back({Change::Kind::remove, std::move(removed)});
}

std::optional<Source> SourceRegistry::source(const std::string& id) const {
  auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.id == id; });
  if (it == sources.end()) return std::nullopt;
  return *it;
}

void SourceRegistry::updateWatermark(const std::string& id, std::optional<int64_t> watermark, TimePoint at) {
  noteRead(id, watermark, std::nullopt, false, at);
}

void SourceRegistry::updateWatermark(const std::string& id, std::optional<int64_t> watermark,
                                     std::optional<int64_t> rowID, TimePoint at) {
  noteRead(id, watermark, rowID, true, at);
}

void SourceRegistry::noteRead(const std::string& id, std::optional<int64_t> watermark, std::optional<int64_t> rowID,
                              bool setsRowID, TimePoint at) {
  auto it = firstWithId(sources, id);
  if (it == sources.end()) return;
  Source read;
  read.id = id;
  read.path = it->path;
  read.format = it->format;
  read.lastIngestedWatermark = watermark;
  read.lastIngestedRowID = rowID;
  read.lastIngestedAt = at;
  recordRead(*it, read, setsRowID);
  changes_.push_back({Change::Kind::read, std::move(read), setsRowID});
}

SourceStatus SourceRegistry::status(const Source& source) const {
  // Probed by where the kind keeps its Messages database, so that a new kind
  // is probed by what its description says rather than by a list of formats.
  switch (SourceFormats::facts(source.format).messages) {
    case MessagesDatabase::atDatabasePath:
      if (!FileSystem::exists(source.databasePath())) return SourceStatus::unreachable;
      break;
    case MessagesDatabase::inIOSBackup:
      if (!FileSystem::exists(source.path)) return SourceStatus::unreachable;
      try {
        IOSBackupLayout::locateSMSDatabase(source.path);
      } catch (const std::exception&) {
        return SourceStatus::error;
      }
      break;
    case MessagesDatabase::none:
      return FileSystem::exists(source.path) ? SourceStatus::noMessages : SourceStatus::unreachable;
  }
  return source.lastIngestedAt ? SourceStatus::ready : SourceStatus::neverScanned;
}

}  // namespace tessaly
