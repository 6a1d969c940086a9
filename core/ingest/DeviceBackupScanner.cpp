/*
 * Walks a folder of device backups, describes each subfolder that holds an Info.plist, and turns a
 * chosen one into a Source. scan() lists the root and hands each folder to readBackupInfo(), which
 * reads two property lists and probes Manifest.db for the Messages database. makeSource() and
 * registerBackup() then settle the source id, comparing folders by canonicalPath() so that two
 * spellings of one path count as the same folder. The codec at the end carries a DiscoveredBackup
 * to JSON and back.
 */
#include "ingest/DeviceBackupScanner.h"

#include <dirent.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <map>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "common/Iso8601.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/PropertyList.h"
#include "common/UnicodeText.h"
#include "settings/SourceRegistry.h"
#include "store/IOSBackupLayout.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
namespace DeviceBackupScanner {
namespace {

using PlistPtr = PropertyList::Node;

// A property list's top level when it is a dictionary (binary or XML form);
// null for a missing or unreadable file, a parse error or another top level.
// The bytes come from a folder anyone could have written: PropertyList
// refuses what would crash or stall the parser.
PlistPtr readPlistDictionary(const std::string& path) {
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (...) {
    return nullptr;
  }
  PlistPtr root = PropertyList::parse(bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
  return root;
}

plist_t item(const PlistPtr& dict, const char* key) {
  // The node still belongs to the dictionary, so it is valid only while dict lives. A null dict
  // gives null, which lets callers pass on a failed read without testing it.
  return dict ? plist_dict_get_item(dict.get(), key) : nullptr;
}

std::optional<std::string> textItem(const PlistPtr& dict, const char* key) {
  plist_t node = item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  if (s == nullptr) return std::nullopt;
  // The pointer belongs to the node, so the text is copied out, by its length rather than up to a
  // zero byte.
  return std::string(s, length);
}

std::optional<TimePoint> dateItem(const PlistPtr& dict, const char* key) {
  plist_t node = item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
  int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);  // counted from 2001-01-01
  // Moves the value from the 2001 epoch to 1970: 86400 seconds and 500000 microseconds give
  // referenceDateOffset + 86400.5.
  return TimePoint{referenceDateOffset + static_cast<double>(sec) + static_cast<double>(usec) / 1e6};
}

// A boolean, or a number where non-zero means true; anything else is false.
bool flagItem(const PlistPtr& dict, const char* key) {
  plist_t node = item(dict, key);
  if (node == nullptr) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v != 0;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v != 0;
    }
    default: return false;
  }
}

bool entryExists(const std::string& path) {
  // lstat does not follow a final symbolic link, so a link counts as present even when its target
  // is gone. Any failure reads as absent.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Probe {
  MessagesPresence presence;
  std::optional<int64_t> bytes;
};

Probe probeBackupMessages(const std::string& folder, bool isEncrypted) {
  // Answered before the index is opened, so an encrypted backup is reported as encrypted and not
  // as unreadable.
  if (isEncrypted) return {MessagesPresence::encrypted, std::nullopt};
  const std::string manifest = Path::join(folder, "Manifest.db");
  if (!entryExists(manifest)) return {MessagesPresence::unreadable, std::nullopt};
  std::optional<std::string> fileID;
  try {
    ReadOnlyDatabase index(manifest);
    if (!index.tableExists("Files")) return {MessagesPresence::unreadable, std::nullopt};
    auto ask = [&](const char* sql) -> std::optional<std::string> {
      try {
        return index.scalarString(sql);
      } catch (...) {
        return std::nullopt;  // a failing statement counts as no row
      }
    };
    fileID =
        ask("SELECT fileID FROM Files WHERE relativePath = 'Library/SMS/sms.db' AND domain = 'HomeDomain' LIMIT 1;");
    // Asked only when the exact path gave nothing. The pattern accepts any path that ends in
    // sms.db, in any domain.
    if (!fileID) fileID = ask("SELECT fileID FROM Files WHERE relativePath LIKE '%sms.db' LIMIT 1;");
  } catch (...) {
    return {MessagesPresence::unreadable, std::nullopt};
  }
  if (!fileID) return {MessagesPresence::no, std::nullopt};
  // An id that is not 40 lower-case hex digits names no file of this backup.
  const std::string file = IOSBackupLayout::locateBackupFile(folder, *fileID);
  if (file.empty()) return {MessagesPresence::no, std::nullopt};
  struct stat st {};
  // A failed stat gives size 0 and the answer stays yes, so a size is present whenever the
  // presence is yes.
  const int64_t size = ::stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return {MessagesPresence::yes, size};
}

