#include "run/ManifestFromArchive.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/SqliteStatement.h"
#include "common/CountedWords.h"

namespace tessaly::ManifestFromArchive {
namespace {

constexpr const char* kPointedAt = "WHERE content_hash IS NOT NULL AND content_hash != ''";

std::string_view textOf(const SqliteStatement& s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), column));
  return text == nullptr ? std::string_view() : std::string_view(text, sqlite3_column_bytes(s.get(), column));
}

// How the manifest differs from the rows: the hashes the rows point at that
// it does not list, and the attachments whose row points at an object it
// lists but that it lists elsewhere or not at all (a run stopped before the
// manifest's rename, whose new copy held the bytes of an object stored
// before), each with the other entries that name it. None when the rows
// cannot be read. Nothing is copied for an attachment listed as its row is.
struct Differences {
  std::set<std::string> lacking;
  struct Misfiled {
    std::string guid;
    std::string hash;
    std::vector<std::string> elsewhere;
  };
  std::vector<Misfiled> misfiled;
};

std::optional<Differences> differences(VorpStore& store, const AttachmentStore::Manifest& manifest) {
  std::vector<std::string_view> listed;
  listed.reserve(manifest.entries.size());
  std::unordered_map<std::string_view, std::vector<std::string_view>> listedUnder;
  for (const auto& [hash, entry] : manifest.entries) {
    listed.push_back(hash);  // ascending, as the map keeps them
    for (const std::string& guid : entry.referencedBy) listedUnder[guid].push_back(hash);
  }
  SqliteStatement rows(store.db(), std::string("SELECT guid, content_hash FROM attachment ") + kPointedAt + ";");
  if (!rows.ok()) return std::nullopt;
  Differences out;
  int rc = SQLITE_ROW;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const std::string_view guid = textOf(rows, 0);
    const std::string_view hash = textOf(rows, 1);
    if (!std::binary_search(listed.begin(), listed.end(), hash)) {
      out.lacking.emplace(hash);
      continue;
    }
    const auto under = listedUnder.find(guid);
    if (under != listedUnder.end() && under->second.size() == 1 && under->second.front() == hash) continue;
    Differences::Misfiled m{std::string(guid), std::string(hash), {}};
    if (under != listedUnder.end())
      for (const std::string_view other : under->second)
        if (other != hash) m.elsewhere.emplace_back(other);
    out.misfiled.push_back(std::move(m));
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

// Lists `guid` under the entry of `hash`, which the manifest holds, and
// takes it out of every other entry among `listedIn`.
void listOnlyUnder(AttachmentStore::Manifest& manifest, const std::string& guid, const std::string& hash,
                   const std::vector<std::string>& listedIn) {
  for (const std::string& other : listedIn)
    if (other != hash) std::erase(manifest.entries.at(other).referencedBy, guid);
  std::vector<std::string>& referencedBy = manifest.entries.at(hash).referencedBy;
  if (std::find(referencedBy.begin(), referencedBy.end(), guid) == referencedBy.end()) referencedBy.push_back(guid);
}

}  // namespace

std::vector<Lost> complete(VorpStore& store, const AttachmentStore& objects, const std::string& owner,
                           AttachmentStore::Manifest& manifest, bool startedAfresh,
                           std::vector<std::string>& problems) {
  std::vector<Lost> lost;
  const std::string failed = startedAfresh ? "the attachment manifest could not be rebuilt from the archive: "
                                           : "the attachment manifest could not be compared with the archive: ";
  std::set<std::string> wanted;
  if (!startedAfresh) {
    std::optional<Differences> found = differences(store, manifest);
    if (!found) {
      problems.push_back(failed + sqliteMessage(store.db()));
      return lost;
    }
    // Listed as its row is: under the object the row points at, and no
    // other (that object's file was checked when it was listed).
    for (const Differences::Misfiled& m : found->misfiled) listOnlyUnder(manifest, m.guid, m.hash, m.elsewhere);
    if (found->lacking.empty()) return lost;
    wanted = std::move(found->lacking);
  }

  // Which entries list each attachment now: one the row no longer points at
  // gives it up to the object entered for it.
  std::map<std::string, std::vector<std::string>> listedUnder;
  for (const auto& [hash, entry] : manifest.entries)
    for (const std::string& guid : entry.referencedBy) listedUnder[guid].push_back(hash);

  SqliteStatement rows(store.db(), std::string("SELECT guid, content_hash, original_filename, mime_type FROM "
                                               "attachment ") +
                                       kPointedAt + " ORDER BY rowid;");
  if (!rows.ok()) {
    problems.push_back(failed + sqliteMessage(store.db()));
    return lost;
  }
  std::set<std::string> unusable;
  int64_t attachmentsFound = 0;
  int64_t attachmentsLost = 0;
  int rc = SQLITE_ROW;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const std::string hash = rows.columnText(1);
    if (!startedAfresh && wanted.count(hash) == 0) continue;
    const std::string guid = rows.columnText(0);
    if (unusable.count(hash) != 0 ||
        !objects.adoptObject(hash, guid, rows.columnOptionalText(2), rows.columnOptionalText(3), owner, manifest)) {
      unusable.insert(hash);
      ++attachmentsLost;
      lost.push_back({hash, guid, rows.columnOptionalText(2), rows.columnOptionalText(3)});
      continue;
    }
    ++attachmentsFound;
    if (const auto before = listedUnder.find(guid); before != listedUnder.end())
      for (const std::string& other : before->second)
        if (other != hash) std::erase(manifest.entries.at(other).referencedBy, guid);
  }
  if (rc != SQLITE_DONE) {
    problems.push_back(failed + sqliteMessage(store.db()));
    return {};
  }
  if (startedAfresh && (attachmentsFound != 0 || attachmentsLost != 0))
    problems.push_back("the attachment manifest was rebuilt from the archive's records: " +
                       CountedWords::of(static_cast<int64_t>(manifest.entries.size()), " object", " objects") + " for " +
                       CountedWords::of(attachmentsFound, " attachment", " attachments") + " found and checked again, " +
                       CountedWords::of(attachmentsLost, " attachment whose object is", " attachments whose object is") +
                       " missing or damaged");
  // Otherwise entered without a word: what a stopped run left unsaved.
  // Objects the rows point at that are gone or damaged are said by the
  // repair after the copy, once it is known whether a source still holds
  // their bytes.
  return lost;
}

void enterLost(const std::vector<Lost>& lost, const std::string& owner, AttachmentStore::Manifest& manifest) {
  if (lost.empty()) return;
  // Which entries list each lost attachment: the row points at the lost
  // object, so any other entry no longer holds its file.
  std::map<std::string, std::vector<std::string>> listedUnder;
  for (const Lost& l : lost) listedUnder[l.guid];
  for (const auto& [hash, entry] : manifest.entries)
    for (const std::string& guid : entry.referencedBy)
      if (const auto lostOne = listedUnder.find(guid); lostOne != listedUnder.end()) lostOne->second.push_back(hash);
  for (const Lost& l : lost) {
    if (manifest.entries.count(l.hash) == 0) {
      AttachmentStore::Entry e;
      e.hash = l.hash;
      e.originalFilename = l.originalFilename;
      e.mimeType = l.mimeType;
      e.owner = owner;
      e.storedAt = TimePoint::now();
      manifest.entries.emplace(l.hash, std::move(e));
    }
    listOnlyUnder(manifest, l.guid, l.hash, listedUnder.at(l.guid));
  }
}

}  // namespace tessaly::ManifestFromArchive
