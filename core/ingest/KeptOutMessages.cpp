#include "ingest/KeptOutMessages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/Digest.h"
#include "ingest/ChatDBReader.h"
#include "ingest/ChatLookup.h"
#include "ingest/LiveDatabaseCopies.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceKind.h"
#include "ingest/SourceGuidReader.h"
#include "records/AppleDate.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::KeptOutMessages {
namespace {

std::atomic<int64_t> gLookUpsMade{0};
std::atomic<int64_t> gRecordsCompared{0};
std::atomic<int64_t> gGatesWalked{0};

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

// The handle of each message, its guid, raw date, ROWID and handle ROWID, and with
// `joinChat` its chat's name, joined as the archiving read joins them
// (ChatDBReader): the sender's handle row, and of the chats the message is
// linked to the one with the smallest ROWID, searched along `linkIndex` when
// given. `from` names the message table as the caller wants it searched;
// `where`, the rows.
std::string decidingFieldsStatement(ReadOnlyDatabase& db, const std::string& from, const std::string& where,
                                    bool joinChat, const std::optional<std::string>& linkIndex = std::nullopt) {
  const ReadOnlyDatabase::ColumnNames message = db.columns("message");
  const bool handle = db.tableExists("handle") && message.count("handle_id") != 0;
  const bool chat = joinChat && namesChats(db);
  std::string sql = std::string("SELECT ") + (handle ? "h.id" : "NULL") + ", " + (chat ? "c.display_name" : "NULL") +
                    ", m.guid, " + (message.count("date") != 0 ? "m.date" : "NULL") + ", m.ROWID, " +
                    (handle ? "m.handle_id" : "NULL") + " FROM " + from;
  if (handle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (chat) {
    std::string chatID = "(SELECT MIN(chat_id) FROM chat_message_join" +
                         (linkIndex ? " INDEXED BY " + ReadOnlyDatabase::quotedName(*linkIndex) : std::string()) +
                         " WHERE message_id = m.ROWID)";
    // A message linked to no chat there has the one Recently Deleted names,
    // as the archiving read gives it.
    if (db.tableExists("chat_recoverable_message_join"))
      chatID = "COALESCE(" + chatID +
               ", (SELECT MIN(chat_id) FROM chat_recoverable_message_join NOT INDEXED WHERE message_id = m.ROWID))";
    sql += " LEFT JOIN chat c ON c.ROWID = " + chatID;
  }
  return sql + " WHERE " + where;
}

// A row of that statement, kept until its chat's name is known.
struct Fields {
  std::optional<std::string> handle;
  std::optional<std::string> chatName;
  std::string guid;
  int64_t rowID = 0;
  size_t asked = 0;  // of a lookup by guid: the place of the guid asked for
  std::optional<int64_t> handleRowID;
  bool handleRowIDKnown = true;  // NULL or an integer
};

Fields fieldsOf(const ReadOnlyDatabase::Row& row, std::string guid, size_t asked = 0) {
  const int handleType = sqlite3_column_type(row.stmt, 5);
  return Fields{row.string(0),
                row.string(1),
                std::move(guid),
                row.int64(4).value_or(0),
                asked,
                handleType == SQLITE_INTEGER ? row.int64(5) : std::nullopt,
                handleType == SQLITE_INTEGER || handleType == SQLITE_NULL};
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
    const ReadOnlyDatabase::ColumnNames columns = db.columns("message");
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
      const Fields& row = rows[i];
      if (!archived && next == i + 1 && row.handleRowIDKnown)
        out.records[row.guid] = record(row.rowID, row.handleRowID, inputs(row.handle, row.chatName));
      i = next;
    }
  };
  if (!SourceGuidReader::withCheckedMessagesDatabase(source, decide)) out.stillKeptOut = guids;
  return out;
}

int64_t lookUpsMade() {
  return gLookUpsMade.load();
}

int64_t recordsCompared() {
  return gRecordsCompared.load();
}

int64_t gatesWalked() {
  return gGatesWalked.load();
}

uint64_t inputs(const std::optional<std::string>& handle, const std::optional<std::string>& chatName) {
  // Each value with its length before it (or a mark for none), so that no
  // two pairs read alike.
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  for (const std::optional<std::string>& value : {handle, chatName}) {
    const std::string head = value ? std::to_string(value->size()) + ":" : std::string("-:");
    hasher.update(head);
    if (value) hasher.update(*value);
  }
  const std::vector<uint8_t> digest = hasher.finish();
  uint64_t folded = 0;
  for (size_t i = 0; i < 8; ++i) folded = (folded << 8) | digest[i];
  return folded;
}

std::string record(int64_t rowID, std::optional<int64_t> handleRowID, uint64_t inputs) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(inputs));
  return std::to_string(rowID) + " " + (handleRowID ? std::to_string(*handleRowID) : std::string("-")) + " " + hex;
}

namespace {

// A record as record() writes it; absent for any other text.
struct Parsed {
  int64_t rowID = 0;
  std::optional<int64_t> handleRowID;
  uint64_t inputs = 0;
};

std::optional<Parsed> parsed(std::string_view text) {
  const size_t first = text.find(' ');
  const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The whole of each part is its number.
  const auto whole = [](std::string_view part, auto& value, int base) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
    return !part.empty() && error == std::errc() && end == part.data() + part.size();
  };
  const std::string_view all = text;
  const std::string_view handle = all.substr(first + 1, second - first - 1);
  const std::string_view digest = all.substr(second + 1);
  Parsed out;
  int64_t handleRowID = 0;
  if (!whole(all.substr(0, first), out.rowID, 10) || digest.size() != 16 || !whole(digest, out.inputs, 16) ||
      (handle != "-" && !whole(handle, handleRowID, 10)))
    return std::nullopt;
  if (handle != "-") out.handleRowID = handleRowID;
  return out;
}

}  // namespace

std::optional<int64_t> rowIDOf(const std::string& record) {
  const std::optional<Parsed> p = parsed(record);
  return p ? std::optional<int64_t>(p->rowID) : std::nullopt;
}

