#include "ingest/KeptOutMessages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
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

namespace {

// Each value of a row with its type and length before it, so that no two
// sequences of values read alike (NULL apart from every text, a number
// apart from the text of its digits).
void appendValues(std::string& to, sqlite3_stmt* stmt) {
  for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL) {
      to += "-:";
      continue;
    }
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    to += static_cast<char>('0' + type);
    to += std::to_string(size);
    to += ':';
    if (size > 0) to.append(bytes, static_cast<size_t>(size));
  }
}

// Each row of a small table in the order given, as appendValues() gives it;
// "absent" where the table is not there. Its columns: those wanted that it
// has, NULL for the others.
std::string rowsOf(ReadOnlyDatabase& db, const std::string& table, const std::vector<std::string>& wanted,
                   const std::string& order) {
  if (!db.tableExists(table)) return "absent";
  const std::set<std::string> columns = db.columns(table);
  std::string select;
  for (const std::string& column : wanted)
    select += (select.empty() ? "" : ", ") + (column == "ROWID" || columns.count(column) != 0 ? column : "NULL");
  std::string rows;
  db.query("SELECT " + select + " FROM " + table + " ORDER BY " + order, {},
           [&](const ReadOnlyDatabase::Row& row) { appendValues(rows, row.stmt); });
  return rows;
}

// The 64-bit mix of SplitMix64's finaliser.
uint64_t mixed(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A value of a link as one number: an integer as itself, any other type
// (rare) by its type and bytes folded (FNV-1a), apart from every integer but
// by chance.
uint64_t linkValue(sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_INTEGER) return static_cast<uint64_t>(sqlite3_column_int64(stmt, column));
  uint64_t folded = 0xcbf29ce484222325ULL ^ static_cast<uint64_t>(type);
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  for (int at = 0; at < size; ++at) folded = (folded ^ bytes[at]) * 0x100000001b3ULL;
  return mixed(folded ^ 0x5bd1e9955bd1e995ULL);
}

// The number of links of the messages up to `upTo` (`where` adds a
// condition) and the wrapping sum of a 64-bit mix of each (message, chat)
// pair, in whatever order the table holds them: two messages trading chats,
// or moves that cancel out, change it but by a chance of one in 2^64. Read
// through the table itself, on a connection of its own.
std::pair<uint64_t, uint64_t> linkSum(const std::string& path, ReadOnlyDatabase::OpenMode mode, int64_t upTo,
                                      const std::string& where) {
  ReadOnlyDatabase db(path, mode);
  uint64_t count = 0;
  uint64_t sum = 0;
  db.query("SELECT message_id, chat_id FROM chat_message_join NOT INDEXED WHERE message_id <= " +
               std::to_string(upTo) + where,
           {}, [&](const ReadOnlyDatabase::Row& row) {
             const uint64_t message = linkValue(row.stmt, 0);
             sum += mixed(mixed(message + 0x9e3779b97f4a7c15ULL) ^ linkValue(row.stmt, 1));
             ++count;
           });
  return {count, sum};
}

