#include "ingest/KeptOutMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "ingest/SourceGuidReader.h"
#include "records/AppleDate.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::KeptOutMessages {
namespace {

// The handle and chat name of each message, then its guid and raw date,
// joined as the archiving read joins them (ChatDBReader): the sender's
// handle row, and of the chats the message is linked to the one with the
// smallest ROWID. `from` names the message table as the caller wants it
// searched; `where`, the rows.
std::string decidingFieldsStatement(ReadOnlyDatabase& db, const std::string& from, const std::string& where) {
  const std::set<std::string> message = db.columns("message");
  const bool handle = db.tableExists("handle") && message.count("handle_id") != 0;
  const bool chat = db.tableExists("chat_message_join") && db.tableExists("chat");
  const bool named = chat && db.columns("chat").count("display_name") != 0;
  std::string sql = std::string("SELECT ") + (handle ? "h.id" : "NULL") + ", " + (named ? "c.display_name" : "NULL") +
                    ", m.guid, " + (message.count("date") != 0 ? "m.date" : "NULL") + " FROM " + from;
  if (handle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (chat)
    sql += " LEFT JOIN chat c ON c.ROWID = (SELECT MIN(chat_id) FROM chat_message_join WHERE message_id = m.ROWID)";
  return sql + " WHERE " + where;
}

}  // namespace

std::map<std::string, bool> between(const Source& source, const FilterSet& filters, TimePoint from,
                                    TimePoint before) {
  std::map<std::string, bool> held;
  if (!(from < before)) return held;
  // A database dates its messages in seconds or in nanoseconds (a raw value
  // below 10^12 counts seconds): the window in either unit, a second wider,
  // and each row then judged by its own time. The table itself is searched,
  // not an index, which a damaged database can lack rows in.
  constexpr int64_t kNanoseconds = 1000000000;
  constexpr int64_t kLatestSecond = std::numeric_limits<int64_t>::max() / kNanoseconds;
  const auto second = [&](double t, double by) {
    return static_cast<int64_t>(std::clamp(t - appleEpochOffset + by, double(-kLatestSecond), double(kLatestSecond)));
  };
  const int64_t first = second(std::floor(from.secondsSince1970), -1);
  const int64_t last = second(std::ceil(before.secondsSince1970), 1);
  const std::string where = "(m.date BETWEEN " + std::to_string(first) + " AND " + std::to_string(last) +
                            ") OR (m.date BETWEEN " + std::to_string(first * kNanoseconds) + " AND " +
                            std::to_string(last * kNanoseconds) + ")";
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    const std::set<std::string> columns = db.columns("message");
    if (columns.count("guid") == 0 || columns.count("date") == 0) return;
    db.query(decidingFieldsStatement(db, "message m NOT INDEXED", where), {}, [&](const ReadOnlyDatabase::Row& row) {
      const std::optional<std::string> guid = row.string(2);
      const std::optional<int64_t> raw = row.int64(3);
      const std::optional<TimePoint> at = raw ? appleDate(*raw) : std::nullopt;
      if (!guid || !at || *at < from || !(*at < before)) return;
      // A guid the source lists twice is archived when either row passes.
      const bool keptOut = !filters.decide(row.string(0), row.string(1), source.id).archived;
      const auto [it, added] = held.emplace(*guid, keptOut);
      if (!added) it->second = it->second && keptOut;
    });
  });
  return held;
}

Redecided redecide(const Source& source, const FilterSet& filters, const std::vector<std::string>& guids) {
  Redecided out;
  if (guids.empty()) return out;
  const bool read = SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    if (db.columns("message").count("guid") == 0) return;
    const std::string sql = decidingFieldsStatement(db, "message m", "m.guid = ?");
    for (const std::string& guid : guids) {
      bool held = false;
      bool archived = false;
      // A guid the source lists twice is archived when either row passes,
      // as the archiving read merges it.
      db.lookUp(sql, guid, [&](const ReadOnlyDatabase::Row& row) {
        held = true;
        archived = archived || filters.decide(row.string(0), row.string(1), source.id).archived;
      });
      if (held) (archived ? out.nowArchived : out.stillKeptOut).push_back(guid);
    }
  });
  if (!read) out.stillKeptOut = guids;
  return out;
}

}  // namespace tessaly::KeptOutMessages