namespace {

// The value a table's row holds, by ROWID; none for no ROWID or no row.
std::optional<std::string> valueAt(const std::map<int64_t, std::optional<std::string>>& values,
                                   std::optional<int64_t> rowID) {
  if (!rowID) return std::nullopt;
  const auto it = values.find(*rowID);
  return it != values.end() ? it->second : std::nullopt;
}

// A table's row ids with a value of each, as SQLite gives them: absent when
// a row id is no integer or comes twice (a column of that name stands in
// its place), where the map could not stand for the join.
std::optional<std::map<int64_t, std::optional<std::string>>> valuesByRowID(ReadOnlyDatabase& db,
                                                                          const std::string& table,
                                                                          const std::string& column) {
  std::map<int64_t, std::optional<std::string>> out;
  bool exact = true;
  db.query("SELECT ROWID, " + column + " FROM " + table, {}, [&](const ReadOnlyDatabase::Row& row) {
    if (sqlite3_column_type(row.stmt, 0) != SQLITE_INTEGER || !out.emplace(*row.int64(0), row.string(1)).second)
      exact = false;
  });
  if (!exact) return std::nullopt;
  return out;
}

// The messages whose chat is wanted, by ROWID (sorted, unique), and where
// each stands in that list: along a table of places where their ROWIDs lie
// close together, else by a search.
class Wanted {
 public:
  explicit Wanted(std::vector<int64_t> rowIDs) : rowIDs_(std::move(rowIDs)) {
    if (rowIDs_.empty()) return;
    lowest_ = rowIDs_.front();
    const uint64_t span = static_cast<uint64_t>(rowIDs_.back()) - static_cast<uint64_t>(lowest_) + 1;
    if (span / 64 > rowIDs_.size()) return;
    places_.assign(span, -1);
    for (size_t i = 0; i < rowIDs_.size(); ++i)
      places_[static_cast<uint64_t>(rowIDs_[i]) - static_cast<uint64_t>(lowest_)] = static_cast<int64_t>(i);
  }
  size_t size() const { return rowIDs_.size(); }
  int64_t place(int64_t rowID) const {
    if (!places_.empty()) {
      if (rowID < lowest_) return -1;
      const uint64_t at = static_cast<uint64_t>(rowID) - static_cast<uint64_t>(lowest_);
      return at < places_.size() ? places_[at] : -1;
    }
    const auto at = std::lower_bound(rowIDs_.begin(), rowIDs_.end(), rowID);
    return at != rowIDs_.end() && *at == rowID ? at - rowIDs_.begin() : -1;
  }

 private:
  std::vector<int64_t> rowIDs_;
  int64_t lowest_ = 0;
  std::vector<int64_t> places_;
};

constexpr int64_t kNoChat = std::numeric_limits<int64_t>::max();

// A connection that walks a whole table: a private copy, which nothing else
// writes or shortens, is mapped into memory rather than read page by page
// into SQLite's cache (a file read in place is not: a writer could shorten
// it under the mapping).
void mapped(ReadOnlyDatabase& db) {
  if (db.mode() == ReadOnlyDatabase::OpenMode::privateCopy)
    db.query("PRAGMA mmap_size = 17179869184", {}, [](const ReadOnlyDatabase::Row&) {});
}

// Of each wanted message, the smallest chat ROWID its links name (kNoChat:
// none), as MIN() over its links gives it, from the links `where` selects;
// absent when a link names its message or chat by anything but an integer
// (SQLite's conversions then decide the join). Read through the table
// itself, on a connection of its own.
// Of each wanted message, the smallest chat the (message_id, chat_id) rows
// `sql` reads name for it, into `smallest`; false where a row names its
// message or chat by anything but an integer.
bool smallestChatsOf(ReadOnlyDatabase& db, const std::string& sql, const Wanted& wanted,
                     std::vector<int64_t>& smallest) {
  bool exact = true;
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
    const int messageType = sqlite3_column_type(row.stmt, 0);
    const int chatType = sqlite3_column_type(row.stmt, 1);
    if (messageType == SQLITE_NULL || chatType == SQLITE_NULL) return;
    if (messageType != SQLITE_INTEGER || chatType != SQLITE_INTEGER) {
      exact = false;
      return;
    }
    const int64_t place = wanted.place(sqlite3_column_int64(row.stmt, 0));
    if (place < 0) return;
    int64_t& chat = smallest[static_cast<size_t>(place)];
    chat = std::min<int64_t>(chat, sqlite3_column_int64(row.stmt, 1));
  });
  return exact;
}

std::optional<std::vector<int64_t>> smallestChats(const std::string& path, ReadOnlyDatabase::OpenMode mode,
                                                  const Wanted& wanted, const std::string& where) {
  ReadOnlyDatabase db(path, mode);
  mapped(db);
  std::vector<int64_t> smallest(wanted.size(), kNoChat);
  if (!smallestChatsOf(db, "SELECT message_id, chat_id FROM chat_message_join NOT INDEXED" + where, wanted, smallest))
    return std::nullopt;
  return smallest;
}

// Gives each wanted message that `smallest` links to no chat the smallest
// chat Recently Deleted names for it, as the archiving read gives it
// (ChatLookup). False where a link names its message or chat by anything but
// an integer: SQLite's conversions then decide.
bool addRecentlyDeletedChats(ReadOnlyDatabase& db, const Wanted& wanted, std::vector<int64_t>& smallest) {
  if (!db.tableExists("chat_recoverable_message_join")) return true;
  std::vector<int64_t> deleted(wanted.size(), kNoChat);
  if (!smallestChatsOf(db, "SELECT message_id, chat_id FROM chat_recoverable_message_join NOT INDEXED", wanted,
                       deleted))
    return false;
  for (size_t place = 0; place < smallest.size(); ++place)
    if (smallest[place] == kNoChat) smallest[place] = deleted[place];
  return true;
}

// The stretches of the links table to walk at once, each as a condition on
// its row ids (one empty condition: the table whole). A table with row ids
// no column hides is walked in a few stretches of them, each on a
// connection of its own, so the walk takes a fraction of its time; the
// stretches together hold every row.
std::vector<std::string> linkStretches(ReadOnlyDatabase& db) {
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
      stretches.push_back("ROWID >= " + std::to_string(from) +
                          (k + 1 < kStretches ? " AND ROWID < " + std::to_string(from + step) : std::string()));
    }
  }
  return stretches;
}

