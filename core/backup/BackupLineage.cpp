/*
 * Keeps JSON lists of heads, each with the time of the last one, in the archive's archive_info
 * table. Reading goes through a read-only database and one decoder, and gives an empty record when
 * nothing usable is found; record opens its own writable connection and rewrites the whole value
 * in one transaction. The key text ties both sides together, as storedUnder finds the records
 * again by its beginning and end.
 */
#include "backup/BackupLineage.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/Json.h"
#include "common/JsonWriter.h"
#include "common/SqliteLibrary.h"
#include "common/SqliteStatement.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
namespace {

BackupLineage decoded(const std::string& text) {
  BackupLineage lineage;
  try {
    const Json j = Json::parse(text);
    JsonRead::object(j, "a backup lineage");
    // An entry that is not a string is skipped, while the others still count.
    for (const Json& head : JsonRead::array(j, "heads"))
      if (head.is_string()) lineage.heads.push_back(head.get<std::string>());
    lineage.storedAt = JsonRead::optionalDate(j, "storedAt", DateForm::iso8601);
  } catch (const std::exception&) {
    // A record this build cannot read proves nothing: the folder is taken
    // to have stored nothing there, so whatever lies there is kept.
    return {};
  }
  return lineage;
}

}  // namespace

std::optional<std::string> BackupLineage::last() const {
  if (heads.empty()) return std::nullopt;
  return heads.back();
}

bool BackupLineage::stored(const std::string& head) const {
  return std::find(heads.begin(), heads.end(), head) != heads.end();
}

// For "d1" and "a.db" this gives "stored_copies d1 a.db". storedUnder matches that prefix and
// ending, so a change of shape here must be made there too.
std::string BackupLineage::key(const std::string& destinationID, const std::string& remoteKey) {
  return "stored_copies " + destinationID + " " + remoteKey;
}

BackupLineage BackupLineage::read(const std::string& database, const std::string& key) {
  try {
    ReadOnlyDatabase file(database, ReadOnlyDatabase::OpenMode::privateCopy);
    if (!file.tableExists("archive_info")) return {};
    const auto text = file.scalarString("SELECT value FROM archive_info WHERE key = ?;", {key});
    return text ? decoded(*text) : BackupLineage{};
  } catch (const VorpError&) {
    return {};
  }
}

BackupLineage BackupLineage::storedUnder(const std::string& database, const std::string& remoteKey) {
  BackupLineage all;
  std::vector<BackupLineage> found;
  try {
    ReadOnlyDatabase file(database, ReadOnlyDatabase::OpenMode::privateCopy);
    if (!file.tableExists("archive_info")) return {};
    // Compared here, not with LIKE: a name's characters are never patterns.
    const std::string prefix = "stored_copies ";
    const std::string suffix = remoteKey.empty() ? std::string() : " " + remoteKey;
    file.query("SELECT key, value FROM archive_info;", {}, [&](const ReadOnlyDatabase::Row& row) {
      const std::optional<std::string> key = row.string(0);
      const std::optional<std::string> value = row.string(1);
      // The size test keeps prefix and suffix from sharing one space: for "a.db" they need 14 + 5
      // = 19 characters, so "stored_copies a.db" with 18 is refused. An empty remoteKey gives an
      // empty suffix, which fits whatever follows the prefix.
      if (!key || !value || key->rfind(prefix, 0) != 0 || key->size() < prefix.size() + suffix.size() ||
          key->compare(key->size() - suffix.size(), suffix.size(), suffix) != 0)
        return;
      found.push_back(decoded(*value));
    });
  } catch (const VorpError&) {
    return {};
  }
  // The destination stored at last comes last, so that its last head is
  // the copy this folder stored last under the name anywhere.
  std::stable_sort(found.begin(), found.end(), [](const BackupLineage& a, const BackupLineage& b) {
    // A record without a date counts as time 0 and so sorts before those dated after 1970; equal
    // times keep the order of the rows.
    return a.storedAt.value_or(TimePoint{0}).secondsSince1970 < b.storedAt.value_or(TimePoint{0}).secondsSince1970;
  });
  for (const BackupLineage& one : found) all.heads.insert(all.heads.end(), one.heads.begin(), one.heads.end());
  if (!found.empty()) all.storedAt = found.back().storedAt;
  return all;
}

void BackupLineage::record(const std::string& database, const std::string& key, const std::string& head,
                           TimePoint at) {
  SqliteLibrary::prepare();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) throw VorpError::sqlite("record the stored copy in " + database + ": " + sqliteMessage(raw));
  // A run writing the archive holds its lock for one batch at a time.
  sqlite3_busy_timeout(db.get(), 30000);
  const auto fail = [&](const char* step) {
    return VorpError::sqlite("record the stored copy " + std::string(step) + ": " + sqliteMessage(db.get()));
  };
  // The write lock is taken before the old value is read; otherwise two runs could read the same
  // list and the later write would drop the other's head.
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) throw fail("begin");
  // Undoes the transaction when a step below throws. The error message is already built by then,
  // so the rollback cannot change it.
  struct Rollback {
    sqlite3* db;
    bool done = false;
    ~Rollback() {
      if (!done) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
  } rollback{db.get()};
  BackupLineage lineage;
  {
    SqliteStatement s(db.get(), "SELECT value FROM archive_info WHERE key = ?;");
    if (!s.ok()) throw fail("prepare");
    s.bind(1, std::string_view(key));
    if (s.step() == SQLITE_ROW) lineage = decoded(s.columnText(0));
  }
  // An empty lineage has no last head and so differs from any head. Storing the same head twice in
  // a row keeps one entry; with 64 kept, a new one makes 65 and the oldest is erased.
  if (lineage.last() != head) lineage.heads.push_back(head);
  if (lineage.heads.size() > maxHeads)
    lineage.heads.erase(lineage.heads.begin(), lineage.heads.end() - static_cast<std::ptrdiff_t>(maxHeads));
  Json j = Json::object();
  j["heads"] = lineage.heads;
  JsonWrite::optionalDate(j, "storedAt", std::optional<TimePoint>(at), DateForm::iso8601);
  {
    SqliteStatement s(db.get(), "INSERT OR REPLACE INTO archive_info (key, value) VALUES (?, ?);");
    if (!s.ok()) throw fail("prepare");
    s.bind(1, std::string_view(key));
    const std::string text = JsonWriter::compact(j);
    s.bind(2, std::string_view(text));
    if (s.step() != SQLITE_DONE) throw fail("step");
  }
  if (sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) throw fail("commit");
  rollback.done = true;
}

}  // namespace tessaly
