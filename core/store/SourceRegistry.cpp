/*
 * Keeps the list of message sources in memory and moves it to and from a JSON file. load() throws
 * when the file is missing, unreadable or undecodable, while loadOrReport() turns the same
 * failures into an empty registry plus an outcome. add(), remove() and updateWatermark() change
 * only the list in memory, so a change lasts only once save() has written the whole list back.
 * status() works from the disk and the source it is given, not from the stored list.
 */
#include "store/SourceRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "FileSystem.h"
#include "ingest/IOSDeviceBackupIngester.h"
#include "store/ConfigFile.h"
#include "store/JsonStringEscape.h"
#include "store/VorpError.h"

namespace tessaly {
namespace {

// A comma would split the id inside the archive's comma-joined source lists;
// control characters (C0, DEL, C1) have no place in an identifier.
bool isUsableSourceId(const std::string& id) {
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

// Errors from here do not have the path added, unlike those of decodeFile() in load();
// loadOrReport() hands their text on as the reason.
std::vector<Source> decodeSources(const std::string& bytes) {
  return fromJson<SourceRegistry::RegistryFile>(ConfigFile::decode(bytes), DateForm::iso8601).sources;
}

}  // namespace

Json JsonCodec<SourceRegistry::RegistryFile>::encode(const SourceRegistry::RegistryFile& file, DateForm form) {
  Json j = Json::object();
  j["sources"] = toJsonList(file.sources, form);
  return j;
}

SourceRegistry::RegistryFile JsonCodec<SourceRegistry::RegistryFile>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the source list");
  return SourceRegistry::RegistryFile{fromJsonList<Source>(JsonRead::array(j, "sources"), form)};
}

// The initialiser's `sources` is the parameter, which hides the member. Ids are not checked here,
// so a list read from disk skips the test add() makes.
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
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (const std::exception&) {
    throw VorpError::registryNotFound(path + " exists but could not be read (permissions?)");
  }
  // A zero-byte file is not singled out here: it fails as a decoding error,
  // which names the file (the command line shows only this sentence).
  return std::make_shared<SourceRegistry>(path, ConfigFile::decodeFile<RegistryFile>(path, bytes).sources);
}

std::pair<std::shared_ptr<SourceRegistry>, SourceRegistry::LoadOutcome> SourceRegistry::loadOrReport(
    const std::string& path) {
  // The empty registry keeps the real path, so a later save() would write over whatever lies there
  // unless writesBlockedReason is set.
  auto empty = [&](LoadOutcome outcome) {
    return std::make_pair(std::make_shared<SourceRegistry>(path, std::vector<Source>{}), std::move(outcome));
  };
  if (!FileSystem::exists(path)) return empty(LoadOutcome::absent());
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (const std::exception&) {
    return empty(LoadOutcome::unreadable("the file exists but could not be opened (permissions?)"));
  }
  if (bytes.empty()) return empty(LoadOutcome::unreadable(ConfigFile::emptyFileReason));
  try {
    return std::make_pair(std::make_shared<SourceRegistry>(path, decodeSources(bytes)), LoadOutcome::loaded());
  } catch (const std::exception& e) {
    return empty(LoadOutcome::unreadable(e.what()));
  }
}

std::optional<std::string> SourceRegistry::save() const {
  // Tested before anything is written, so the file on disk stays as it was when this throws.
  if (writesBlockedReason) {
    throw VorpError::registryNotFound("refusing to overwrite " + path_ + ": " + *writesBlockedReason +
                                      ". Your existing source list is still on disk. Move or repair that file, "
                                      "then restart Penwold.");
  }
  return ConfigFile::writeJson(path_, toJson(RegistryFile{sources}, DateForm::iso8601));
}

void SourceRegistry::add(const Source& source) {
  // Refused before the list is touched. The id is escaped for the message, so a line feed in it
  // shows as \n instead of breaking the line.
  if (!isUsableSourceId(source.id)) {
    throw std::invalid_argument("the source id \"" + escapeJSONString(source.id) +
                                "\" cannot be registered: a source id must not contain a comma or a control "
                                "character");
  }
  // A known id keeps its place in the list, but the whole entry is replaced, its watermark and
  // last ingest time included.
  auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.id == source.id; });
  if (it != sources.end()) {
    *it = source;
  } else {
    sources.push_back(source);
  }
}

void SourceRegistry::remove(const std::string& id) {
  std::erase_if(sources, [&](const Source& s) { return s.id == id; });
}

// Hands out a copy: changing it does not change the registry.
std::optional<Source> SourceRegistry::source(const std::string& id) const {
  auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.id == id; });
  if (it == sources.end()) return std::nullopt;
  return *it;
}

void SourceRegistry::updateWatermark(const std::string& id, std::optional<int64_t> watermark, TimePoint at) {
  auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.id == id; });
  if (it == sources.end()) return;
  // The watermark never moves back: with 500 stored, 300 leaves 500 and 700 makes it 700. Without
  // a new one the stored value stays, yet the ingest time below is still set.
  if (watermark) {
    it->lastIngestedWatermark =
        it->lastIngestedWatermark ? std::max(*it->lastIngestedWatermark, *watermark) : *watermark;
  }
  it->lastIngestedAt = at;
}

SourceStatus SourceRegistry::status(const Source& source) const {
  switch (source.format) {
    case SourceFormat::macosMessagesFolder:
    case SourceFormat::liveChatDB:
      if (!FileSystem::exists(source.databasePath())) return SourceStatus::unreachable;
      return source.lastIngestedAt ? SourceStatus::ready : SourceStatus::neverScanned;
    case SourceFormat::iosDeviceBackup:
      if (!FileSystem::exists(source.path)) return SourceStatus::unreachable;
      try {
        // Called only for its exception; the path it finds is not used. A backup folder that
        // exists but yields no database is thus an error, not unreachable.
        IOSDeviceBackupIngester::locateSMSDatabase(source.path);
      } catch (const std::exception&) {
        return SourceStatus::error;
      }
      return source.lastIngestedAt ? SourceStatus::ready : SourceStatus::neverScanned;
    case SourceFormat::iosBackupNoMessages:
    case SourceFormat::htmlExport:
      return FileSystem::exists(source.path) ? SourceStatus::noMessages : SourceStatus::unreachable;
  }
  // Reached only when the format holds a value none of the cases names.
  return SourceStatus::error;
}

}  // namespace tessaly