// Runs `walk` on each stretch's condition at once and gives the results in
// the stretches' order; each future is waited for on every path, before the
// file goes.
template <typename Walk>
auto inStretches(const std::vector<std::string>& stretches, const Walk& walk) {
  using Result = decltype(walk(std::string()));
  std::vector<std::future<Result>> parts;
  for (const std::string& where : stretches)
    parts.push_back(std::async(std::launch::async | std::launch::deferred, walk, where));
  std::vector<Result> out;
  std::exception_ptr failed;
  for (auto& part : parts) {
    try {
      out.push_back(part.get());
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return out;
}

// The same over every link; the smallest chat takes no order.
std::optional<std::vector<int64_t>> smallestChatsOfAll(ReadOnlyDatabase& db, const Wanted& wanted) {
  const std::string path = db.path();
  const ReadOnlyDatabase::OpenMode mode = db.mode();
  const auto found = inStretches(linkStretches(db), [&](const std::string& where) {
    return smallestChats(path, mode, wanted, where.empty() ? where : " WHERE " + where);
  });
  std::optional<std::vector<int64_t>> out(std::vector<int64_t>(wanted.size(), kNoChat));
  for (const auto& part : found) {
    if (!part) return std::nullopt;
    for (size_t i = 0; i < part->size(); ++i) (*out)[i] = std::min((*out)[i], (*part)[i]);
  }
  if (!addRecentlyDeletedChats(db, wanted, *out)) return std::nullopt;
  return out;
}

// The stretches of the message table to walk at once, each as a condition
// on its ROWIDs up to `upTo` (absent: every row), together taking every row
// once (one empty condition: the table whole). The senders are read from
// the table itself: an index on them may hold a row under an old sender
// while every page passes the quick check.
std::vector<std::string> rowStretches(ReadOnlyDatabase& db, std::optional<int64_t> upTo) {
  // Split only where ROWID names the row ids themselves: no column takes
  // the name, or the table's one INTEGER PRIMARY KEY does (as Messages
  // declares it), so that no row's ROWID is NULL or anything but an integer.
  const std::string otherRowIDs =
      "SELECT COUNT(*) FROM pragma_table_xinfo('message') WHERE upper(name) = 'ROWID' AND NOT (pk = 1 AND "
      "upper(type) = 'INTEGER' AND (SELECT COUNT(*) FROM pragma_table_info('message') WHERE pk > 0) = 1)";
  const bool rowIDsThemselves = db.scalarInt(otherRowIDs).value_or(1) == 0;
  if (!rowIDsThemselves) return {std::string()};
  // Each end asked alone, along the table's key.
  const std::optional<int64_t> lowest = db.scalarInt("SELECT MIN(ROWID) FROM message");
  std::optional<int64_t> highest = db.scalarInt("SELECT MAX(ROWID) FROM message");
  if (highest && upTo) highest = std::min(*highest, *upTo);
  constexpr int64_t kStretches = 6;
  // (Row ids as Messages hands them out: from 1 up, far from the ends of
  // their range, where the stretches' bounds could not be added up.)
  if (!lowest || !highest || *lowest < 0 || *highest >= std::numeric_limits<int64_t>::max() / 2 ||
      *highest - *lowest < kStretches * 1024)
    return {std::string()};
  std::vector<std::string> stretches;
  const int64_t step = (*highest - *lowest) / kStretches + 1;
  std::string below;
  for (int64_t k = 1; k < kStretches; ++k) {
    const std::string bound = std::to_string(*lowest + k * step);
    stretches.push_back((below.empty() ? std::string() : "ROWID >= " + below + " AND ") + "ROWID < " + bound);
    below = bound;
  }
  stretches.push_back("ROWID >= " + below);
  return stretches;
}

// Of each wanted message, its row's handle ROWID (absent: NULL), and which
// rows were found at all; absent when a row names its handle by anything but
// an integer or NULL (SQLite's conversions then decide the join). Read on a
// connection of its own.
struct RowHandles {
  std::vector<std::optional<int64_t>> handle;
  std::vector<uint8_t> found;  // a byte each: stretches write them at once
};
// Walked in stretches of the table at once (rowStretches()); each message
// lies in one stretch.
std::optional<RowHandles> handlesOf(const std::string& path, ReadOnlyDatabase::OpenMode mode, const Wanted& wanted) {
  ReadOnlyDatabase db(path, mode);
  RowHandles out{std::vector<std::optional<int64_t>>(wanted.size()), std::vector<uint8_t>(wanted.size(), 0)};
  const std::string from = "SELECT ROWID, handle_id FROM message NOT INDEXED";
  const auto found = inStretches(rowStretches(db, std::nullopt), [&](const std::string& stretch) {
    ReadOnlyDatabase own(path, mode);
    mapped(own);
    // (Each stretch writes only the places of its own rows.)
    bool exact = true;
    own.query(from + (stretch.empty() ? stretch : " WHERE " + stretch), {}, [&](const ReadOnlyDatabase::Row& row) {
      const int64_t place = wanted.place(sqlite3_column_int64(row.stmt, 0));
      if (place < 0) return;
      const int type = sqlite3_column_type(row.stmt, 1);
      if (type != SQLITE_INTEGER && type != SQLITE_NULL) exact = false;
      out.handle[static_cast<size_t>(place)] = row.int64(1);
      out.found[static_cast<size_t>(place)] = 1;
    });
    return exact;
  });
  if (std::find(found.begin(), found.end(), false) != found.end()) return std::nullopt;
  return out;
}

// The 64-bit mix of SplitMix64's finaliser.
uint64_t mixed(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A value as one number: an integer as itself, any other type (rare) by its
// type and bytes folded (FNV-1a), apart from every integer but by chance.
uint64_t valueOf(sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_INTEGER) return static_cast<uint64_t>(sqlite3_column_int64(stmt, column));
  uint64_t folded = 0xcbf29ce484222325ULL ^ static_cast<uint64_t>(type);
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  for (int at = 0; at < size; ++at) folded = (folded ^ bytes[at]) * 0x100000001b3ULL;
  return mixed(folded ^ 0x5bd1e9955bd1e995ULL);
}

// A count of pairs (a message and a handle or chat) and the wrapping sum of
// a 64-bit mix of each, in whatever order they come: two messages trading
// chats, or moves that cancel out, change it but by a chance of one in
// 2^64. With the highest second value that is an integer (INT64_MAX where
// one is not an integer or NULL). Where `bits` is set, the mixes are also
// summed apart by the first value's stretch (up to `limit`; the last place:
// any other first value); with `keep`, the pairs are kept (`links`: a pair
// with a NULL is left out, as the join leaves it out; otherwise a NULL
// second value is Walk::kNoHandle).
struct PairSum {
  uint64_t count = 0;
  uint64_t sum = 0;
  int64_t highest = 0;
  int bits = -1;
  int64_t limit = 0;
  uint64_t tag = 0;
  bool keep = false;
  bool links = false;
  std::vector<uint64_t> buckets;
  std::vector<std::pair<int64_t, int64_t>> met;
  bool exact = true;

  // The same kind of sum, empty.
  PairSum fresh() const {
    PairSum out;
    out.bits = bits;
    out.limit = limit;
    out.tag = tag;
    out.keep = keep;
    out.links = links;
    if (bits >= 0) out.buckets.assign(static_cast<size_t>(limit >> bits) + 2, 0);
    return out;
  }
  void add(sqlite3_stmt* stmt) {
    const uint64_t first = valueOf(stmt, 0);
    const uint64_t mix = mixed(mixed(first + 0x9e3779b97f4a7c15ULL) ^ valueOf(stmt, 1));
    sum += mix;
    ++count;
    const int firstType = sqlite3_column_type(stmt, 0);
    const int type = sqlite3_column_type(stmt, 1);
    if (type == SQLITE_INTEGER)
      highest = std::max<int64_t>(highest, sqlite3_column_int64(stmt, 1));
    else if (type != SQLITE_NULL)
      highest = std::numeric_limits<int64_t>::max();
    if (bits >= 0) {
      const int64_t value = firstType == SQLITE_INTEGER ? sqlite3_column_int64(stmt, 0) : -1;
      const size_t at = value >= 0 && value <= limit ? static_cast<size_t>(value >> bits) : buckets.size() - 1;
      buckets[at] += mixed(mix ^ tag);
    }
    if (!keep) return;
    if ((firstType != SQLITE_INTEGER && firstType != SQLITE_NULL) || (type != SQLITE_INTEGER && type != SQLITE_NULL)) {
      exact = false;
      return;
    }
    if (firstType == SQLITE_NULL || (links && type == SQLITE_NULL)) return;
    met.emplace_back(sqlite3_column_int64(stmt, 0),
                     type == SQLITE_NULL ? Walk::kNoHandle : sqlite3_column_int64(stmt, 1));
  }
  void add(PairSum other) {
    count += other.count;
    sum += other.sum;
    highest = std::max(highest, other.highest);
    for (size_t i = 0; i < buckets.size() && i < other.buckets.size(); ++i) buckets[i] += other.buckets[i];
    if (met.empty())
      met = std::move(other.met);
    else
      met.insert(met.end(), other.met.begin(), other.met.end());
    exact = exact && other.exact;
  }
  // The stretches' sums into `into` (by stretch; -1: any other).
  void addBuckets(std::map<int64_t, uint64_t>& into) const {
    for (size_t i = 0; i < buckets.size(); ++i)
      if (buckets[i] != 0) into[i + 1 == buckets.size() ? -1 : static_cast<int64_t>(i)] += buckets[i];
  }
};

PairSum pairSum(ReadOnlyDatabase& db, const std::string& sql, const PairSum& kind = PairSum()) {
  PairSum out = kind.fresh();
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) { out.add(row.stmt); });
  return out;
}