// Neither property list has to be readable. Without Info.plist the texts and the date are absent
// and the udid falls back to the folder's name; without Manifest.plist the backup counts as not
// encrypted. The keys of registered must come from canonicalPath(), since the lookup uses that
// form.
DiscoveredBackup readBackupInfo(const std::string& folder, const std::string& name,
                                const std::map<std::string, std::string>& registered) {
  const PlistPtr info = readPlistDictionary(Path::join(folder, "Info.plist"));
  const PlistPtr manifest = readPlistDictionary(Path::join(folder, "Manifest.plist"));
  DiscoveredBackup b;
  b.isEncrypted = flagItem(manifest, "IsEncrypted");
  const Probe probe = probeBackupMessages(folder, b.isEncrypted);
  b.messages = probe.presence;
  b.messagesBytes = probe.bytes;
  const auto it = registered.find(canonicalPath(folder));
  if (it != registered.end()) b.registeredSourceID = it->second;
  b.alreadyRegistered = b.registeredSourceID.has_value();
  b.udid = textItem(info, "Unique Identifier").value_or(name);
  b.deviceName = textItem(info, "Device Name");
  b.productName = textItem(info, "Product Name");
  if (!b.productName) b.productName = textItem(info, "Product Type");
  b.serialNumber = textItem(info, "Serial Number");
  b.lastBackupDate = dateItem(info, "Last Backup Date");
  b.path = folder;
  return b;
}

// "." and empty components dropped, ".." taking the previous one away.
std::vector<std::string> standardComponents(const std::string& absolute) {
  // For example "/a/./b//../c" gives a and c: b is added and then taken away by "..". A ".." with
  // nothing before it is dropped, so the result cannot climb above the root.
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= allows one last pass at the very end of the text, as after a trailing "/". Its part is
  // empty and is dropped, and start then moves past the size and ends the loop.
  while (start <= absolute.size()) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string currentFolder() {
  std::vector<char> buf(PATH_MAX);
  // Falling back to "/" keeps each path joined to this one absolute.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

std::string resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, which is why it is freed below once
  // copied. An empty return stands for failure, such as a link whose target is gone.
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out = r;
  free(r);
  return out;
}

}  // namespace

std::string rawValue(MessagesPresence presence) {
  switch (presence) {
    case MessagesPresence::yes: return "yes";
    case MessagesPresence::no: return "no";
    case MessagesPresence::encrypted: return "encrypted";
    case MessagesPresence::unreadable: return "unreadable";
  }
  return "";
}

