// The analytical reads of the archive store: counts, active days, covered
// range, source presence and the manifest walk.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/UnicodeText.h"
#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

using VorpStoreRows::failure;
using VorpStoreRows::stepFailed;

// First column of the first row; 0 when the statement cannot be prepared or
// gives no row. These counts never fail.
int64_t scalarCount(sqlite3* db, const char* sql, const std::string* argument) {
  SqliteStatement s(db, sql);
  if (!s.ok()) return 0;
  if (argument != nullptr) s.bind(1, std::string_view(*argument));
  if (s.step() != SQLITE_ROW) return 0;
  return s.columnInt64(0);
}

// Whether a source is a whole element of `seen_in` is tested with instr:
// LIKE would ignore case and read "_" and "%" in an id as wildcards, which
// would miscount presence and so deletion verdicts.
constexpr const char* messagePresenceSQL = R"(SELECT
  COUNT(*),
  SUM(CASE WHEN seen_in NOT LIKE '%,%' THEN 1 ELSE 0 END)
FROM message
WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0;)";

constexpr const char* attachmentPresenceSQL = R"(SELECT
  COUNT(*),
  SUM(CASE WHEN seen_in NOT LIKE '%,%' THEN 1 ELSE 0 END)
FROM attachment
WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0;)";

// Zero counts when the statement cannot be prepared. A failing step is
// reported: deletion verdicts rest on these numbers, and zeros read from a
// damaged or busy database would look like an empty archive.
VorpStore::SourcePresence readPresence(sqlite3* db, const char* sql, const std::string& sourceID,
                                       std::string_view stepPrefix) {
  VorpStore::SourcePresence presence;
  SqliteStatement s(db, sql);
  if (!s.ok()) return presence;
  s.bind(1, std::string_view(sourceID));
  const int rc = s.step();
  if (rc == SQLITE_ROW) {
    presence.present = s.columnInt64(0);
    presence.uniqueToSource = s.columnInt64(1);
  } else if (stepFailed(rc)) {
    throw failure(stepPrefix, db);
  }
  return presence;
}

}  // namespace

bool VorpStore::holdsOnlyOwner(const std::string& owner) {
  SqliteStatement s(db(), "SELECT (SELECT min(owner) FROM message), (SELECT max(owner) FROM message);");
  if (!s.ok() || s.step() != SQLITE_ROW) return false;  // the caller's own statement then reports
  return s.isNull(0) || (s.columnText(0) == owner && s.columnText(1) == owner);
}

std::optional<std::string> VorpStore::otherOwnerThan(const std::string& owner) {
  // An archive holds one owner: two short searches say so, and only a store
  // that holds more is walked for its owners.
  if (holdsOnlyOwner(owner)) return std::nullopt;
  const std::string key = UnicodeText::nfc(owner);
  for (const std::string& other : owners())
    if (UnicodeText::nfc(other) != key) return other;
  return std::nullopt;
}

int64_t VorpStore::messageCount(const std::string& owner) {
  // A store of one owner is counted whole, which SQLite answers from the
  // pages' own counts instead of walking the owner index.
  if (holdsOnlyOwner(owner)) return messageCount();
  return scalarCount(db(), "SELECT COUNT(*) FROM message WHERE owner=?;", &owner);
}

int64_t VorpStore::messageCount() {
  return scalarCount(db(), "SELECT COUNT(*) FROM message;", nullptr);
}

int64_t VorpStore::corroboratedCount() {
  return scalarCount(db(), "SELECT COUNT(*) FROM message WHERE seen_in LIKE '%,%';", nullptr);
}

int64_t VorpStore::attachmentCount(const std::string& owner) {
  return scalarCount(db(), "SELECT COUNT(*) FROM attachment WHERE owner=?;", &owner);
}

std::vector<VorpStore::ActiveDay> VorpStore::activeDays(const std::string& owner) {
  // SQLite computes each message's day; the days are counted here. Grouped
  // in SQL, a million messages went through a temporary sort tree that cost
  // twice the scan itself; the groups and their order are the same.
  // A store of one owner (as an archive is) is walked along the date index,
  // a fraction of the owner's conversation index, and gives its days in
  // order, so most rows only add to the day before.
  std::vector<ActiveDay> out;
  const bool onlyOwner = holdsOnlyOwner(owner);
  SqliteStatement s(db(), onlyOwner ? "SELECT CAST(date / 86400 AS INTEGER) * 86400 AS day\n"
                                      "FROM message\n"
                                      "WHERE date IS NOT NULL AND date > 0;"
                                    : "SELECT CAST(date / 86400 AS INTEGER) * 86400 AS day\n"
                                      "FROM message\n"
                                      "WHERE owner = ? AND date IS NOT NULL AND date > 0;");
  if (!s.ok()) return out;
  if (!onlyOwner) s.bind(1, std::string_view(owner));
  std::map<int64_t, int64_t> counts;
  std::optional<int64_t> day;
  int64_t dayCount = 0;
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) {
    const int64_t next = s.columnInt64(0);
    if (next == day) {
      ++dayCount;
      continue;
    }
    if (day) counts[*day] += dayCount;
    day = next;
    dayCount = 1;
  }
  if (rc != SQLITE_DONE) return out;
  if (day) counts[*day] += dayCount;
  out.reserve(counts.size());
  for (const auto& [day, count] : counts)
    out.push_back(ActiveDay{TimePoint::fromSeconds(static_cast<double>(day)), count});
  return out;
}