// Each row of a small table with its ROWID and a value, the value as its
// type and bytes; no rows where the table or the column is not there.
std::vector<std::pair<int64_t, std::string>> tableRows(ReadOnlyDatabase& db, const std::string& table,
                                                       const std::string& column) {
  std::vector<std::pair<int64_t, std::string>> out;
  if (!db.tableExists(table)) return out;
  const bool has = db.columns(table).count(column) != 0;
  db.query("SELECT ROWID, " + (has ? column : std::string("NULL")) + " FROM " + table + " ORDER BY ROWID", {},
           [&](const ReadOnlyDatabase::Row& row) {
             const int type = sqlite3_column_type(row.stmt, 1);
             std::string value = std::to_string(type) + ":";
             if (type != SQLITE_NULL) {
               const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row.stmt, 1));
               const int size = sqlite3_column_bytes(row.stmt, 1);
               if (size > 0) value.append(bytes, static_cast<size_t>(size));
             }
             out.emplace_back(row.int64(0).value_or(std::numeric_limits<int64_t>::min()), std::move(value));
           });
  return out;
}

// A value of a small table's row folded by a digest: a name is one anybody
// in a group may choose, so it is folded by one no chosen name can be made
// to match, and a rename always shows in its stretch.
uint64_t folded(const std::string& value) {
  const std::vector<uint8_t> digest = Digest::bytes(Digest::Algorithm::sha256, value);
  uint64_t out = 0;
  for (size_t i = 0; i < 8; ++i) out = (out << 8) | digest[i];
  return out;
}

std::vector<uint64_t> foldsOf(const std::vector<std::pair<int64_t, std::string>>& rows) {
  std::vector<uint64_t> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(folded(row.second));
  return out;
}

// Sums by stretches of 2^from, as by stretches of 2^to (to >= from); -1
// stays itself.
std::map<int64_t, uint64_t> coarsened(const std::map<int64_t, uint64_t>& sums, int from, int to) {
  if (to <= from) return sums;
  std::map<int64_t, uint64_t> out;
  for (const auto& [key, sum] : sums) out[key < 0 ? key : key >> (to - from)] += sum;
  return out;
}

