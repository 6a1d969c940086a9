/*
 * Converts between C++ values and the SQLite columns that hold them, and looks up whether a table
 * or column exists. Times and source lists each have a writer and a matching reader, and readHit
 * builds a search hit from those readers. The schema lookups throw through failure when a
 * statement cannot be prepared or stepped.
 */
#include "store/VorpStoreRows.h"

#include <algorithm>

namespace tessaly::VorpStoreRows {

int64_t seconds(TimePoint t) {
  return static_cast<int64_t>(t.secondsSince1970);
}

void bindTime(SqliteStatement& s, int index, const std::optional<TimePoint>& t) {
  if (t)
    s.bind(index, seconds(*t));
  else
    s.bindNull(index);
}

std::optional<TimePoint> columnTime(const SqliteStatement& s, int column) {
  // Fractions are lost in storage: 12.9 is bound as 12 and comes back as 12.0.
  if (s.isNull(column)) return std::nullopt;
  return TimePoint::fromSeconds(static_cast<double>(s.columnInt64(column)));
}

std::string joinSourceList(std::vector<std::string> ids) {
  // An empty id names no source; kept, it would leave an empty element.
  std::erase_if(ids, [](const std::string& id) { return id.empty(); });
  // Sorting makes the text independent of input order: {"b", "", "a"} gives "a,b". Duplicates
  // stay.
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += ids[i];
  }
  return out;
}

std::vector<std::string> splitSourceList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // For "a,,b" start moves through 0, 2, 3 and 5, giving "a" and "b"; empty text gives an empty
  // list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

VorpStore::SearchHit readHit(const SqliteStatement& s) {
  VorpStore::SearchHit hit;
  hit.guid = s.columnText(0);
  hit.owner = s.columnText(1);
  hit.text = s.columnOptionalText(2);
  hit.date = columnTime(s, 3);
  hit.handle = s.columnOptionalText(4);
  hit.chatDisplayName = s.columnOptionalText(5);
  hit.seenIn = splitSourceList(s.columnText(6));
  hit.isFromMe = s.columnInt64(7) == 1;
  hit.chatIdentifier = s.columnOptionalText(8);
  return hit;
}

VorpError failure(std::string_view prefix, sqlite3* db) {
  // Call this before anything else uses the connection, which may replace its message.
  return VorpError::sqlite(std::string(prefix) + sqliteMessage(db));
}

bool hasTable(sqlite3* db, std::string_view table) {
  SqliteStatement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;");
  if (!s.ok()) throw failure("table lookup prepare: ", db);
  s.bind(1, table);
  const int rc = s.step();
  if (stepFailed(rc)) throw failure("table lookup step: ", db);
  return rc == SQLITE_ROW;
}

bool hasColumn(sqlite3* db, std::string_view table, std::string_view column) {
  SqliteStatement s(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?;");
  if (!s.ok()) throw failure("column lookup prepare: ", db);
  s.bind(1, table);
  s.bind(2, column);
  const int rc = s.step();
  if (stepFailed(rc)) throw failure("column lookup step: ", db);
  return rc == SQLITE_ROW;
}

}  // namespace tessaly::VorpStoreRows