std::optional<DateRange> VorpStore::coveredRange(const std::string& owner) {
  SqliteStatement s(db(), "SELECT MIN(date), MAX(date) FROM message WHERE owner=? AND date IS NOT NULL;");
  if (!s.ok()) return std::nullopt;
  s.bind(1, std::string_view(owner));
  if (s.step() != SQLITE_ROW || s.isNull(0)) return std::nullopt;
  return DateRange{TimePoint::fromSeconds(static_cast<double>(s.columnInt64(0))),
                   TimePoint::fromSeconds(static_cast<double>(s.columnInt64(1)))};
}

VorpStore::SourcePresence VorpStore::presence(const std::string& sourceID) {
  return readPresence(db(), messagePresenceSQL, sourceID, "presence step: ");
}

VorpStore::SourcePresence VorpStore::attachmentPresence(const std::string& sourceID) {
  return readPresence(db(), attachmentPresenceSQL, sourceID, "attachmentPresence step: ");
}

std::vector<VorpStore::AttachmentHash> VorpStore::attachmentHashes(const std::string& sourceID) {
  std::vector<AttachmentHash> out;
  // An archive an earlier build made and that is opened without its
  // upgrade lacks the column: its rows say nothing of a file.
  const std::string had = VorpStoreRows::hasColumn(db(), "attachment", "had_source_file") ? "had_source_file" : "NULL";
  SqliteStatement s(db(),
                    "SELECT guid, content_hash, " + had + " FROM attachment\n"
                    "WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0;");
  if (!s.ok()) return out;
  s.bind(1, std::string_view(sourceID));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (s.isNull(0)) continue;
    std::optional<bool> hadFile;
    if (const std::optional<int64_t> v = s.columnOptionalInt64(2)) hadFile = *v != 0;
    out.push_back(AttachmentHash{s.columnText(0), s.columnOptionalText(1), hadFile});
  }
  // Hash-verified counts in deletion verdicts come from this list.
  if (stepFailed(rc)) throw failure("attachmentHashes step: ", db());
  return out;
}

std::vector<std::string> VorpStore::attachmentObjectHashes() {
  std::vector<std::string> out;
  SqliteStatement s(db(),
                    "SELECT DISTINCT content_hash FROM attachment\n"
                    "WHERE content_hash IS NOT NULL AND content_hash != '';");
  if (!s.ok()) throw failure("attachmentObjectHashes prepare: ", db());
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.columnText(0));
  if (rc != SQLITE_DONE) throw failure("attachmentObjectHashes step: ", db());
  // Sorted here, as texts: SQLite would put a value stored as a number or a
  // blob apart from the texts, and the order is the one the attachment
  // store's check merges with its manifest.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void VorpStore::forEachMessageInManifestOrder(const std::string& owner,
                                              const std::function<void(const ManifestRow&)>& row) {
  SqliteStatement s(db(),
                    "SELECT guid, owner, raw_date, is_from_me, handle, chat_identifier, text\n"
                    "FROM message\n"
                    "WHERE owner = ?\n"
                    "ORDER BY guid ASC;");
  if (!s.ok()) throw failure("manifest scan prepare: ", db());
  s.bind(1, std::string_view(owner));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    ManifestRow r;
    r.guid = s.columnText(0);
    r.owner = s.columnText(1);
    r.rawDate = s.columnInt64(2);
    r.isFromMe = s.columnInt64(3) == 1;
    r.handle = s.columnOptionalText(4);
    r.chatIdentifier = s.columnOptionalText(5);
    r.text = s.columnOptionalText(6);
    row(r);
  }
  if (rc != SQLITE_DONE) throw failure("manifest scan step: ", db());
}

std::vector<SourceContent> VorpStore::sourceContents() {
  SqliteStatement s(db(), "SELECT owner, seen_in FROM message WHERE seen_in IS NOT NULL AND seen_in != '';");
  if (!s.ok()) throw failure("sourceContents prepare: ", db());
  std::map<std::string, SourceContent> bySource;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const std::string owner = s.columnText(0);
    const std::vector<std::string> ids = VorpStoreRows::splitSourceList(s.columnText(1));
    for (const std::string& id : ids) {
      SourceContent& c = bySource[id];
      c.sourceID = id;
      c.owner = owner;
      ++c.messages;
      if (ids.size() == 1) ++c.uniqueToSource;
    }
  }
  if (rc != SQLITE_DONE) throw failure("sourceContents step: ", db());
  std::vector<SourceContent> out;
  out.reserve(bySource.size());
  for (auto& [id, content] : bySource) out.push_back(std::move(content));
  return out;
}

std::vector<SourceOverlap> VorpStore::sourceOverlaps() {
  SqliteStatement s(db(), "SELECT seen_in FROM message WHERE seen_in LIKE '%,%';");
  if (!s.ok()) throw failure("sourceOverlaps prepare: ", db());
  std::map<std::pair<std::string, std::string>, int64_t> shared;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const std::vector<std::string> split = VorpStoreRows::splitSourceList(s.columnText(0));
    const std::set<std::string> distinct(split.begin(), split.end());
    for (auto i = distinct.begin(); i != distinct.end(); ++i)
      for (auto j = std::next(i); j != distinct.end(); ++j) ++shared[{*i, *j}];
  }
  if (rc != SQLITE_DONE) throw failure("sourceOverlaps step: ", db());
  std::vector<SourceOverlap> out;
  out.reserve(shared.size());
  for (const auto& [pair, count] : shared) out.push_back({pair.first, pair.second, count});
  return out;
}

}  // namespace tessaly