// The gate's figures of the rows and links above `above` up to `upTo`
// (above absent: from the first), and the small tables. `whole`: the links
// and the rows each walked through their tables in stretches at once;
// otherwise each searched along its key by the message's ROWID.
void gateFigures(ReadOnlyDatabase& db, Gate& gate, std::optional<int64_t> above, int64_t upTo, bool whole,
                 Walk* walk = nullptr) {
  const std::string path = db.path();
  const ReadOnlyDatabase::OpenMode mode = db.mode();
  const auto onOwn = [&](auto read) {
    return std::async(std::launch::async | std::launch::deferred, [path, mode, read] {
      ReadOnlyDatabase own(path, mode);
      return read(own);
    });
  };
  const ReadOnlyDatabase::ColumnNames message = db.columns("message");
  const bool handles = db.tableExists("handle") && message.count("handle_id") != 0;
  const bool links = db.tableExists("chat_message_join") && db.columns("chat_message_join").count("chat_id") != 0 &&
                     db.columns("chat_message_join").count("message_id") != 0;
  const auto within = [&](const std::string& column) {
    return (above ? column + " > " + std::to_string(*above) + " AND " : std::string()) + column +
           " <= " + std::to_string(upTo);
  };
  PairSum rowKind;
  rowKind.bits = gate.messageBits;
  rowKind.limit = upTo;
  rowKind.tag = 0x52;
  rowKind.keep = walk != nullptr;
  PairSum linkKind = rowKind;
  linkKind.tag = 0x4c;
  linkKind.links = true;
  std::future<PairSum> rows = onOwn([&, handles, whole](ReadOnlyDatabase& own) {
    const std::string handle = handles ? "handle_id" : "NULL";
    // Through the table (along its key where not whole): never an index of
    // the senders.
    if (!whole || !handles)
      return pairSum(own, "SELECT ROWID, " + handle + " FROM message NOT INDEXED WHERE " + within("ROWID"), rowKind);
    // Whole, in stretches of its rows at once.
    const std::string from = "SELECT ROWID, handle_id FROM message NOT INDEXED WHERE " + within("ROWID");
    PairSum all = rowKind.fresh();
    for (PairSum& part : inStretches(rowStretches(own, upTo), [&](const std::string& stretch) {
           ReadOnlyDatabase stretchOwn(path, mode);
           mapped(stretchOwn);
           return pairSum(stretchOwn, from + (stretch.empty() ? stretch : " AND " + stretch), rowKind);
         }))
      all.add(std::move(part));
    return all;
  });
  // The small tables only with the whole: carried on, the gate keeps those
  // its records were compared with (a rename meanwhile then shows the next
  // night).
  using TableRows = std::pair<std::vector<std::pair<int64_t, std::string>>, std::vector<uint64_t>>;
  const auto rowsWithFolds = [](ReadOnlyDatabase& own, const char* table, const char* column) {
    TableRows out;
    out.first = tableRows(own, table, column);
    out.second = foldsOf(out.first);
    return out;
  };
  std::future<TableRows> handleRows = onOwn([whole, rowsWithFolds](ReadOnlyDatabase& own) {
    return whole ? rowsWithFolds(own, "handle", "id") : TableRows();
  });
  std::future<TableRows> chatRows = onOwn([whole, rowsWithFolds](ReadOnlyDatabase& own) {
    return whole ? rowsWithFolds(own, "chat", "display_name") : TableRows();
  });
  PairSum linked = linkKind.fresh();
  std::exception_ptr failed;
  try {
    if (links && whole) {
      const std::string where = " WHERE " + within("message_id");
      for (PairSum& part : inStretches(linkStretches(db), [&](const std::string& stretch) {
             ReadOnlyDatabase own(path, mode);
             mapped(own);
             return pairSum(own,
                            "SELECT message_id, chat_id FROM chat_message_join NOT INDEXED" + where +
                                (stretch.empty() ? stretch : " AND " + stretch),
                            linkKind);
           }))
        linked.add(std::move(part));
    } else if (links) {
      linked = pairSum(db, "SELECT message_id, chat_id FROM chat_message_join WHERE " + within("message_id"), linkKind);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  // A message in Recently Deleted is decided by the chat named there: those
  // links count with the others (a small table, read whole each time).
  PairSum deleted = linkKind.fresh();
  deleted.tag = 0x44;
  deleted.keep = false;
  try {
    if (db.tableExists("chat_recoverable_message_join") &&
        db.columns("chat_recoverable_message_join").count("chat_id") != 0 &&
        db.columns("chat_recoverable_message_join").count("message_id") != 0)
      deleted = pairSum(
          db, "SELECT message_id, chat_id FROM chat_recoverable_message_join NOT INDEXED WHERE " + within("message_id"),
          deleted);
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  PairSum read;
  try {
    read = rows.get();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  for (auto [from, to, folds] : {std::tuple{&handleRows, &gate.handles, &gate.handleFolds},
                                 std::tuple{&chatRows, &gate.chats, &gate.chatFolds}}) {
    try {
      TableRows rows = from->get();
      if (whole) {
        *to = std::move(rows.first);
        *folds = std::move(rows.second);
      }
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  gate.upTo = upTo;
  gate.rows += read.count;
  gate.rowSum += read.sum;
  gate.highestHandle = std::max(gate.highestHandle, read.highest);
  gate.links += linked.count + deleted.count;
  gate.linkSum += linked.sum + deleted.sum;
  gate.highestChat = std::max({gate.highestChat, linked.highest, deleted.highest});
  read.addBuckets(gate.messageBuckets);
  linked.addBuckets(gate.messageBuckets);
  deleted.addBuckets(gate.messageBuckets);
  if (walk) {
    walk->rows = std::move(read.met);
    walk->links = std::move(linked.met);
    walk->exact = read.exact && linked.exact;
    walk->linksWalked = links;
  }
}

}  // namespace

std::map<std::string, std::string> records(const Source& source,
                                           const std::map<std::string, std::optional<uint64_t>>& inputs,
                                           const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> out;
  std::vector<std::pair<std::string, uint64_t>> unknown;
  for (const auto& [guid, digest] : inputs) {
    if (!digest) continue;
    const auto it = known.find(guid);
    const std::optional<Parsed> place = it != known.end() ? parsed(it->second) : std::nullopt;
    if (place)
      out[guid] = record(place->rowID, place->handleRowID, *digest);
    else
      unknown.emplace_back(guid, *digest);
  }
  if (unknown.empty()) return out;
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    const ReadOnlyDatabase::ColumnNames message = db.columns("message");
    if (message.count("guid") == 0) return;
    // A guid stored as a blob is the text the read gave it.
    const std::string sql = std::string("SELECT m.ROWID, ") +
                            (db.tableExists("handle") && message.count("handle_id") != 0 ? "m.handle_id" : "NULL") +
                            " FROM message m WHERE m.guid IN (?1, CAST(?1 AS BLOB))";
    for (const auto& entry : unknown) {
      // Named apart: a lambda cannot capture a structured binding everywhere.
      const auto& guid = entry.first;
      const auto& digest = entry.second;
      int rows = 0;
      std::optional<std::string> made;
      db.lookUp(sql, guid, [&](const ReadOnlyDatabase::Row& row) {
        ++rows;
        const int handleType = sqlite3_column_type(row.stmt, 1);
        if (sqlite3_column_type(row.stmt, 0) != SQLITE_INTEGER ||
            (handleType != SQLITE_INTEGER && handleType != SQLITE_NULL))
          return;
        made = record(*row.int64(0), row.int64(1), digest);
      });
      if (rows == 1 && made) out[guid] = std::move(*made);
    }
  });
  return out;
}

namespace {

// The records that read, each with its message; a message whose record does
// not read is to be decided again.
std::vector<std::pair<const Remembered*, Parsed>> readableRecords(const std::vector<Remembered>& remembered,
                                                                  Changed& out) {
  std::vector<std::pair<const Remembered*, Parsed>> known;
  for (const Remembered& r : remembered) {
    const std::optional<Parsed> p = r.record ? parsed(*r.record) : std::nullopt;
    if (p)
      known.emplace_back(&r, *p);
    else
      out.toDecide.push_back(r.guid);
  }
  return known;
}

// The ROWIDs those records name, each once.
Wanted wantedRowsOf(const std::vector<std::pair<const Remembered*, Parsed>>& known) {
  std::vector<int64_t> rowIDs;
  for (const auto& [r, p] : known) rowIDs.push_back(p.rowID);
  std::sort(rowIDs.begin(), rowIDs.end());
  rowIDs.erase(std::unique(rowIDs.begin(), rowIDs.end()), rowIDs.end());
  return Wanted(std::move(rowIDs));
}

}  // namespace

Changed changedSince(const Source& source, const std::vector<Remembered>& remembered) {
  Changed out;
  const std::vector<std::pair<const Remembered*, Parsed>> known = readableRecords(remembered, out);
  if (known.empty()) return out;
  gRecordsCompared += static_cast<int64_t>(known.size());
  const bool opened = SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    const ReadOnlyDatabase::ColumnNames message = db.columns("message");
    const bool handles = db.tableExists("handle") && message.count("handle_id") != 0;
    const bool chats = namesChats(db);
    const Wanted wanted = wantedRowsOf(known);
    // The links and the messages' handles are walked beside the two small
    // tables' reads: a message's own handle is the row's now, not the one it
    // was decided by.
    std::future<std::optional<std::vector<int64_t>>> links;
    if (chats)
      links = std::async(std::launch::async | std::launch::deferred, [&db, &wanted] {
        ReadOnlyDatabase own(db.path(), db.mode());
        return smallestChatsOfAll(own, wanted);
      });
    std::future<std::optional<RowHandles>> rowHandles;
    if (handles)
      rowHandles = std::async(std::launch::async | std::launch::deferred,
                              [&db, &wanted] { return handlesOf(db.path(), db.mode(), wanted); });
    std::optional<std::map<int64_t, std::optional<std::string>>> handleOf;
    std::optional<std::map<int64_t, std::optional<std::string>>> chatNameOf;
    std::exception_ptr failed;
    try {
      handleOf = handles ? valuesByRowID(db, "handle", "id") : std::map<int64_t, std::optional<std::string>>{};
      chatNameOf =
          chats ? valuesByRowID(db, "chat", "display_name") : std::map<int64_t, std::optional<std::string>>{};
    } catch (...) {
      failed = std::current_exception();
    }
    std::optional<std::vector<int64_t>> smallest;
    if (chats) {
      try {
        smallest = links.get();
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    std::optional<RowHandles> handleNow;
    if (handles) {
      try {
        handleNow = rowHandles.get();
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
    if (!handleOf || !chatNameOf || (chats && !smallest) || (handles && !handleNow)) {
      // What SQLite's conversions decide is left to it: each is looked up.
      for (const auto& [r, p] : known) out.toDecide.push_back(r->guid);
      return;
    }
    // Many messages share a handle and a chat: each pair is digested once.
    std::map<std::pair<std::optional<int64_t>, int64_t>, uint64_t> digests;
    const std::string rowAt = "SELECT guid FROM message WHERE ROWID = CAST(?1 AS INTEGER)";
    for (const auto& [r, p] : known) {
      const size_t place = static_cast<size_t>(wanted.place(p.rowID));
      const int64_t chat = chats ? (*smallest)[place] : kNoChat;
      // A row the walk did not find has gone, or its handle's index lacks
      // it: it is looked at below.
      const bool found = !handles || handleNow->found[place] != 0;
      const auto key = std::make_pair(handles ? handleNow->handle[place] : std::nullopt, chat);
      auto digest = digests.find(key);
      if (digest == digests.end())
        digest = digests
                     .emplace(key, inputs(valueAt(*handleOf, key.first),
                                          chat == kNoChat ? std::nullopt : valueAt(*chatNameOf, chat)))
                     .first;
      if (found && digest->second == p.inputs) continue;
      // Its chat or handle changed, or its row and links went with it: a
      // row that is gone decides nothing.
      bool there = false;
      db.lookUp(rowAt, std::to_string(p.rowID), [&](const ReadOnlyDatabase::Row&) { there = true; });
      (there ? out.toDecide : out.gone).push_back(r->guid);
    }
  });
  if (!opened)
    for (const auto& [r, p] : known) out.toDecide.push_back(r->guid);
  return out;
}

Changed changedSince(const Source& source, const std::vector<Remembered>& remembered, const Walk& walk,
                     const std::optional<Reach>& reach) {
  if (!walk.exact) return changedSince(source, remembered);
  Changed out;
  const std::vector<std::pair<const Remembered*, Parsed>> known = readableRecords(remembered, out);
  if (known.empty()) return out;
  bool walkStands = true;
  const bool opened = SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    const ReadOnlyDatabase::ColumnNames message = db.columns("message");
    const bool handles = db.tableExists("handle") && message.count("handle_id") != 0;
    const bool chats = namesChats(db);
    if (chats && !walk.linksWalked) {
      walkStands = false;
      return;
    }
    const Wanted wanted = wantedRowsOf(known);
    // Each message's chat and handle as the walk met them.
    std::vector<int64_t> smallest(wanted.size(), kNoChat);
    if (chats)
      for (const auto& [messageID, chatID] : walk.links)
        if (const int64_t place = wanted.place(messageID); place >= 0)
          smallest[static_cast<size_t>(place)] = std::min(smallest[static_cast<size_t>(place)], chatID);
    if (chats && !addRecentlyDeletedChats(db, wanted, smallest)) {
      walkStands = false;
      return;
    }
    std::vector<std::optional<int64_t>> handleNow(wanted.size());
    std::vector<uint8_t> found(wanted.size(), handles ? 0 : 1);
    if (handles)
      for (const auto& [rowID, handleID] : walk.rows)
        if (const int64_t place = wanted.place(rowID); place >= 0) {
          handleNow[static_cast<size_t>(place)] =
              handleID == Walk::kNoHandle ? std::nullopt : std::optional<int64_t>(handleID);
          found[static_cast<size_t>(place)] = 1;
        }
    // Only what a changed stretch, handle or chat reaches is compared.
    const auto in = [](const std::set<int64_t>& keys, int bits, int64_t rowID) {
      return keys.count(rowID < 0 ? -1 : rowID >> bits) != 0;
    };
    std::vector<std::pair<const Remembered*, Parsed>> reached;
    for (const auto& entry : known) {
      const Parsed& p = entry.second;
      const size_t place = static_cast<size_t>(wanted.place(p.rowID));
      if (!reach || p.rowID < 0 || p.rowID > reach->upTo || in(reach->messages, reach->messageBits, p.rowID) ||
          (p.handleRowID && in(reach->handles, reach->handleBits, *p.handleRowID)) ||
          (handleNow[place] && in(reach->handles, reach->handleBits, *handleNow[place])) ||
          (smallest[place] != kNoChat && in(reach->chats, reach->chatBits, smallest[place])))
        reached.push_back(entry);
    }
    gRecordsCompared += static_cast<int64_t>(reached.size());
    if (reached.empty()) return;
    const std::optional<std::map<int64_t, std::optional<std::string>>> handleOf =
        handles ? valuesByRowID(db, "handle", "id") : std::map<int64_t, std::optional<std::string>>{};
    const std::optional<std::map<int64_t, std::optional<std::string>>> chatNameOf =
        chats ? valuesByRowID(db, "chat", "display_name") : std::map<int64_t, std::optional<std::string>>{};
    if (!handleOf || !chatNameOf) {
      for (const auto& [r, p] : reached) out.toDecide.push_back(r->guid);
      return;
    }
    std::map<std::pair<std::optional<int64_t>, int64_t>, uint64_t> digests;
    const std::string rowAt = "SELECT guid FROM message WHERE ROWID = CAST(?1 AS INTEGER)";
    for (const auto& [r, p] : reached) {
      const size_t place = static_cast<size_t>(wanted.place(p.rowID));
      const int64_t chat = smallest[place];
      const auto key = std::make_pair(handleNow[place], chat);
      auto digest = digests.find(key);
      if (digest == digests.end())
        digest = digests
                     .emplace(key, inputs(valueAt(*handleOf, key.first),
                                          chat == kNoChat ? std::nullopt : valueAt(*chatNameOf, chat)))
                     .first;
      if (found[place] != 0 && digest->second == p.inputs) continue;
      bool there = false;
      db.lookUp(rowAt, std::to_string(p.rowID), [&](const ReadOnlyDatabase::Row&) { there = true; });
      (there ? out.toDecide : out.gone).push_back(r->guid);
    }
  });
  if (!walkStands) return changedSince(source, remembered);
  if (!opened)
    for (const auto& [r, p] : known) out.toDecide.push_back(r->guid);
  return out;
}

std::optional<Gate> gate(const Source& source, int64_t upTo, Walk* walk) {
  ++gGatesWalked;
  std::optional<Gate> out;
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    Gate made;
    // A few hundred stretches at most: the basis names each.
    while (made.messageBits < 62 && (std::max<int64_t>(upTo, 0) >> made.messageBits) > 256) ++made.messageBits;
    gateFigures(db, made, std::nullopt, upTo, true, walk);
    out = std::move(made);
  });
  return out;
}

std::optional<Gate> extended(const Source& source, const Gate& earlier, int64_t upTo) {
  if (upTo == earlier.upTo) return earlier;
  std::optional<Gate> out;
  if (upTo < earlier.upTo) {
    // The position went down (the newest rows deleted): what lies between
    // is taken out again, read along the keys, where that leaves the
    // highest handle and chat named as they were; otherwise it is walked
    // anew.
    bool whole = false;
    SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
      Gate made = earlier;
      Gate between;
      between.messageBits = earlier.messageBits;
      gateFigures(db, between, upTo, earlier.upTo, false);
      if ((between.rows != 0 && between.highestHandle >= earlier.highestHandle) ||
          (between.links != 0 && between.highestChat >= earlier.highestChat)) {
        whole = true;
        return;
      }
      made.upTo = upTo;
      made.rows -= between.rows;
      made.rowSum -= between.rowSum;
      made.links -= between.links;
      made.linkSum -= between.linkSum;
      for (const auto& [key, sum] : between.messageBuckets) made.messageBuckets[key] -= sum;
      std::erase_if(made.messageBuckets, [](const auto& bucket) { return bucket.second == 0; });
      out = std::move(made);
    });
    return whole ? gate(source, upTo) : out;
  }
  SourceGuidReader::withMessagesDatabase(source, [&](ReadOnlyDatabase& db) {
    Gate made = earlier;
    int bits = made.messageBits;
    while (bits < 62 && (upTo >> bits) > 256) ++bits;
    made.messageBuckets = coarsened(made.messageBuckets, made.messageBits, bits);
    made.messageBits = bits;
    gateFigures(db, made, earlier.upTo, upTo, false);
    out = std::move(made);
  });
  return out;
}