std::optional<MessagesPresence> messagesPresenceFromRawValue(std::string_view text) {
  // Compares against rawValue(), so the names are spelled in one place. A new presence must be
  // added to this list too, or its name will not decode.
  for (MessagesPresence p :
       {MessagesPresence::yes, MessagesPresence::no, MessagesPresence::encrypted, MessagesPresence::unreadable})
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

std::string DiscoveredBackup::displayName() const {
  if (deviceName && !deviceName->empty()) return *deviceName;
  if (productName && !productName->empty()) return *productName;
  // Eight characters, not bytes: a cut inside a UTF-8 sequence would leave a
  // name that no JSON file or printed line can hold.
  return "iPhone (" + UnicodeText::graphemePrefix(udid, 8) + ")";
}

std::optional<std::string> DiscoveredBackup::problem() const {
  switch (messages) {
    case MessagesPresence::yes: return std::nullopt;
    case MessagesPresence::no:
      return "This backup does not contain a Messages database. It may have been made with Messages in iCloud "
             "turned on, which keeps messages out of the backup.";
    // encryptedProblem() dereferences the result for this case without a test, so it must keep
    // returning a text.
    case MessagesPresence::encrypted:
      return "This backup is encrypted, and Penwold cannot read an encrypted backup. In Finder, select your "
             "iPhone, untick \"Encrypt local backup\", and back up again.";
    case MessagesPresence::unreadable:
      return "This backup's index (Manifest.db) could not be read, so what it contains is unknown. Making a fresh "
             "backup usually fixes it.";
  }
  return std::nullopt;
}

std::optional<std::string> encryptedProblem(const std::string& backupFolder) {
  if (!flagItem(readPlistDictionary(Path::join(backupFolder, "Manifest.plist")), "IsEncrypted")) return std::nullopt;
  // Setting the presence alone is enough, because problem() looks at no other field. The wording
  // thus stays the same as in a scan.
  DiscoveredBackup encrypted;
  encrypted.messages = MessagesPresence::encrypted;
  return PlatformWords::text(*encrypted.problem());
}

bool DiscoveredBackup::isStale(int64_t days, TimePoint now) const {
  if (!lastBackupDate) return true;
  // The comparison is strict: with days = 7 an age of exactly 604800 seconds is not stale, and
  // anything above it is.
  return (now - *lastBackupDate) > static_cast<double>(days) * 86400.0;
}

std::string ScanError::messageFor(Kind kind, const std::string& path) {
  if (kind == Kind::needsFullDiskAccess)
    return "macOS is blocking access to " + path +
           ". Grant Penwold Full Disk "
           "Access in System Settings \u203A Privacy & Security \u203A Full Disk Access, "
           "then try again. Without it your backups are invisible to this app \u2014 "
           "they are not missing.";
  return "No device backups exist on this Mac yet (" + path +
         " is not present). "
         "Back your iPhone up to this Mac in Finder first.";
}

// The base class is initialized first, so messageFor() reads path before it is moved into path_.
ScanError::ScanError(Kind kind, std::string path)
    : std::runtime_error(messageFor(kind, path)), kind_(kind), path_(std::move(path)) {}

std::string defaultBackupRoot() {
  return Path::join(PlatformPaths::homeFolder(), "Library/Application Support/MobileSync/Backup");
}

std::vector<DiscoveredBackup> scan(const std::string& root, const std::vector<Source>& registeredSources) {
  // Only this test reports a missing folder. Later failures to list the root are reported as
  // blocked access, which asks something else of the user.
  if (!FileSystem::isFolder(root)) throw ScanError(ScanError::Kind::noBackupDirectory, root);
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) throw ScanError(ScanError::Kind::needsFullDiskAccess, root);
    // readdir returns null both at the end and on an error, and only an error sets errno. It is
    // therefore cleared before the loop and read before closedir, which could change it.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) throw ScanError(ScanError::Kind::needsFullDiskAccess, root);
  }
  // A folder that lists as empty but may not be read is hidden from us, not
  // empty.
  if (names.empty() && ::access(root.c_str(), R_OK) != 0) throw ScanError(ScanError::Kind::needsFullDiskAccess, root);

  std::map<std::string, std::string> registered;
  // Keyed by canonical path, so a source registered through a link or with "~" is still
  // recognized. If two sources share a folder, the later one's id is kept.
  for (const Source& s : registeredSources) registered[canonicalPath(s.path)] = s.id;

  // A backup is registered under an absolute path: a relative one would
  // name another folder wherever a later command runs.
  const std::string absoluteRoot = root.front() == '/' ? root : Path::join(currentFolder(), root);
  std::vector<DiscoveredBackup> found;
  for (const std::string& name : names) {
    if (name.front() == '.') continue;
    const std::string folder = Path::join(absoluteRoot, name);
    if (!FileSystem::isFolder(folder)) continue;
    // Only the presence of Info.plist is asked. One that exists but does not parse still gives a
    // backup, with its folder's name as udid.
    if (!entryExists(Path::join(folder, "Info.plist"))) continue;
    found.push_back(readBackupInfo(folder, name, registered));
  }
  // The test for one date relies on the test for two having come first. Equal dates compare false
  // both ways, so the stable sort leaves such backups in the order the folder listed them.
  std::stable_sort(found.begin(), found.end(), [](const DiscoveredBackup& a, const DiscoveredBackup& b) {
    if (a.lastBackupDate && b.lastBackupDate) return *a.lastBackupDate > *b.lastBackupDate;
    if (a.lastBackupDate || b.lastBackupDate) return a.lastBackupDate.has_value();
    return a.udid < b.udid;
  });
  return found;
}