// That figure of every link, as text. A table with row ids no column
// hides is walked in a few stretches of them at once, each on a connection
// of its own, so the walk takes a fraction of its time; the stretches
// together hold every row, and the sum takes no order.
std::string linksOf(ReadOnlyDatabase& db, int64_t upTo) {
  if (!db.tableExists("chat_message_join")) return "absent";
  const std::set<std::string> columns = db.columns("chat_message_join");
  if (columns.count("chat_id") == 0 || columns.count("message_id") == 0) return "no columns";
  // Every column counts, generated ones too (which table_info leaves out):
  // one named ROWID would stand in the row ids' place.
  const bool rowIDsHidden =
      db.scalarInt("SELECT COUNT(*) FROM pragma_table_xinfo('chat_message_join') WHERE upper(name) = 'ROWID'")
          .value_or(1) == 0;
  std::optional<int64_t> lowest;
  std::optional<int64_t> highest;
  if (rowIDsHidden) {
    try {
      // Each end asked alone: SQLite finds one end along the table's key,
      // but walks the table for both at once.
      lowest = db.scalarInt("SELECT MIN(ROWID) FROM chat_message_join");
      highest = db.scalarInt("SELECT MAX(ROWID) FROM chat_message_join");
    } catch (const VorpError&) {
      lowest.reset();  // a table without row ids: one walk
    }
  }
  constexpr int64_t kStretches = 6;
  std::vector<std::string> stretches{std::string()};
  // (Row ids as Messages hands them out: from 1 up, far from the ends of
  // their range, where the stretches' bounds could not be added up.)
  if (lowest && highest && *lowest >= 0 && *highest < std::numeric_limits<int64_t>::max() / 2 &&
      *highest - *lowest > kStretches * 1024) {
    stretches.clear();
    const int64_t step = (*highest - *lowest) / kStretches + 1;
    for (int64_t k = 0; k < kStretches; ++k) {
      const int64_t from = *lowest + k * step;
      stretches.push_back(" AND ROWID >= " + std::to_string(from) +
                          (k + 1 < kStretches ? " AND ROWID < " + std::to_string(from + step) : std::string()));
    }
  }
  std::vector<std::future<std::pair<uint64_t, uint64_t>>> parts;
  for (const std::string& where : stretches)
    parts.push_back(
        std::async(std::launch::async | std::launch::deferred, linkSum, db.path(), db.mode(), upTo, where));
  uint64_t count = 0;
  uint64_t sum = 0;
  for (auto& part : parts) {
    const auto [n, s] = part.get();
    count += n;
    sum += s;
  }
  return std::to_string(count) + " " + std::to_string(sum);
}

}  // namespace

std::optional<std::string> basis(const Source& source, const std::string& rules, int64_t upTo) {
  std::optional<std::string> out;
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    // Each part is read on a connection of its own, all at once, so the
    // whole takes about as long as its longest part (each future is waited
    // for on every path, before the file goes).
    const auto onOwn = [&db](auto read) {
      return std::async(std::launch::async | std::launch::deferred, [&db, read] {
        ReadOnlyDatabase own(db.path(), db.mode());
        return read(own);
      });
    };
    std::future<std::string> links = onOwn([upTo](ReadOnlyDatabase& own) { return linksOf(own, upTo); });
    std::future<std::string> chats = onOwn([](ReadOnlyDatabase& own) {
      return rowsOf(own, "chat", {"ROWID", "chat_identifier", "display_name"}, "ROWID");
    });
    std::future<std::string> members = onOwn([](ReadOnlyDatabase& own) {
      return rowsOf(own, "chat_handle_join", {"chat_id", "handle_id"}, "chat_id, handle_id");
    });
    std::future<std::string> handles =
        onOwn([](ReadOnlyDatabase& own) { return rowsOf(own, "handle", {"ROWID", "id"}, "ROWID"); });
    // The rows up to `upTo`: all of them counted (SQLite counts along its
    // smallest index) less those above, found along the table's key; a
    // deleted one changes it.
    std::future<std::string> rows = onOwn([upTo](ReadOnlyDatabase& own) {
      const std::optional<int64_t> all = own.scalarInt("SELECT COUNT(*) FROM message");
      const std::optional<int64_t> above =
          own.scalarInt("SELECT COUNT(*) FROM message WHERE ROWID > " + std::to_string(upTo));
      return std::to_string(upTo) + " " + std::to_string(all.value_or(-1) - above.value_or(0));
    });
    Digest::Hasher hasher(Digest::Algorithm::sha256);
    const auto add = [&](const std::string& label, const std::string& value) {
      const std::string head = label + " " + std::to_string(value.size()) + ":";
      hasher.update(head);
      hasher.update(value);
    };
    add("rules", rules);
    add("chat", chats.get());
    add("members", members.get());
    add("handle", handles.get());
    add("rows", rows.get());
    // Which chat each of those rows is in, so that a message moved to
    // another chat is decided again.
    add("links", links.get());
    out = hasher.finishHex();
  });
  return out;
}

}  // namespace tessaly::KeptOutMessages