namespace {

constexpr std::string_view kRecordsForm = "each message's own record";

}  // namespace

std::optional<std::string> filesNow(const Source& source) {
  const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source);
  if (!database) return std::nullopt;
  if (const std::shared_ptr<const LiveDatabaseCopy> copy = LiveDatabaseCopies::toRead(*database))
    return copy->sourceIdentity() ? std::optional<std::string>("copy " + *copy->sourceIdentity()) : std::nullopt;
  const std::optional<std::string> identity = ChatDBReader::DeferredChecks::identityOf(database->database);
  return identity ? std::optional<std::string>("in place " + *identity) : std::nullopt;
}

namespace {

// The part of a basis that names the files it was made over, with the rules.
std::string filesPart(const std::string& rules, const std::string& files) {
  const std::string both = std::to_string(rules.size()) + ":" + rules + files;
  return "; files " + Digest::hex(Digest::Algorithm::sha256, both);
}

}  // namespace

bool madeOver(const std::string& recordedBasis, const std::string& rules, const std::string& files) {
  return recordsReadable(recordedBasis) && recordedBasis.ends_with(filesPart(rules, files));
}

namespace {

// The handle or chat rows the gate's rows and links can name, each ROWID
// with its value; one made later above them decides none of these
// messages.
std::vector<std::pair<int64_t, std::string>> named(const std::vector<std::pair<int64_t, std::string>>& rows,
                                                   int64_t highest) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const auto& row : rows)
    if (row.first <= highest) out.push_back(row);
  return out;
}