std::string canonicalPath(const std::string& path) {
  std::string absolute = PlatformPaths::expandTilde(path);
  if (absolute.empty() || absolute.front() != '/') absolute = Path::join(currentFolder(), absolute);
  const std::vector<std::string> parts = standardComponents(absolute);
  // Resolve links along the part of the path that exists; the rest is kept as
  // written, so a path that does not exist yet still has a stable key.
  std::string out = "/";
  size_t i = 0;
  // out is fully resolved after each step, so the next part is looked up inside the link's target.
  // If /a links to the plain folder /b, and /b/c exists without a d, then /a/c/d passes through /b
  // and /b/c and ends as /b/c/d.
  for (; i < parts.size(); ++i) {
    const std::string next = Path::join(out, parts[i]);
    if (!entryExists(next)) break;
    const std::string real = resolved(next);
    if (real.empty()) break;
    out = real;
  }
  // i still marks the first part that was not resolved. A link whose target is gone also stops the
  // loop above and is kept here under its own name.
  for (; i < parts.size(); ++i) out = Path::join(out, parts[i]);
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

std::string label(const DiscoveredBackup& backup) {
  if (!backup.lastBackupDate) return backup.displayName() + " backup";
  // The date follows the default locale, so the same backup can be labelled differently under
  // another one. The caller owns the format, and a null one leads to the Iso8601 form below.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  std::string date;
  if (format) {
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, hence the factor: 1.5 seconds becomes 1500.
    format->format(backup.lastBackupDate->secondsSince1970 * 1000.0, text);
    text.toUTF8String(date);
  } else {
    date = Iso8601::formatDay(*backup.lastBackupDate);
  }
  return backup.displayName() + " backup (" + date + ")";
}

Source makeSource(const DiscoveredBackup& backup, const std::string& owner) {
  Source s;
  // The udid is the backup folder's name: a copied or renamed folder may
  // hold characters an id cannot.
  s.id = SourceRegistry::usableSourceId("ios-" + backup.udid);
  s.owner = owner;
  s.path = backup.path;
  // Encrypted and unreadable backups get iosBackupNoMessages as well; the text in noteworthy tells
  // the cases apart.
  s.format =
      backup.messages == MessagesPresence::yes ? SourceFormat::iosDeviceBackup : SourceFormat::iosBackupNoMessages;
  s.label = label(backup);
  s.noteworthy = backup.problem();
  return s;
}

namespace {

// Whether a folder name is that of an older snapshot of the phone `udid`:
// "<udid>-YYYYMMDD-HHMMSS".
bool isSnapshotOf(const std::string& folderName, const std::string& udid) {
  const std::string prefix = udid + "-";
  // The suffix after the prefix has 15 characters: eight digits, a hyphen at index 8 and six
  // digits, as in 20240131-094500. Only digits are tested, not whether they form a real date, so
  // 99999999-999999 passes too.
  if (folderName.size() != prefix.size() + 15 || folderName.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < 15; ++i) {
    const char c = folderName[prefix.size() + i];
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// Why `s` cannot be registered beside `listed`, with the steps the
// commands there are can take.
std::string refusalFor(const Source& s, const std::vector<Source>& listed) {
  const auto it = std::find_if(listed.begin(), listed.end(), [&](const Source& other) { return other.id == s.id; });
  // Both callers have already found the id in listed, so this shorter text only guards the
  // dereferences below.
  if (it == listed.end()) return "the source id \"" + s.id + "\" is already registered for another path";
  const std::string id = "\"" + JsonWriter::canonicalEscape(s.id) + "\"";
  return "the source id " + id + " is already registered for " + it->path +
         (it->label ? " (" + *it->label + ")" : std::string()) + "; registering " + s.path +
         " under it would replace that registration, and " + it->path +
         " would no longer be archived. To archive both, give this folder another name and run `qxctl add-backup` "
         "with its new path: it is registered under an id of its own; to archive this folder in that one's place, "
         "move " + it->path + " away and run `qxctl add-backup " + s.path + "` again";
}

}  // namespace

Source makeSource(const DiscoveredBackup& backup, const std::string& owner, const std::vector<Source>& listed) {
  Source s = makeSource(backup, owner);
  // Free, or naming this very folder (however its path is written): the
  // list's first entry of an id is the one it names.
  const auto fits = [&](const std::string& id) {
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const Source& other) { return other.id == id; });
    return it == listed.end() || canonicalPath(it->path) == canonicalPath(backup.path);
  };
  if (fits(s.id)) return s;
  // The second choice sets a snapshot apart by its folder's name. Where that name equals the udid,
  // both ids are the same, so this try fails like the first and the call ends in the exception.
  const std::string folderID = SourceRegistry::usableSourceId("ios-" + Path::lastComponent(backup.path));
  if (fits(folderID)) {
    s.id = folderID;
    return s;
  }
  throw std::invalid_argument(refusalFor(s, listed));
}

BackupRegistration registerBackup(const DiscoveredBackup& backup, const std::string& owner, SourceRegistry& registry) {
  // A copy of its own, so it and the entries it points to stay valid while the registry is changed
  // below.
  const std::vector<Source> listed = registry.everyEntry();
  BackupRegistration done;
  Source s = makeSource(backup, owner);
  const auto it = std::find_if(listed.begin(), listed.end(), [&](const Source& other) { return other.id == s.id; });
  // Nothing needs settling when the id is free or already names this folder; s is then added as
  // made.
  if (it != listed.end() && canonicalPath(it->path) != canonicalPath(backup.path)) {
    if (!FileSystem::exists(it->path)) {
      // The phone's backup folder was moved: the same phone's folder takes
      // its registration's place, so what it archived is not read again
      // under another id, and its archive stays its owner's.
      s.owner = it->owner;
      // These three fields record how far the old folder was read. They move together with the
      // owner, so the entry goes on from there under its new path.
      s.lastIngestedWatermark = it->lastIngestedWatermark;
      s.lastIngestedAt = it->lastIngestedAt;
      s.lastIngestedRowID = it->lastIngestedRowID;
      // Keeps the entry as it stood, with the old path, while done.source carries the new one.
      done.repointed = *it;
      registry.remove(it->id);
    } else if (isSnapshotOf(Path::lastComponent(it->path), backup.udid) &&
               !isSnapshotOf(Path::lastComponent(backup.path), backup.udid)) {
      // Suppose the id ios-U names the folder U-20240131-094500 and the backup being registered
      // lies in U. The snapshot's entry then moves to the id made from its own folder name, and U
      // takes ios-U. The copy keeps the owner and the reading progress.
      Source moved = *it;
      moved.id = SourceRegistry::usableSourceId("ios-" + Path::lastComponent(it->path));
      // An entry that already has the snapshot's id for the snapshot's own folder is no conflict
      // and gives way to moved below. Another folder under that id is one, and it is looked for
      // before the registry is touched, so a refusal leaves the registry as it was.
      const auto taken = std::find_if(listed.begin(), listed.end(), [&](const Source& other) {
        return other.id == moved.id && canonicalPath(other.path) != canonicalPath(moved.path);
      });
      if (taken != listed.end()) throw std::invalid_argument(refusalFor(s, listed));
      // The phone's id has to be free before s is added under it at the end.
      registry.remove(it->id);
      registry.remove(moved.id);
      registry.add(moved);
      done.snapshotMoved = moved;
    } else {
      // The old folder still exists and the snapshot rule does not apply, so the folder's own id
      // is tried. If that throws, nothing in the registry has changed yet.
      s = makeSource(backup, owner, listed);
    }
  }
  registry.add(s);
  done.source = s;
  return done;
}

}  // namespace DeviceBackupScanner

