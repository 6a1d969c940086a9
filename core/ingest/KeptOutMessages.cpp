#include "ingest/KeptOutMessages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "common/Digest.h"
#include "ingest/ChatLookup.h"
#include "ingest/SourceGuidReader.h"
#include "records/AppleDate.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::KeptOutMessages {
namespace {

std::atomic<int64_t> gLookUpsMade{0};

// Whether the source names its chats: without that every row's chat name is
// absent and no chat needs looking up.
bool namesChats(ReadOnlyDatabase& db) {
  return db.tableExists("chat_message_join") && db.tableExists("chat") && db.columns("chat").count("display_name") != 0;
}

// The index of the links on their message column, where a check found it
// holding every link (`checkedWhole`): a message's chat is then one short
// search along it. Absent otherwise.
std::optional<std::string> vouchedLinkIndex(ReadOnlyDatabase& db, bool checkedWhole) {
  if (!checkedWhole || !namesChats(db)) return std::nullopt;
  return db.indexLeadingWith("chat_message_join", "message_id");
}

// The handle of each message, its guid, raw date and ROWID, and with
// `joinChat` its chat's name, joined as the archiving read joins them
// (ChatDBReader): the sender's handle row, and of the chats the message is
// linked to the one with the smallest ROWID, searched along `linkIndex` when
// given. `from` names the message table as the caller wants it searched;
// `where`, the rows.
std::string decidingFieldsStatement(ReadOnlyDatabase& db, const std::string& from, const std::string& where,
                                    bool joinChat, const std::optional<std::string>& linkIndex = std::nullopt) {
  const std::set<std::string> message = db.columns("message");
  const bool handle = db.tableExists("handle") && message.count("handle_id") != 0;
  const bool chat = joinChat && namesChats(db);
  std::string sql = std::string("SELECT ") + (handle ? "h.id" : "NULL") + ", " + (chat ? "c.display_name" : "NULL") +
                    ", m.guid, " + (message.count("date") != 0 ? "m.date" : "NULL") + ", m.ROWID FROM " + from;
  if (handle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (chat)
    sql += " LEFT JOIN chat c ON c.ROWID = (SELECT MIN(chat_id) FROM chat_message_join" +
           (linkIndex ? " INDEXED BY " + ReadOnlyDatabase::quotedName(*linkIndex) : std::string()) +
           " WHERE message_id = m.ROWID)";
  return sql + " WHERE " + where;
}

// A row of that statement, kept until its chat's name is known.
struct Fields {
  std::optional<std::string> handle;
  std::optional<std::string> chatName;
  std::string guid;
  int64_t rowID = 0;
  size_t asked = 0;  // of a lookup by guid: the place of the guid asked for
};

Fields fieldsOf(const ReadOnlyDatabase::Row& row, std::string guid, size_t asked = 0) {
  return Fields{row.string(0), row.string(1), std::move(guid), row.int64(4).value_or(0), asked};
}

// Reads the rows with `read` (given whether to join each row's chat) and
// gives each its chat's name. Along an index of the links that a check
// vouched for (`linksIndexed`), the rows are read with their chats joined.
// Otherwise the chat subquery could scan every link of the source once per
// row (where the join table has no index on its message column) or lean on
// an index that lacks links, so the links are read once into a lookup
// instead; only when that cannot stand for the join exactly are the rows
// read again with it joined.
template <typename Read>
std::vector<Fields> readWithChatNames(ReadOnlyDatabase& db, const Read& read, bool linksIndexed) {
  if (linksIndexed) return read(true);
  std::vector<Fields> rows = read(false);
  if (rows.empty() || !namesChats(db)) return rows;
  ChatLookup chats;
  if (!chats.load(db)) return read(true);
  for (Fields& row : rows) {
    const ChatLookup::Chat* chat = chats.find(row.rowID);
    row.chatName = chat != nullptr ? chat->displayName : std::nullopt;
  }
  return rows;
}

}  // namespace

std::map<std::string, bool> between(const Source& source, const FilterSet& filters, TimePoint from,
                                    TimePoint before) {
  return within(source, filters, {Window{from, before}}).front();
}

std::vector<std::map<std::string, bool>> within(const Source& source, const FilterSet& filters,
                                                const std::vector<Window>& windows) {
  std::vector<std::map<std::string, bool>> held(windows.size());
  // A database dates its messages in seconds or in nanoseconds (a raw value
  // below 10^12 counts seconds): each window in either unit, a second wider,
  // and each row then judged by its own time. The windows are quiet stretches
  // of a history that may run for years: in files a check found holding
  // every row in their date index (Messages keeps one), they are searched
  // along it, a short search each, which costs what the windows hold rather
  // than what the history holds. Otherwise the table itself is searched,
  // once for every window: an index can lack a row while every page passes
  // the quick check.
  constexpr int64_t kNanoseconds = 1000000000;
  constexpr int64_t kLatestSecond = std::numeric_limits<int64_t>::max() / kNanoseconds;
  const auto second = [&](double t, double by) {
    return static_cast<int64_t>(std::clamp(t - appleEpochOffset + by, double(-kLatestSecond), double(kLatestSecond)));
  };
  std::vector<std::pair<int64_t, int64_t>> raw;  // inclusive
  for (const Window& w : windows) {
    if (!(w.from < w.before)) continue;
    const int64_t first = second(std::floor(w.from.secondsSince1970), -1);
    const int64_t last = second(std::ceil(w.before.secondsSince1970), 1);
    raw.emplace_back(first, last);
    raw.emplace_back(first * kNanoseconds, last * kNanoseconds);
  }
  if (raw.empty()) return held;
  std::sort(raw.begin(), raw.end());
  std::vector<std::pair<int64_t, int64_t>> spans{raw.front()};
  for (const auto& r : raw) {
    if (r.first <= spans.back().second)
      spans.back().second = std::max(spans.back().second, r.second);
    else
      spans.push_back(r);
  }
  // Whether a row's raw date lies in a span, as a search over the sorted
  // spans: a few comparisons a row, however many windows there are.
  const auto inSpans = [&](const auto& self, size_t low, size_t high) -> std::string {
    if (high - low == 1)
      return "m.date BETWEEN " + std::to_string(spans[low].first) + " AND " + std::to_string(spans[low].second);
    const size_t middle = low + (high - low) / 2;
    return "CASE WHEN m.date < " + std::to_string(spans[middle].first) + " THEN (" + self(self, low, middle) +
           ") ELSE (" + self(self, middle, high) + ") END";
  };
  SourceGuidReader::withCheckedMessagesDatabase(source, [&](ReadOnlyDatabase& db, bool checkedWhole) {
    const std::set<std::string> columns = db.columns("message");
    if (columns.count("guid") == 0 || columns.count("date") == 0) return;
    using Searches = std::vector<std::pair<std::string, std::string>>;  // the table as named, the rows
    // A date stored as text (or a blob) sorts after every number, so no span
    // finds it; such rows are found apart, and each is judged by the time the
    // read gives it (the number it starts with).
    const std::string notNumbers = "m.date >= ''";
    const Searches throughTable{
        {"message m NOT INDEXED", "(" + inSpans(inSpans, 0, spans.size()) + ") OR " + notNumbers}};
    std::vector<size_t> windowOf;  // by row read
    const auto readAll = [&](const Searches& searches, const std::optional<std::string>& linkIndex) {
      const auto read = [&](bool joinChat) {
        std::vector<Fields> rows;
        windowOf.clear();
        for (const auto& [table, where] : searches)
          db.query(decidingFieldsStatement(db, table, where, joinChat, linkIndex), {},
                   [&](const ReadOnlyDatabase::Row& row) {
                     std::optional<std::string> guid = row.string(2);
                     const std::optional<int64_t> raw = row.int64(3);
                     const std::optional<TimePoint> at = raw ? appleDate(*raw) : std::nullopt;
                     if (!guid || !at) return;
                     for (size_t w = 0; w < windows.size(); ++w) {
                       if (*at < windows[w].from || !(*at < windows[w].before)) continue;
                       rows.push_back(fieldsOf(row, *guid));
                       windowOf.push_back(w);
                     }
                   });
        return rows;
      };
      return readWithChatNames(db, read, linkIndex.has_value());
    };
    std::vector<Fields> rows;
    const std::optional<std::string> index =
        checkedWhole ? db.indexLeadingWith("message", "date") : std::optional<std::string>();
    if (index) {
      const std::string along = "message m INDEXED BY " + ReadOnlyDatabase::quotedName(*index);
      Searches alongIndex{{along, notNumbers}};
      for (const auto& [first, last] : spans)
        alongIndex.emplace_back(along, "m.date BETWEEN " + std::to_string(first) + " AND " + std::to_string(last));
      try {
        rows = readAll(alongIndex, vouchedLinkIndex(db, checkedWhole));
      } catch (const VorpError&) {
        // An index SQLite will not search that way: the tables are searched.
        rows = readAll(throughTable, std::nullopt);
      }
    } else {
      rows = readAll(throughTable, std::nullopt);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const Fields& row = rows[i];
      // A guid the source lists twice is archived when either row passes.
      const bool keptOut = !filters.decide(row.handle, row.chatName, source.id).archived;
      const auto [it, added] = held[windowOf[i]].emplace(row.guid, keptOut);
      if (!added) it->second = it->second && keptOut;
    }
  });
  return held;
}

Redecided redecide(const Source& source, const FilterSet& filters, const std::vector<std::string>& guids) {
  Redecided out;
  if (guids.empty()) return out;
  const auto decide = [&](ReadOnlyDatabase& db, bool checkedWhole) {
    if (db.columns("message").count("guid") == 0) return;
    const auto lookUpAll = [&](const std::optional<std::string>& linkIndex) {
      const auto lookUp = [&](bool joinChat) {
        // A guid stored as a blob is the text the read gave it.
        const std::string sql =
            decidingFieldsStatement(db, "message m", "m.guid IN (?1, CAST(?1 AS BLOB))", joinChat, linkIndex);
        std::vector<Fields> rows;
        gLookUpsMade += static_cast<int64_t>(guids.size());
        for (size_t asked = 0; asked < guids.size(); ++asked)
          db.lookUp(sql, guids[asked], [&](const ReadOnlyDatabase::Row& row) {
            rows.push_back(fieldsOf(row, guids[asked], asked));
          });
        return rows;
      };
      return readWithChatNames(db, lookUp, linkIndex.has_value());
    };
    std::vector<Fields> rows;
    if (const std::optional<std::string> linkIndex = vouchedLinkIndex(db, checkedWhole)) {
      try {
        rows = lookUpAll(linkIndex);
      } catch (const VorpError&) {
        // An index SQLite will not search that way: the links are read.
        rows = lookUpAll(std::nullopt);
      }
    } else {
      rows = lookUpAll(std::nullopt);
    }
    // The rows come in the order of `guids`, each guid's rows together. A guid
    // the source lists twice is archived when either row passes, as the
    // archiving read merges it.
    for (size_t i = 0; i < rows.size();) {
      bool archived = false;
      size_t next = i;
      for (; next < rows.size() && rows[next].asked == rows[i].asked; ++next)
        archived = archived || filters.decide(rows[next].handle, rows[next].chatName, source.id).archived;
      (archived ? out.nowPassing : out.stillKeptOut).push_back(rows[i].guid);
      i = next;
    }
  };
  if (!SourceGuidReader::withCheckedMessagesDatabase(source, decide)) out.stillKeptOut = guids;
  return out;
}

int64_t lookUpsMade() {
  return gLookUpsMade.load();
}

std::optional<std::string> basis(const Source& source, const std::string& rules, int64_t upTo) {
  std::optional<std::string> out;
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    // Each value with its length before it, so that no two sequences of
    // values hash alike; NULL apart from every text. Gathered first and
    // hashed once.
    std::string values;
    const auto add = [&](const std::optional<std::string>& value) {
      if (!value) {
        values += "-:";
        return;
      }
      values += std::to_string(value->size());
      values += ':';
      values += *value;
    };
    add(rules);
    // A table's rows as one value, gathered by SQLite itself: each value
    // with its length in bytes before it, NULL apart from every text.
    const auto addRows = [&](const char* label, const std::string& table, const std::vector<std::string>& wanted,
                             const std::string& order) {
      add(std::string(label));
      if (!db.tableExists(table)) return;
      const std::set<std::string> columns = db.columns(table);
      std::string each;
      for (const std::string& column : wanted) {
        const std::string value = column == "ROWID" || columns.count(column) != 0 ? column : std::string("NULL");
        each += (each.empty() ? "" : " || ") + std::string("ifnull(length(CAST(") + value + " AS BLOB)) || ':' || " +
                value + ", '-:')";
      }
      db.query("SELECT group_concat(v, '') FROM (SELECT " + each + " AS v FROM " + table + " ORDER BY " + order + ")",
               {}, [&](const ReadOnlyDatabase::Row& row) { add(row.string(0)); });
    };
    addRows("chat", "chat", {"ROWID", "chat_identifier", "display_name"}, "ROWID");
    addRows("members", "chat_handle_join", {"chat_id", "handle_id"}, "chat_id, handle_id");
    addRows("handle", "handle", {"ROWID", "id"}, "ROWID");
    // The rows up to `upTo`: all of them counted (SQLite counts along its
    // smallest index) less those above, found along the table's key.
    const std::optional<int64_t> all = db.scalarInt("SELECT COUNT(*) FROM message");
    const std::optional<int64_t> above =
        db.scalarInt("SELECT COUNT(*) FROM message WHERE ROWID > " + std::to_string(upTo));
    add(std::string("rows"));
    add(std::to_string(upTo) + " " + std::to_string(all.value_or(-1) - above.value_or(0)));
    // Which chat each of those rows is in: the links' count and a checksum
    // of them, so that a message moved to another chat is decided again.
    // Each link adds the square of a mix of its two ids (modulo a prime):
    // a sum of a term of the chat and one of the message would stay the
    // same when two messages trade chats, or two chats' messages move into
    // a third.
    add(std::string("links"));
    if (db.tableExists("chat_message_join")) {
      const std::set<std::string> link = db.columns("chat_message_join");
      const std::string mix = "((chat_id % 2147483647) * 65537 + message_id % 2147483647) % 2147483647";
      if (link.count("chat_id") != 0 && link.count("message_id") != 0)
        db.query("SELECT COUNT(*), SUM(" + mix + " * " + mix +
                     " % 2147483647) FROM chat_message_join WHERE message_id <= " + std::to_string(upTo),
                 {}, [&](const ReadOnlyDatabase::Row& row) {
                   add(row.string(0));
                   add(row.string(1));
                 });
    }
    out = Digest::hex(Digest::Algorithm::sha256, values);
  });
  return out;
}

}  // namespace tessaly::KeptOutMessages
