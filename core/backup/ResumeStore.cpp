/*
 * Keeps the states of unfinished uploads in a map by logical key and mirrors that map to one JSON
 * file. The constructor loads the file; after that the map is what lookups read, and each record
 * or erase rewrites the whole file while still holding the lock. Decoding is strict about an
 * upload's state but lenient about the members around it, whose loss only costs a shortcut.
 */
#include "backup/ResumeStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "settings/ConfigFile.h"

namespace tessaly {
namespace {

std::optional<UploadSource> decodeSource(const Json& entry) {
  const Json* source = JsonRead::optional(entry, "source");
  if (source == nullptr) return std::nullopt;
  // A damaged description only costs the resume, never the whole store.
  try {
    JsonRead::object(*source, "\"source\"");
    UploadSource s;
    s.size = JsonRead::int64(*source, "size");
    s.modifiedNanoseconds = JsonRead::int64(*source, "modifiedNanoseconds");
    const Json& inode = JsonRead::require(*source, "inode");
    // The type is tested first because get would quietly turn a fraction such as 1.5 into 1, which
    // could then pass for a real inode.
    if (!inode.is_number_integer()) return std::nullopt;
    s.inode = inode.get<uint64_t>();
    s.destinationID = JsonRead::string(*source, "destinationID");
    return s;
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
}

// Part numbers and digests as written; anything else drops them all, which
// only means the parts are checked by opening them.
SentParts decodeSentParts(const Json& entry) {
  const Json* parts = JsonRead::optional(entry, "sentParts");
  if (parts == nullptr || !parts->is_object()) return {};
  SentParts sent;
  for (const auto& [number, digest] : parts->items()) {
    int64_t part = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), part);
    if (ec != std::errc() || end != number.data() + number.size() || part < 1 || !digest.is_string()) return {};
    const std::string& text = digest.get_ref<const std::string&>();
    // A digest counts only as 64 lowercase hex digits, the text of 32 bytes; uppercase is refused.
    const bool hex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex) return {};
    sent[part] = text;
  }
  return sent;
}

// A text member, or nothing when it is absent or not text: such an entry
// only loses what the member would have allowed.
std::optional<std::string> optionalText(const Json& entry, const char* name) {
  const Json* member = JsonRead::optional(entry, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

// The modification time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. The
// seconds are widened to 64 bits before the multiplication, which would overflow a narrower type.
UploadSource UploadSource::of(const struct stat& file, std::string destinationID) {
  return UploadSource{static_cast<int64_t>(file.st_size),
                      static_cast<int64_t>(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec,
                      static_cast<uint64_t>(file.st_ino), std::move(destinationID)};
}

ResumeStore::ResumeStore(std::optional<std::string> path) : path_(std::move(path)) {
  // Without a path the map starts empty and saveLocked returns at once, so the store lives in
  // memory only.
  if (path_) entries_ = ConfigFile::decodedOrEmpty<decltype(entries_)>(*path_, decode);
}

// Returns a copy made under the lock, so the caller can keep it while other threads record.
std::optional<ResumeEntry> ResumeStore::entry(const std::string& logicalKey) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = entries_.find(logicalKey);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void ResumeStore::record(const std::string& logicalKey, const ResumeEntry& entry, Save save) {
  std::lock_guard<std::mutex> hold(lock_);
  // A finished upload has nothing to resume, so recording it removes its entry. The save stays
  // under the same lock, so files are written in the order of the changes and an older map cannot
  // replace a newer one.
  if (entry.state.complete) entries_.erase(logicalKey);
  else entries_[logicalKey] = entry;
  saveLocked(save);
}

std::map<std::string, ResumeEntry> ResumeStore::entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_;
}

void ResumeStore::erase(const std::string& logicalKey) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.erase(logicalKey);
  saveLocked(Save::durable);
}

// The caller must already hold lock_; taking it again here would deadlock, since std::mutex is not
// recursive. A failed save throws nothing and leaves the change in memory.
void ResumeStore::saveLocked(Save save) const {
  if (!path_) return;
  try {
    if (save == Save::durable) {
      ConfigFile::writeBytes(*path_, encode(entries_));
      return;
    }
    const std::string folder = Path::parent(*path_);
    if (!folder.empty()) FileSystem::createFolders(folder, FileSystem::privateFolderMode);
    const FileSystem::TemporaryFile made = FileSystem::createTemporaryFor(*path_, FileSystem::privateFileMode);
    const std::string& tmp = made.path;
    // The write's failure is caught here rather than by the outer handler, so that the temporary
    // file is still removed and its descriptor closed.
    bool written = true;
    try {
      FileSystem::writeAll(made.fd, encode(entries_), tmp);
    } catch (const std::exception&) {
      written = false;
    }
    // A failed write skips the rename, so the previous store stays in place. A successful rename
    // swaps the file in one step, and a reader opening the path finds the old store or the new
    // one, not a half-written one.
    if (!written || ::rename(tmp.c_str(), path_->c_str()) != 0) ::unlink(tmp.c_str());
    ::close(made.fd);
  } catch (const std::exception&) {
    // Ignored by design: the next save writes the whole store again.
  }
}

std::string ResumeStore::encode(const std::map<std::string, ResumeEntry>& entries) {
  Json all = Json::object();
  for (const auto& [key, entry] : entries) {
    // The state's members and those added below share one flat object, so a new member needs a
    // name that ResumeState does not use.
    Json j = toJson(entry.state);
    if (entry.source) {
      j["source"] = Json{{"size", entry.source->size},
                         {"modifiedNanoseconds", entry.source->modifiedNanoseconds},
                         {"inode", entry.source->inode},
                         {"destinationID", entry.source->destinationID}};
    }
    if (!entry.sentParts.empty()) {
      Json parts = Json::object();
      for (const auto& [number, digest] : entry.sentParts) parts[std::to_string(number)] = digest;
      j["sentParts"] = std::move(parts);
    }
    if (entry.remoteKey) j["remoteKey"] = *entry.remoteKey;
    if (entry.vouch) j["vouch"] = *entry.vouch;
    all[key] = std::move(j);
  }
  return JsonWriter::compact(all);
}

std::map<std::string, ResumeEntry> ResumeStore::decode(std::string_view text) {
  Json all;
  try {
    all = JsonRead::parse(text);
  } catch (const Json::exception& e) {
    // The parser's own range errors (a number too large for a double).
    throw JsonDecodeError(std::string("the resume states are not valid JSON (") + e.what() + ")");
  }
  JsonRead::object(all, "the resume states");
  std::map<std::string, ResumeEntry> entries;
  for (const auto& [key, value] : all.items()) {
    // A state that does not decode throws and rejects the whole text, while a bad source, digest
    // or text member is merely dropped from its entry. The initialisers follow the order of
    // ResumeEntry's members.
    ResumeEntry entry{fromJson<ResumeState>(value), decodeSource(value), decodeSentParts(value),
                      optionalText(value, "remoteKey"), optionalText(value, "vouch")};
    // A complete state is of no further use and is never passed on.
    if (!entry.state.complete) entries.emplace(key, std::move(entry));
  }
  return entries;
}

}  // namespace tessaly