Json JsonCodec<DeviceBackupScanner::DiscoveredBackup>::encode(const DeviceBackupScanner::DiscoveredBackup& b,
                                                              DateForm form) {
  Json j = Json::object();
  j["udid"] = b.udid;
  JsonWrite::optional(j, "deviceName", b.deviceName);
  JsonWrite::optional(j, "productName", b.productName);
  JsonWrite::optional(j, "serialNumber", b.serialNumber);
  JsonWrite::optionalDate(j, "lastBackupDate", b.lastBackupDate, form);
  j["isEncrypted"] = b.isEncrypted;
  // Stored by name, so reordering the enum does not change the meaning of JSON already written.
  j["messages"] = DeviceBackupScanner::rawValue(b.messages);
  JsonWrite::optional(j, "messagesBytes", b.messagesBytes);
  j["path"] = b.path;
  j["alreadyRegistered"] = b.alreadyRegistered;
  JsonWrite::optional(j, "registeredSourceID", b.registeredSourceID);
  return j;
}

DeviceBackupScanner::DiscoveredBackup JsonCodec<DeviceBackupScanner::DiscoveredBackup>::decode(const Json& j,
                                                                                               DateForm form) {
  JsonRead::object(j, "a discovered backup");
  DeviceBackupScanner::DiscoveredBackup b;
  b.udid = JsonRead::string(j, "udid");
  b.deviceName = JsonRead::optionalString(j, "deviceName");
  b.productName = JsonRead::optionalString(j, "productName");
  b.serialNumber = JsonRead::optionalString(j, "serialNumber");
  // The form must be the one encode() was given, or the date is not read as it was written.
  b.lastBackupDate = JsonRead::optionalDate(j, "lastBackupDate", form);
  b.isEncrypted = JsonRead::boolean(j, "isEncrypted");
  const std::string messages = JsonRead::string(j, "messages");
  const auto presence = DeviceBackupScanner::messagesPresenceFromRawValue(messages);
  // An unknown name is refused, since falling back to the default would pass the backup off as
  // unreadable.
  if (!presence) throw JsonDecodeError("\"" + messages + "\" is not a messages presence");
  b.messages = *presence;
  b.messagesBytes = JsonRead::optionalInt64(j, "messagesBytes");
  b.path = JsonRead::string(j, "path");
  b.alreadyRegistered = JsonRead::boolean(j, "alreadyRegistered");
  b.registeredSourceID = JsonRead::optionalString(j, "registeredSourceID");
  return b;
}

}  // namespace tessaly