// The part of a basis that the gate decides, with the rules.
std::string gatePart(const std::string& rules, const Gate& gate) {
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  const auto add = [&](const std::string& label, const std::string& value) {
    const std::string head = label + " " + std::to_string(value.size()) + ":";
    hasher.update(head);
    hasher.update(value);
  };
  add("rules", rules);
  add("rows", std::to_string(gate.upTo) + " " + std::to_string(gate.rows) + " " + std::to_string(gate.rowSum));
  add("links", std::to_string(gate.links) + " " + std::to_string(gate.linkSum));
  const auto text = [&](const std::vector<std::pair<int64_t, std::string>>& rows, int64_t highest) {
    std::string out = std::to_string(highest) + ";";
    for (const auto& [rowID, value] : named(rows, highest))
      out += std::to_string(rowID) + " " + std::to_string(value.size()) + ":" + value;
    return out;
  };
  add("handles", text(gate.handles, gate.highestHandle));
  add("chats", text(gate.chats, gate.highestChat));
  return std::string(kRecordsForm) + "; gate " + hasher.finishHex();
}

// Stretches of a table's ROWIDs with the sum of their rows' mixes, as few
// as a few dozen.
struct Buckets {
  int bits = 0;
  std::map<int64_t, uint64_t> sums;
};

Buckets tableBuckets(const std::vector<std::pair<int64_t, std::string>>& rows, const std::vector<uint64_t>& folds,
                     int64_t highest) {
  // (Folds made apart where the gate came without them.)
  const std::vector<uint64_t> made = folds.size() == rows.size() ? std::vector<uint64_t>() : foldsOf(rows);
  const std::vector<uint64_t>& fold = folds.size() == rows.size() ? folds : made;
  Buckets out;
  int64_t top = 0;
  for (const auto& row : rows)
    if (row.first <= highest) top = std::max(top, row.first);
  while (out.bits < 62 && (top >> out.bits) > 64) ++out.bits;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t rowID = rows[i].first;
    if (rowID > highest) continue;
    out.sums[rowID < 0 ? -1 : rowID >> out.bits] += mixed(mixed(static_cast<uint64_t>(rowID)) ^ fold[i]);
  }
  return out;
}

// The head that says under what the stretches were summed: the rules and
// the position.
std::string bucketsHead(const std::string& rules, int64_t upTo) {
  const std::string both = std::to_string(rules.size()) + ":" + rules + std::to_string(upTo);
  return Digest::hex(Digest::Algorithm::sha256, both).substr(0, 16);
}

std::string bucketsText(char label, const Buckets& buckets) {
  char hex[17];
  std::string out = " " + std::string(1, label) + std::to_string(buckets.bits);
  for (const auto& [key, sum] : buckets.sums) {
    if (sum == 0) continue;
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
    out += "," + std::to_string(key) + ":" + hex;
  }
  return out;
}

// The three lists of a basis's stretches (messages, handles, chats) and its
// head; absent where it names none or is not whole.
struct RecordedBuckets {
  std::string head;
  Buckets lists[3];
};

std::optional<RecordedBuckets> recordedBuckets(const std::string& basis) {
  constexpr std::string_view kPart = "; buckets ";
  const size_t at = basis.find(kPart);
  if (at == std::string::npos) return std::nullopt;
  const size_t end = basis.find(';', at + kPart.size());
  const std::string_view part = std::string_view(basis).substr(
      at + kPart.size(), (end == std::string::npos ? basis.size() : end) - at - kPart.size());
  RecordedBuckets out;
  size_t place = part.find(' ');
  if (place == std::string::npos) return std::nullopt;
  out.head = std::string(part.substr(0, place));
  const char labels[3] = {'m', 'h', 'c'};
  for (int list = 0; list < 3; ++list) {
    if (place >= part.size() || part[place] != ' ' || place + 1 >= part.size() || part[place + 1] != labels[list])
      return std::nullopt;
    size_t next = part.find(' ', place + 1);
    if (next == std::string::npos) next = part.size();
    const std::string_view text = part.substr(place + 2, next - place - 2);
    // "<bits>[,<key>:<sum>]..."
    size_t comma = text.find(',');
    const std::string_view bits = text.substr(0, comma);
    const auto number = [](std::string_view t, auto& value, int base) {
      const auto [e, error] = std::from_chars(t.data(), t.data() + t.size(), value, base);
      return !t.empty() && error == std::errc() && e == t.data() + t.size();
    };
    if (!number(bits, out.lists[list].bits, 10) || out.lists[list].bits < 0 || out.lists[list].bits > 62)
      return std::nullopt;
    while (comma != std::string_view::npos) {
      const size_t after = text.find(',', comma + 1);
      const std::string_view entry =
          text.substr(comma + 1, (after == std::string_view::npos ? text.size() : after) - comma - 1);
      const size_t colon = entry.find(':');
      int64_t key = 0;
      uint64_t sum = 0;
      if (colon == std::string_view::npos || !number(entry.substr(0, colon), key, 10) ||
          !number(entry.substr(colon + 1), sum, 16))
        return std::nullopt;
      out.lists[list].sums[key] = sum;
      comma = after;
    }
    place = next;
  }
  return out;
}

// The keys of the stretches whose sums differ, both taken at the coarser
// of their two widths (given back in `bits`).
std::set<int64_t> differing(const Buckets& recorded, const Buckets& now, int& bits) {
  bits = std::max(recorded.bits, now.bits);
  const std::map<int64_t, uint64_t> a = coarsened(recorded.sums, recorded.bits, bits);
  const std::map<int64_t, uint64_t> b = coarsened(now.sums, now.bits, bits);
  std::set<int64_t> out;
  for (const auto& [key, sum] : a)
    if (const auto it = b.find(key); it == b.end() ? sum != 0 : it->second != sum) out.insert(key);
  for (const auto& [key, sum] : b)
    if (a.count(key) == 0 && sum != 0) out.insert(key);
  return out;
}

}  // namespace

std::string basis(const std::string& rules, const Gate& gate, const std::optional<std::string>& files) {
  const Buckets messages{gate.messageBits, gate.messageBuckets};
  return gatePart(rules, gate) + "; buckets " + bucketsHead(rules, gate.upTo) + bucketsText('m', messages) +
         bucketsText('h', tableBuckets(gate.handles, gate.handleFolds, gate.highestHandle)) +
         bucketsText('c', tableBuckets(gate.chats, gate.chatFolds, gate.highestChat)) +
         (files ? filesPart(rules, *files) : "");
}

bool holds(const std::string& recordedBasis, const std::string& rules, const Gate& gate) {
  const std::string made = gatePart(rules, gate);
  return recordedBasis.starts_with(made) &&
         (recordedBasis.size() == made.size() || recordedBasis.compare(made.size(), 2, "; ") == 0);
}

std::optional<Reach> reach(const std::string& recordedBasis, const std::string& rules, const Gate& gate) {
  const std::optional<RecordedBuckets> recorded = recordedBuckets(recordedBasis);
  if (!recorded || recorded->head != bucketsHead(rules, gate.upTo)) return std::nullopt;
  Reach out;
  out.upTo = gate.upTo;
  out.messages = differing(recorded->lists[0], Buckets{gate.messageBits, gate.messageBuckets}, out.messageBits);
  out.handles =
      differing(recorded->lists[1], tableBuckets(gate.handles, gate.handleFolds, gate.highestHandle), out.handleBits);
  out.chats = differing(recorded->lists[2], tableBuckets(gate.chats, gate.chatFolds, gate.highestChat), out.chatBits);
  return out;
}

bool recordsReadable(const std::string& recordedBasis) {
  return recordedBasis.starts_with(kRecordsForm);
}

bool mayReach(const Reach& reach, std::optional<std::string_view> record) {
  if (!reach.handles.empty() || !reach.chats.empty()) return true;
  const std::optional<Parsed> p = record ? parsed(*record) : std::nullopt;
  return !p || p->rowID < 0 || p->rowID > reach.upTo || reach.messages.count(p->rowID >> reach.messageBits) != 0;
}

}  // namespace tessaly::KeptOutMessages
