#include "ingest/ChatDBReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/Path.h"
#include "common/SplitMix.h"
#include "common/UnicodeText.h"
#include "ingest/AttributedBodyDecoder.h"
#include "ingest/ChatLookup.h"
#include "ingest/LiveDatabaseCopies.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/MessageRowsDigest.h"
#include "records/AppleDate.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
namespace {

// Column 8: the attributed body, only for rows whose text is NULL or empty
// (the only rows that need it), so that other rows carry no blob through the
// statement.
std::string attributedBodyColumn(const ReadOnlyDatabase::ColumnNames& messageColumns) {
  if (messageColumns.count("attributedBody") == 0) return "NULL AS attributed_body";
  if (messageColumns.count("text") == 0) return "m.attributedBody AS attributed_body";
  return "CASE WHEN m.text IS NULL OR m.text = '' THEN m.attributedBody END AS attributed_body";
}

// The whole attributed body, whatever the text: a body whose words are not
// the text column's is a version of the message the archive keeps.
std::string wholeBodyColumn(const ReadOnlyDatabase::ColumnNames& messageColumns) {
  return messageColumns.count("attributedBody") != 0 ? "m.attributedBody AS attributed_body"
                                                     : "NULL AS attributed_body";
}

// A column name read from the database itself, quoted so that it stays one
// name whatever it holds.
std::string quotedName(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The app that makes a link preview of a message's link, as Messages names
// it in the row's balloon_bundle_id.
constexpr std::string_view kLinkPreviewProvider = "com.apple.messages.URLBalloonProvider";

// "SELECT <columns> FROM message m NOT INDEXED" with the joins the schema
// allows; the selection clauses are added by the callers. The messages are
// found through the table itself: an index of a damaged database can lack a
// row while every page still passes the quick check, and a read through it
// would never see that row. Columns 0-7 are the message fields, 8 the
// attributed body, 9 the message's ROWID (which the attachment pass uses to
// find the messages that were read).
// With `chatJoined` false the chat columns are NULL and the chat tables are
// not joined: the reader then looks each message's chat up itself.
std::string selectAndJoins(const ChatDBReader::Schema& schema, bool chatJoined = true) {
  const bool joinChat = (schema.canJoinChat || schema.canJoinRecoverable) && chatJoined;
  auto probed = [&](const char* column, const char* fallback) {
    const std::string name = column;
    return (schema.messageColumns.count(name) != 0 ? "m." + name : std::string(fallback)) + " AS " + name;
  };
  std::string sql = "SELECT m.guid AS guid, " + probed("text", "NULL") + ", " + probed("date", "0") + ", " +
                    probed("is_from_me", "0") + ", " + probed("service", "NULL") + ", " +
                    (schema.hasHandle ? "h.id AS handle" : "NULL AS handle") + ", " +
                    (joinChat ? "c.chat_identifier AS chat_identifier" : "NULL AS chat_identifier") + ", " +
                    (joinChat ? "c.display_name AS chat_display_name" : "NULL AS chat_display_name") +
                    ", " + wholeBodyColumn(schema.messageColumns) + ", m.ROWID AS message_rowid";
  // Column 10: whether the row holds content the archive does not take;
  // 11 on what it holds beyond the archive's columns.
  const std::optional<std::string> notKept =
      ChatDBReader::contentNotKeptCondition(schema.messageColumns, schema.hasRecoverableParts);
  sql += ", " + (notKept ? "(" + *notKept + ")" : std::string("0")) + " AS content_not_kept" +
         ChatDBReader::versionColumns(schema);
  sql += " FROM message m NOT INDEXED";
  if (schema.hasHandle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (joinChat && !schema.canJoinRecoverable) {
    sql +=
        " LEFT JOIN (\n"
        "    SELECT message_id, MIN(chat_id) AS chat_id\n"
        "    FROM chat_message_join GROUP BY message_id\n"
        " ) cmj ON cmj.message_id = m.ROWID"
        " LEFT JOIN chat c ON c.ROWID = cmj.chat_id";
  } else if (joinChat) {
    // A message that chat_message_join links to no chat has the one that
    // Recently Deleted names.
    std::string chatID = "crmj.chat_id";
    if (schema.canJoinChat) {
      sql +=
          " LEFT JOIN (SELECT message_id, MIN(chat_id) AS chat_id FROM chat_message_join GROUP BY message_id) cmj"
          " ON cmj.message_id = m.ROWID";
      chatID = "COALESCE(cmj.chat_id, crmj.chat_id)";
    }
    sql +=
        " LEFT JOIN (SELECT message_id, MIN(chat_id) AS chat_id FROM chat_recoverable_message_join GROUP BY"
        " message_id) crmj ON crmj.message_id = m.ROWID LEFT JOIN chat c ON c.ROWID = " +
        chatID;
  }
  return sql;
}

// A limited read takes the oldest rows first; rows that share a date are
// ordered by ROWID, so that a limit always cuts the same rows and the rest of
// a date group can be found again.
constexpr const char* kOrder = " ORDER BY m.date ASC, m.ROWID ASC";
// Any other read walks the table in its own order, which needs no sorting.
constexpr const char* kTableOrder = " ORDER BY m.ROWID ASC";

// The rows a read selects, as a condition on `m` (empty: every row).
std::string selection(bool hasDate, std::optional<int64_t> afterDate, std::optional<int64_t> afterRowID) {
  if (!hasDate) return {};
  const std::string date = afterDate ? "m.date > " + std::to_string(*afterDate) : std::string();
  const std::string row = afterRowID ? "m.ROWID > " + std::to_string(*afterRowID) : std::string();
  if (date.empty() || row.empty()) return date.empty() ? row : date;
  return "(" + date + " OR " + row + ")";
}

// " WHERE" with the selected rows and a further condition, either possibly
// empty.
std::string where(const std::string& selected, const std::string& more = {}) {
  if (selected.empty() && more.empty()) return {};
  if (selected.empty() || more.empty()) return " WHERE " + (selected.empty() ? more : selected);
  return " WHERE " + selected + " AND " + more;
}

std::string dateEquals(std::optional<int64_t> date) {
  return date ? "m.date = " + std::to_string(*date) : std::string("m.date IS NULL");
}

// The dates of the SQL rows of one statement, as SQLite holds them (NULL
// stays absent; NULL sorts first).
struct RowTracker {
  int64_t sqlRows = 0;
  // Rows whose ROWID differs from the row before: in ROWID order, the
  // messages met (a join may repeat one).
  int64_t distinctRows = 0;
  std::optional<int64_t> lastRowID;
  int64_t undatedRows = 0;
  std::optional<int64_t> firstDate;  // of the dated rows
  std::optional<int64_t> lastDate;
  bool datedRowsShareOneDate = true;

  void note(const std::optional<int64_t>& date, int64_t rowID) {
    ++sqlRows;
    if (rowID != lastRowID) ++distinctRows;
    lastRowID = rowID;
    if (!date) {
      ++undatedRows;
      return;
    }
    if (!firstDate)
      firstDate = date;
    else if (date != firstDate)
      datedRowsShareOneDate = false;
    lastDate = date;
  }
};

// The messages the message pass delivered, as the attachment pass needs
// them: their ROWIDs when the database keeps guids unique (as Messages
// does), else their guids, so that a message sharing a delivered message's
// guid counts as delivered too.
class DeliveredMessages {
 public:
  explicit DeliveredMessages(bool guidsUnique) : byRowID_(guidsUnique) {}

  bool byRowID() const { return byRowID_; }
  bool empty() const { return rowIDs_.empty() && bits_.empty() && guids_.empty(); }

  void add(int64_t rowID, const std::string& guid) {
    if (byRowID_)
      rowIDs_.push_back(rowID);
    else
      guids_.insert(guid);
  }

  // Call once after the last add. ROWIDs lying close together (as Messages
  // gives them) become one bit each over their range, which is quicker to
  // build and to ask than the sorted list that sparse ones become.
  void seal() {
    if (rowIDs_.empty()) return;
    const auto [low, high] = std::minmax_element(rowIDs_.begin(), rowIDs_.end());
    const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low);
    if (span / 64 <= rowIDs_.size()) {
      lowest_ = *low;
      bits_.assign(static_cast<size_t>(span / 64 + 1), 0);
      for (const int64_t rowID : rowIDs_) {
        const uint64_t at = static_cast<uint64_t>(rowID) - static_cast<uint64_t>(lowest_);
        bits_[at / 64] |= uint64_t{1} << (at % 64);
      }
      std::vector<int64_t>().swap(rowIDs_);
      return;
    }
    std::sort(rowIDs_.begin(), rowIDs_.end());
  }

  bool contains(int64_t rowID, const std::string& guid) const {
    if (!byRowID_) return guids_.count(guid) != 0;
    if (bits_.empty()) return std::binary_search(rowIDs_.begin(), rowIDs_.end(), rowID);
    if (rowID < lowest_) return false;
    const uint64_t at = static_cast<uint64_t>(rowID) - static_cast<uint64_t>(lowest_);
    return at / 64 < bits_.size() && (bits_[at / 64] >> (at % 64) & 1) != 0;
  }

 private:
  bool byRowID_;
  std::vector<int64_t> rowIDs_;
  int64_t lowest_ = 0;          // with bits_: the ROWID of bit 0
  std::vector<uint64_t> bits_;  // one bit per ROWID from lowest_, when dense
  std::unordered_set<std::string> guids_;
};

class MessagePass {
 public:
  // With `chats`, the statements leave the chat columns NULL and each
  // message's chat is looked up there.
  // With `countsContentNotKept`, the statements select column 10.
  MessagePass(const std::string& sourceID, const std::string& owner, const MessageCallback& onMessage,
              IngestStats& stats, DeliveredMessages& delivered, ChatLookup* chats, bool countsContentNotKept)
      : countsContentNotKept_(countsContentNotKept),
        sourceID_(sourceID),
        owner_(owner),
        onMessage_(onMessage),
        stats_(stats),
        delivered_(delivered),
        chats_(chats) {}

  RowTracker run(ReadOnlyDatabase& db, const std::string& sql) {
    RowTracker tracker;
    db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
      const std::optional<int64_t> date = row.int64(2);
      const int64_t rowID = row.int64(9).value_or(0);
      tracker.note(date, rowID);
      lastDate_ = date;
      lastRowID_ = rowID;
      deliver(row);
    });
    return tracker;
  }

  // Each message linked beyond one chat keeps its links as a version.
  void takeLinksFrom(ChatLookup& links) { links_ = &links; }

  // Of the last SQL row the passes met (a NULL guid too): its date and ROWID.
  std::optional<int64_t> lastDate() const { return lastDate_; }
  int64_t lastRowID() const { return lastRowID_; }

 private:
  void deliver(const ReadOnlyDatabase::Row& row) {
    std::optional<std::string> guid = row.string(0);
    if (!guid) {
      // Still used up a place of the LIMIT; counted, so that the run says
      // what it could not archive.
      ++stats_.rowsWithoutGuid;
      return;
    }
    const int64_t raw = row.int64(2).value_or(0);
    VorpMessage m;
    m.guid = std::move(*guid);
    m.owner = owner_;
    {
      // The shown text as shownText() takes it, and what the row holds
      // beyond it from the same columns.
      ChatDBReader::RowTexts texts = ChatDBReader::rowTexts(row.stmt, 1, 8);
      m.versions = ChatDBReader::rowVersions(row.stmt, 11, row.int64(10).value_or(0) != 0, 1, 8, texts).versions;
      m.text = !texts.shown.empty() ? std::optional<std::string>(std::move(texts.shown))
                                    : ReadOnlyDatabase::Row{row.stmt}.wholeString(1);
    }
    if (raw != 0) {
      m.date = appleDate(raw);
      m.rawDate = raw;
      if (!stats_.maxRawDate || raw > *stats_.maxRawDate) stats_.maxRawDate = raw;
      if (!stats_.minRawDate || raw < *stats_.minRawDate) stats_.minRawDate = raw;
    }
    m.isFromMe = row.boolean(3);
    m.handle = row.string(5);
    const std::optional<int64_t> rowIDValue = row.int64(9);
    const int64_t rowID = rowIDValue.value_or(0);
    if (chats_ == nullptr) {
      m.chatIdentifier = row.string(6);
      m.chatDisplayName = row.string(7);
    } else if (const ChatLookup::Chat* chat = rowIDValue ? chats_->find(*rowIDValue) : nullptr) {
      // (A row whose ROWID column is NULL matches no link in the join.)
      m.chatIdentifier = chat->identifier;
      m.chatDisplayName = chat->displayName;
    }
    if (links_ != nullptr && rowIDValue)
      if (const std::string* links = links_->linksOf(*rowIDValue))
        m.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::chats, *links));
    m.service = row.string(4);
    if (countsContentNotKept_ && row.int64(10).value_or(0) != 0) ++stats_.messagesWithContentNotKept;
    m.seenIn.push_back(sourceID_);
    delivered_.add(rowID, m.guid);
    ++stats_.messagesRead;
    onMessage_(std::move(m));
  }

  bool countsContentNotKept_;
  const std::string& sourceID_;
  const std::string& owner_;
  const MessageCallback& onMessage_;
  IngestStats& stats_;
  DeliveredMessages& delivered_;
  ChatLookup* chats_;
  ChatLookup* links_ = nullptr;
  std::optional<int64_t> lastDate_;
  int64_t lastRowID_ = 0;
};

// Whether the database refuses two messages with one guid: a unique,
// non-partial index on exactly the guid column (Messages declares it so).
bool guidsAreUnique(ReadOnlyDatabase& db) {
  return db
      .scalarInt(
          "SELECT 1 FROM pragma_index_list('message') AS l JOIN pragma_index_info(l.name) AS i "
          "WHERE l.\"unique\" = 1 AND l.partial = 0 GROUP BY l.name "
          "HAVING COUNT(*) = 1 AND MAX(i.name) = 'guid' COLLATE NOCASE LIMIT 1;")
      .has_value();
}

// The attachments of the delivered messages: every attachment row whose
// message has a guid that one of the delivered messages has. The statement
// walks the attachment links once; the selection is checked against what the
// message pass noted instead of running the message statement again. Rows
// come ordered by that message's guid, then by link, and each (attachment,
// message) pair is delivered once.
int64_t attachmentPass(ReadOnlyDatabase& db, const DeliveredMessages& delivered, const std::string& selected,
                       const std::string& sourceID, const std::string& owner, const AttachmentCallback& onAttachment) {
  // With no message delivered no row can pass (a read with nothing new
  // would otherwise still walk every link).
  if (delivered.empty()) return 0;
  if (!db.tableExists("attachment") || !db.tableExists("message_attachment_join")) return 0;
  const ReadOnlyDatabase::ColumnNames columns = db.columns("attachment");
  auto probed = [&](const char* column) {
    const std::string name = column;
    return (columns.count(name) != 0 ? "a." + name : std::string("NULL")) + " AS " + name;
  };
  std::string sql = "SELECT a.guid, " + probed("filename") + ", " + probed("mime_type") + ", " + probed("total_bytes") +
                    ", " + probed("transfer_name") + ", m.guid AS message_guid, m.ROWID AS message_rowid, " +
                    probed("transfer_state") +
                    " FROM attachment a "
                    "JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
                    "JOIN message m ON m.ROWID = maj.message_id "
                    "WHERE m.guid IS NOT NULL";
  // Every delivered message is a selected one; with unique guids no other
  // message can share its guid, so the others need not be looked at.
  if (delivered.byRowID() && !selected.empty()) sql += " AND " + selected;
  sql += " ORDER BY m.guid, m.ROWID, maj.ROWID";
  std::set<std::string> deliveredPairs;
  std::set<std::string> seenGuids;
  int64_t count = 0;
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
    std::optional<std::string> messageGUID = row.string(5);
    if (!messageGUID || !delivered.contains(row.int64(6).value_or(0), *messageGUID)) return;
    std::optional<std::string> guid = row.string(0);
    if (!guid) return;
    if (!deliveredPairs.insert(*guid + "|" + *messageGUID).second) return;
    if (seenGuids.insert(*guid).second) ++count;
    std::optional<std::string> filename = row.string(1);
    std::optional<std::string> original = row.string(4);
    if (!original && filename) original = Path::lastComponent(*filename);
    const bool hadFile = filename.has_value();
    VorpAttachment attachment(std::move(*guid), std::move(filename), std::move(original), row.string(2),
                              row.int64(3).value_or(0), owner, {sourceID}, std::move(messageGUID), hadFile);
    if (const std::optional<int64_t> state = row.int64(7))
      attachment.transferFinished = *state == VorpAttachment::finishedTransferState;
    onAttachment(std::move(attachment));
  });
  return count;
}

// Completes a limited read whose `tracker` filled the limit, so that the
// watermark it returns never skips an unread row and always moves forward.
// `selected` is the read's selection; every statement here stays inside it.
std::optional<int64_t> completeLimitedRead(ReadOnlyDatabase& db, MessagePass& pass, const std::string& select,
                                           const std::string& selected, const RowTracker& tracker, int64_t limit,
                                           const IngestStats& stats) {
  if (!tracker.lastDate) {
    // Every row read has no date. Such rows sort first and only a read
    // without a date watermark selects them, so read all of them now; they
    // do not use up the limit: go on with the dated rows, or the next read
    // would start with the same undated rows again.
    pass.run(db, select + where(selected, dateEquals(std::nullopt)) + kOrder + " LIMIT -1 OFFSET " +
                     std::to_string(limit));
    const RowTracker dated = pass.run(db, select + where(selected, "m.date IS NOT NULL") + kOrder +
                                              " LIMIT " + std::to_string(limit));
    if (dated.sqlRows == limit) return completeLimitedRead(db, pass, select, selected, dated, limit, stats);
    return stats.maxRawDate;
  }
  if (tracker.datedRowsShareOneDate) {
    // A watermark below that one date would select the same rows for ever:
    // read the rest of the date's rows instead and resume after it.
    const int64_t readOfDate = tracker.sqlRows - tracker.undatedRows;
    pass.run(db, select + where(selected, dateEquals(tracker.lastDate)) + kOrder + " LIMIT -1 OFFSET " +
                     std::to_string(readOfDate));
    return tracker.lastDate;
  }
  // Rows dated like the last one may lie beyond the limit: stay just below
  // that date (the rows read again merge by guid). The last date is above the
  // first, so it is above INT64_MIN and the subtraction cannot wrap; should it
  // ever be the smallest value, keep the stored watermark.
  if (*tracker.lastDate == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return *tracker.lastDate - 1;
}

// What a check found of a file: its damage, if any, and whether the indexes
// later searches may go along hold every row of their tables
// (indexComparisons()).
struct CheckFinding {
  std::optional<std::string> damage;
  bool indexesWhole = false;
};

// A keyed 64-bit mix (SplitMix64's finaliser around a key): for each key a
// bijection of its input.
uint64_t mixed(uint64_t x, uint64_t key) {
  return splitMix64(x + key + 0x9e3779b97f4a7c15ULL);
}

// One figure for the rows a statement gives (a ROWID, then values),
// whatever their order: their number and the wrapping sum of a keyed hash of
// each row, every value hashed with its type. The key is drawn anew for each
// check, so no file can be made to give the figure of rows it does not hold
// but by chance.
struct RowDigest {
  uint64_t count = 0;
  uint64_t sum = 0;
  friend bool operator==(const RowDigest&, const RowDigest&) = default;
};

uint64_t valueHash(sqlite3_stmt* stmt, int column, const std::array<uint64_t, 3>& key) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: return mixed(static_cast<uint64_t>(sqlite3_column_int64(stmt, column)), key[1]);
    case SQLITE_FLOAT: {
      const double real = sqlite3_column_double(stmt, column);
      uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      return mixed(bits, key[1] ^ 1);
    }
    case SQLITE_NULL: return mixed(0, key[1] ^ 2);
    default: {
      const bool text = sqlite3_column_type(stmt, column) == SQLITE_TEXT;
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
      uint64_t value = mixed(size, key[1] ^ (text ? 3 : 4));
      for (size_t at = 0; at < size; at += 8) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, bytes + at, std::min<size_t>(8, size - at));
        value = mixed(value ^ chunk, key[2]);
      }
      return value;
    }
  }
}

RowDigest digestOf(ReadOnlyDatabase& db, const std::string& sql, const std::array<uint64_t, 3>& key) {
  RowDigest digest;
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
    sqlite3_stmt* stmt = row.stmt;
    uint64_t hash = mixed(static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), key[0]);
    for (int column = 1; column < sqlite3_column_count(stmt); ++column)
      hash = mixed(hash ^ valueHash(stmt, column, key), key[2]);
    digest.sum += hash;
    ++digest.count;
  });
  return digest;
}

// SQL's names and keywords, which ignore the case of ASCII letters, in
// capitals.
std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The name that reaches the table's own row ids: one of the three SQLite
// gives them that no column of the table takes, or a column that stands for
// them (the one INTEGER PRIMARY KEY); absent when every name is taken.
std::optional<std::string> rowIDName(ReadOnlyDatabase& db, const std::string& table) {
  std::set<std::string> taken;
  std::vector<std::string> keys;  // the primary key's columns
  std::string keyType;
  db.query("SELECT name, type, pk FROM pragma_table_info(?1)", {table}, [&](const ReadOnlyDatabase::Row& row) {
    const std::string name = upperCased(row.string(0).value_or(""));
    taken.insert(name);
    if (row.int64(2).value_or(0) > 0) {
      keys.push_back(name);
      keyType = upperCased(row.string(1).value_or(""));
    }
  });
  for (const char* name : {"ROWID", "_ROWID_", "OID"})
    if (taken.count(name) == 0) return std::string(name);
  // Every name is a column's: ROWID still reaches the row ids when it is the
  // table's INTEGER PRIMARY KEY (as Messages declares it).
  if (keys.size() == 1 && keys[0] == "ROWID" && keyType == "INTEGER") return std::string("ROWID");
  return std::nullopt;
}

// One comparison of an index with its table: the same columns, with the
// table's own row ids, read through the table and through the index.
struct IndexComparison {
  std::string throughTable;
  std::string throughIndex;
};

// How to tell whether `index` of `table` holds every row of the table with
// the values the table holds in the columns it keeps: the rows read through
// each, compared by their digests under one fresh key. Absent for an index
// that is never taken as whole (one on an expression, or one whose table's
// row ids no name reaches).
std::optional<IndexComparison> comparisonOf(ReadOnlyDatabase& db, const std::string& table,
                                            const std::string& index) {
  // The entries must lead to the rows they stand for: compared by the row
  // ids themselves, never by a column that only takes their name.
  const std::optional<std::string> rowID = rowIDName(db, table);
  if (!rowID) return std::nullopt;
  std::string columns;
  bool onExpression = false;
  db.query("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {index},
           [&](const ReadOnlyDatabase::Row& row) {
             const std::optional<std::string> name = row.string(0);
             if (name)
               columns += ", " + ReadOnlyDatabase::quotedName(*name);
             else
               onExpression = true;
           });
  if (onExpression || columns.empty()) return std::nullopt;
  const std::string rows = "SELECT " + *rowID + columns + " FROM " + table + " ";
  return IndexComparison{rows + "NOT INDEXED", rows + "INDEXED BY " + ReadOnlyDatabase::quotedName(index)};
}

// The comparisons that tell whether the indexes later searches may go
// along, where the file has them, hold every row of their tables: the
// message table's date index (the quiet windows, the source's first and
// last dates) and the links' index on their message column (a message's
// chat). An index that lacks a row, or holds one under another value,
// passes the quick check, and a search along it would not see that row
// where it is. Not damage to a read, which goes through the tables. Absent
// when an index there can never be taken as whole.
std::optional<std::vector<IndexComparison>> indexComparisons(ReadOnlyDatabase& db) {
  std::vector<IndexComparison> comparisons;
  const auto add = [&](const std::string& table, const std::string& column) {
    const std::optional<std::string> index = db.indexLeadingWith(table, column);
    if (!index) return true;
    std::optional<IndexComparison> comparison = comparisonOf(db, table, *index);
    if (!comparison) return false;
    comparisons.push_back(std::move(*comparison));
    return true;
  };
  if (!add("message", "date")) return std::nullopt;
  if (db.tableExists("chat_message_join") && !add("chat_message_join", "message_id")) return std::nullopt;
  return comparisons;
}

// The digest of one statement's rows, read on a connection of its own;
// absent when the file cannot give them all.
std::optional<RowDigest> digestOn(const std::string& path, ReadOnlyDatabase::OpenMode mode, const std::string& sql,
                                  const std::array<uint64_t, 3>& key) {
  try {
    ReadOnlyDatabase db(path, mode);
    return digestOf(db, sql, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::atomic<int64_t> gChecksMade{0};

// A damaged file can make the ordered read return one row twice and skip
// another without any error. A quick check (the structure of every page,
// without comparing indexes to their tables) finds such damage; the read
// still goes ahead, so that what can be read is kept. `openedPath` is the
// file to check (a private copy, say), `databasePath` the one to name.
CheckFinding integrityProblem(const std::string& openedPath, ReadOnlyDatabase::OpenMode mode,
                              const std::string& databasePath) {
  gChecksMade.fetch_add(1);
  std::string found;
  try {
    ReadOnlyDatabase db(openedPath, mode);
    // Each side of each index comparison is read on a connection and a
    // thread of its own, beside the quick check: the check then takes about
    // as long as its longest part, not their sum. The same pages are read,
    // and the same verdict given, as one after the other. (Where no thread
    // can be had, a part runs when its result is asked for.)
    std::optional<std::vector<IndexComparison>> comparisons;
    try {
      comparisons = indexComparisons(db);
    } catch (const std::exception&) {
    }
    std::random_device random;
    std::array<uint64_t, 3> key{};
    for (uint64_t& part : key) part = (static_cast<uint64_t>(random()) << 32) ^ random();
    std::vector<std::future<std::optional<RowDigest>>> digests;
    if (comparisons)
      for (const IndexComparison& comparison : *comparisons)
        for (const std::string* sql : {&comparison.throughTable, &comparison.throughIndex})
          digests.push_back(std::async(std::launch::async | std::launch::deferred, digestOn, openedPath, mode, *sql,
                                       key));
    const std::vector<std::string> lines = db.quickCheck();
    if (lines.size() == 1 && lines[0] == "ok") {
      bool whole = comparisons.has_value();
      for (size_t at = 0; at + 1 < digests.size(); at += 2) {
        const std::optional<RowDigest> table = digests[at].get();
        const std::optional<RowDigest> index = digests[at + 1].get();
        whole = whole && table && index && *table == *index;
      }
      return CheckFinding{std::nullopt, whole};
    }
    for (const std::string& line : lines) {
      if (line.empty() || line.rfind("*** in database", 0) == 0) continue;
      found = line;
      break;
    }
    if (found.empty()) found = lines.empty() ? "no result" : lines[0];
    if (lines.size() > 2) found += " (and further problems)";
  } catch (const std::exception& e) {
    found = e.what();
  }
  for (char& c : found)
    if (c == '\n' || c == '\r') c = ' ';
  return CheckFinding{"the database " + databasePath + " is damaged (integrity check: " + found + ")", false};
}

// Whether the message table never hands a ROWID out twice: AUTOINCREMENT, as
// Messages declares it, keeps the highest ROWID ever given even when that row
// is deleted. Any other table may give a deleted row's ROWID to a new one,
// which a ROWID watermark would then skip.
bool rowIDsOnlyGrow(ReadOnlyDatabase& db) {
  const std::optional<std::string> sql =
      db.scalarString("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'message' COLLATE NOCASE");
  return sql && upperCased(*sql).find("AUTOINCREMENT") != std::string::npos;
}

// The highest ROWID the message table has ever handed out, deleted rows
// included (0 when none is on record).
int64_t handedOut(ReadOnlyDatabase& db) {
  if (!db.tableExists("sqlite_sequence")) return 0;
  return db.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'message' COLLATE NOCASE").value_or(0);
}

// The guid of the message at a ROWID; absent when there is no such row or
// its guid is NULL.
std::optional<std::string> guidAt(ReadOnlyDatabase& db, int64_t rowID) {
  return db.scalarString("SELECT guid FROM message WHERE ROWID = " + std::to_string(rowID));
}

// Why the database is not the one a read position was recorded in, or
// absent when it is. A row the record names that now holds another guid
// makes it another database (a replaced or restored one); a row that is gone
// was deleted. The row at the watermark gone (the newest message deleted or
// unsent), the database is the same while the table's AUTOINCREMENT counter
// still remembers handing that ROWID out and an earlier row of the record is
// still there; a record made before earlier rows were kept has none to tell.
std::optional<std::string> otherThanReadLast(ReadOnlyDatabase& db, const ReadFrom& from,
                                             std::optional<int64_t> highest) {
  constexpr const char* replaced = "the database was replaced";
  constexpr const char* topGone = "the message read last is no longer in the database";
  const int64_t at = *from.afterRowID;
  std::optional<std::string> there;
  if (highest && *highest >= at) {
    there = guidAt(db, at);
    if (there && from.rowIDGuid && *there != *from.rowIDGuid) return replaced;
  } else if (handedOut(db) < at) {
    return replaced;
  }
  bool earlierThere = false;
  for (const auto& [rowID, guid] : from.earlierRows) {
    if (rowID >= at) continue;
    const std::optional<std::string> now = guidAt(db, rowID);
    if (now && *now != guid) return replaced;
    earlierThere = earlierThere || now.has_value();
  }
  if (!there && !earlierThere) return topGone;
  return std::nullopt;
}

// A few rows below `top` to know the database by later: the three newest
// (a deleted newest message leaves the ones before it) and five spread over
// the table from its first row (another database holds other guids there).
// Each is one search along the table's key.
std::vector<std::pair<int64_t, std::string>> earlierRows(ReadOnlyDatabase& db, int64_t top) {
  std::vector<std::pair<int64_t, std::string>> rows;
  const auto take = [&](const std::string& sql) {
    db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
      const std::optional<int64_t> rowID = row.int64(0);
      std::optional<std::string> guid = row.string(1);
      if (!rowID || !guid) return;
      for (const auto& kept : rows)
        if (kept.first == *rowID) return;
      rows.emplace_back(*rowID, std::move(*guid));
    });
  };
  const std::string below = std::to_string(top);
  take("SELECT ROWID, guid FROM message WHERE ROWID < " + below + " AND guid IS NOT NULL ORDER BY ROWID DESC LIMIT 3");
  const std::optional<int64_t> lowest = db.scalarInt("SELECT MIN(ROWID) FROM message");
  if (!lowest || *lowest >= top) return rows;
  constexpr int64_t kSpread = 5;
  for (int64_t k = 0; k < kSpread; ++k) {
    const int64_t from = *lowest + (top - *lowest) / kSpread * k;
    take("SELECT ROWID, guid FROM message WHERE ROWID >= " + std::to_string(from) + " AND ROWID < " + below +
         " AND guid IS NOT NULL ORDER BY ROWID LIMIT 1");
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

VorpError changedWhileRead(const std::string& databasePath) {
  return VorpError::sourceUnreachable(databasePath + " changed while it was read, during each of " +
                                      std::to_string(LiveDatabaseCopy::maxAttempts) +
                                      " attempts; it is read again on the next run");
}

}  // namespace

namespace {

std::string selectionOf(std::string select, const std::string& selected, bool hasDate, std::optional<int64_t> limit) {
  select += where(selected);
  select += limit && hasDate ? kOrder : kTableOrder;
  if (limit) select += " LIMIT " + std::to_string(*limit);
  return select;
}

}  // namespace

int64_t ChatDBReader::checksMade() { return gChecksMade.load(); }

bool ChatDBReader::hasRecoverableParts(ReadOnlyDatabase& db) {
  return db.tableExists("recoverable_message_part") && db.columns("recoverable_message_part").count("message_id") != 0;
}

std::optional<std::string> ChatDBReader::contentNotKeptCondition(const ReadOnlyDatabase::ColumnNames& messageColumns,
                                                                 bool recoverableParts) {
  std::vector<std::string> held;
  if (messageColumns.count("payload_data") != 0) held.push_back("length(m.payload_data) > 0");
  if (messageColumns.count("message_summary_info") != 0) held.push_back("length(m.message_summary_info) > 0");
  if (recoverableParts) held.push_back("m.ROWID IN (SELECT message_id FROM recoverable_message_part)");
  if (held.empty()) return std::nullopt;
  std::string condition;
  for (const std::string& one : held) condition += (condition.empty() ? "" : " OR ") + one;
  return condition;
}

std::vector<std::string> ChatDBReader::recoverablePartColumns(ReadOnlyDatabase& db) {
  std::vector<std::string> out;
  if (!hasRecoverableParts(db)) return out;
  for (const std::string& c : db.columns("recoverable_message_part"))
    if (c != "message_id") out.push_back(c);
  return out;
}

std::string ChatDBReader::versionColumns(const Schema& schema) {
  const ReadOnlyDatabase::ColumnNames& columns = schema.messageColumns;
  const auto probed = [&columns](const char* name) {
    return columns.count(name) != 0 ? ", m." + std::string(name) : std::string(", NULL");
  };
  // The parts only of rows that have any: each row's would otherwise be
  // searched for.
  std::string parts = ", NULL";
  if (schema.hasRecoverableParts && !schema.recoverablePartColumns.empty()) {
    // quote() ends a text at its first NUL, which would give two parts that
    // differ only after it one digest: such a text is quoted as its bytes.
    // Every other value is quoted as it always was, so that the digests
    // archives already keep still name the same parts.
    std::string each;
    for (const std::string& c : schema.recoverablePartColumns) {
      const std::string column = "p." + quotedName(c);
      each += (each.empty() ? "" : " || ',' || ") + std::string("CASE WHEN typeof(") + column +
              ") = 'text' AND instr(CAST(" + column + " AS BLOB), x'00') > 0 THEN quote(CAST(" + column +
              " AS BLOB)) ELSE quote(" + column + ") END";
    }
    parts = ", CASE WHEN m.ROWID IN (SELECT message_id FROM recoverable_message_part) THEN (SELECT group_concat(x, "
            "';') FROM (SELECT " + each + " AS x FROM recoverable_message_part p WHERE p.message_id = m.ROWID ORDER "
            "BY x)) END";
  }
  // What the row says of its message beyond its text (the `details`
  // version), each column probed: older databases lack some. A number's 0
  // is none; a member added or removed is named by its handle's address
  // where the handle table has it, else by its row number.
  const auto nonZero = [&columns](const char* name) {
    return columns.count(name) != 0 ? ", NULLIF(m." + std::string(name) + ", 0)" : std::string(", NULL");
  };
  std::string member = ", NULL";
  if (columns.count("other_handle") != 0)
    member = schema.hasHandle ? ", CASE WHEN m.other_handle <> 0 THEN COALESCE((SELECT oh.id FROM handle oh WHERE "
                                "oh.ROWID = m.other_handle), m.other_handle) END"
                              : ", NULLIF(m.other_handle, 0)";
  return probed("payload_data") + probed("message_summary_info") + parts + probed("balloon_bundle_id") +
         probed("subject") + probed("group_title") + probed("thread_originator_guid") +
         probed("thread_originator_part") + probed("associated_message_guid") + nonZero("associated_message_type") +
         member + probed("expressive_send_style_id") + nonZero("item_type") + nonZero("group_action_type");
}

ChatDBReader::RowVersions ChatDBReader::rowVersions(sqlite3_stmt* row, int first, bool contentNotKept,
                                                    int textColumn, int bodyColumn, const RowTexts& texts) {
  const auto bytesOf = [row](int at) {
    const auto* raw = static_cast<const char*>(sqlite3_column_blob(row, at));
    return raw == nullptr ? std::string_view()
                          : std::string_view(raw, static_cast<size_t>(sqlite3_column_bytes(row, at)));
  };
  RowVersions out;
  if (contentNotKept) {
    const std::string_view summary = bytesOf(first + 1), parts = bytesOf(first + 2);
    out.versions.push_back(MessageVersion::ofContent(bytesOf(first), summary, parts));
    out.content = !summary.empty() || !parts.empty()               ? ContentKind::editHistory
                  : bytesOf(first + 3) == kLinkPreviewProvider ? ContentKind::linkPreview
                                                                   : ContentKind::appData;
  }
  if (texts.bodyUnreadable || texts.otherBodyText)
    out.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::body, bytesOf(bodyColumn)));
  if (sqlite3_column_type(row, first + 4) != SQLITE_NULL && sqlite3_column_bytes(row, first + 4) > 0) {
    out.hasSubject = true;
    out.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::subject, bytesOf(first + 4)));
  }
  {
    const std::string details = MessageVersion::detailsOf({{"group_title", bytesOf(first + 5)},
                                                           {"thread_originator_guid", bytesOf(first + 6)},
                                                           {"thread_originator_part", bytesOf(first + 7)},
                                                           {"associated_message_guid", bytesOf(first + 8)},
                                                           {"associated_message_type", bytesOf(first + 9)},
                                                           {"other_handle", bytesOf(first + 10)},
                                                           {"expressive_send_style_id", bytesOf(first + 11)},
                                                           {"item_type", bytesOf(first + 12)},
                                                           {"group_action_type", bytesOf(first + 13)}});
    if (!details.empty()) {
      out.hasDetails = true;
      out.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::details, details));
    }
  }
  // The raw bytes, before any reading repairs them (a text kept as a blob
  // is read as text too).
  if (const int type = sqlite3_column_type(row, textColumn); type == SQLITE_TEXT || type == SQLITE_BLOB) {
    const std::string_view raw = bytesOf(textColumn);
    if (!UnicodeText::isValidUtf8(raw)) {
      out.textNotUtf8 = true;
      out.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::text, raw));
    }
  }
  return out;
}

std::string ChatDBReader::messageStatement(const Schema& schema, const ReadFrom& from, std::optional<int64_t> limit) {
  const bool hasDate = schema.messageColumns.count("date") != 0;
  return selectionOf(selectAndJoins(schema), selection(hasDate, from.afterDate, from.afterRowID), hasDate, limit);
}

namespace {

using Check = std::future<CheckFinding>;

// The files (by path and identity) a check found sound with their indexes
// whole (indexComparisons()), in this process: what a search may go along the
// indexes of. Facts of file contents, which their identities name.
std::mutex gCheckedWholeLock;
std::map<std::string, std::string> gCheckedWhole;  // database path -> identity

void noteCheckedWhole(const ChatDBReader::DeferredChecks::SoundFile& file) {
  const std::lock_guard<std::mutex> held(gCheckedWholeLock);
  gCheckedWhole[file.databasePath] = file.identity;
}

// The deferral in force on this thread, if any.
thread_local ChatDBReader::DeferredChecks* currentDeferral = nullptr;

// What the schema probe finds of an open database.
ChatDBReader::Schema schemaOf(ReadOnlyDatabase& db, const std::string& databasePath) {
  ChatDBReader::Schema schema;
  schema.messageColumns = db.columns("message");
  if (schema.messageColumns.empty()) throw VorpError::sqlite("no `message` table in " + databasePath);
  schema.canJoinChat = db.tableExists("chat_message_join") && db.tableExists("chat");
  schema.hasHandle = db.tableExists("handle");
  schema.hasRecoverableParts = ChatDBReader::hasRecoverableParts(db);
  schema.recoverablePartColumns = ChatDBReader::recoverablePartColumns(db);
  schema.canJoinRecoverable = db.tableExists("chat_recoverable_message_join") && db.tableExists("chat");
  return schema;
}

// Where a read starts: the watermarks it reads on from, or why it reads the
// whole table although it was given a place to read on from.
struct Start {
  bool hasDate = false;
  // The table never hands a ROWID out twice; its highest then, if any.
  bool rowIDsGrow = false;
  std::optional<int64_t> highest;
  std::optional<int64_t> afterDate;
  std::optional<int64_t> afterRowID;
  std::optional<std::string> readWhole;
  // ROWID ranges at or below the position read again: stretches that lost
  // rows, where others may have come in beside the deletion (narrowed to
  // the rows the archive lacks, where it can tell).
  std::vector<std::pair<int64_t, int64_t>> readAgain;
  std::string selected;  // the rows to take, as a condition on `m`
  // What the table holds up to `highest`, where the judgement made it, or
  // being made beside the read where a position will be recorded.
  std::optional<MessageRowsDigest> digest;
  std::future<std::vector<MessageRowsDigest>> digesting;
};

// Whether the rows up to the read position are still those recorded with it
// (`recorded`, as MessageRowsDigest::text() gave it), but for rows deleted
// since. Sets start.digest to what the table holds up to its highest ROWID
// where that is known on the way, and start.readAgain to the stretches that
// lost rows, up to the position, where their sums cannot say that nothing
// came in beside the deletion (MessageRowsDigest::Change): reading their
// rows again costs only a merge of what the archive holds. A file that still has the identity it had when
// its rows were counted holds those rows; otherwise they are counted again,
// with the rows above the position in the same walk.
std::optional<std::string> rowsChanged(ReadOnlyDatabase& db, const std::string& recorded, int64_t at,
                                       const std::optional<std::string>& fileIdentity, Start& start) {
  const std::optional<MessageRowsDigest> before = MessageRowsDigest::parse(recorded);
  if (!before || before->upTo != at || !start.highest) return std::nullopt;  // judged as before it was kept
  if (before->file && before->file == fileIdentity) {
    if (*start.highest == at) start.digest = before;
    return std::nullopt;
  }
  std::vector<MessageRowsDigest> now;
  try {
    now = MessageRowsDigest::of(db.path(), db.mode(), {at, std::max(at, *start.highest)}, &*before);
  } catch (const VorpError&) {
    return "its rows could not be read to tell it from another database";
  }
  // (No row lies between the highest ROWID and a position above it.)
  start.digest = std::move(now[1]);
  start.digest->upTo = *start.highest;
  const MessageRowsDigest::Change change = before->changeIn(now[0]);
  if (change.gainedPairs) return "the database was replaced";
  for (const int64_t stretch : change.lostRows) {
    const auto [first, last] = MessageRowsDigest::rowIDsOf(stretch);
    if (!start.readAgain.empty() && start.readAgain.back().second + 1 == first)
      start.readAgain.back().second = std::min(last, at);
    else
      start.readAgain.emplace_back(first, std::min(last, at));
  }
  return std::nullopt;
}

// Of the rows of `ranges` (inclusive ROWID ranges, stretches that lost
// rows), those whose guids the archive lacks (`held`), as ranges: a
// deletion left the others as they were read, and only a row that came in
// beside it is read again (not one the rules kept out that still lies where
// it was decided, its decision standing: `keptOut`). The rows are found
// through the table itself, by ROWID, their guids asked a batch at a time.
// Where the rows lacked lie scattered over more ranges than a statement
// takes well, the stretches holding them are read again instead. A row
// without a guid is none an archive can hold.
std::vector<std::pair<int64_t, int64_t>> lackedIn(
    ReadOnlyDatabase& db, const std::vector<std::pair<int64_t, int64_t>>& ranges,
    const std::function<std::vector<bool>(const std::vector<std::string>&)>& held,
    const decltype(ReadFrom::keptOut)& keptOut) {
  constexpr size_t kBatch = 65536;
  constexpr size_t kMostRanges = 512;
  std::vector<std::pair<int64_t, int64_t>> rows;     // the rows lacked, neighbours joined
  std::vector<std::pair<int64_t, int64_t>> stretches;  // the parts of `ranges` in the stretches holding them
  const auto add = [](std::vector<std::pair<int64_t, int64_t>>& into, int64_t first, int64_t last, bool joins) {
    if (joins && !into.empty() && into.back().second + 1 >= first)
      into.back().second = std::max(into.back().second, last);
    else
      into.emplace_back(first, last);
  };
  for (const auto& range : ranges) {
    // Named apart: a structured binding cannot be captured by the lambda
    // below under every compiler this builds with.
    const int64_t first = range.first;
    const int64_t last = range.second;
    std::vector<int64_t> rowIDs;
    std::vector<std::string> guids;
    bool lastLacked = false;  // the row before, in ROWID order, was lacked
    const auto ask = [&] {
      if (guids.empty()) return;
      std::vector<bool> answers = held(guids);
      if (answers.size() != guids.size()) throw VorpError::sqlite("the archive answered for another number of guids");
      // Of the rest, a kept-out message whose decision stands where it lies
      // needs no read either.
      std::vector<std::pair<int64_t, std::string>> lacked;
      for (size_t i = 0; i < guids.size(); ++i)
        if (!answers[i]) lacked.emplace_back(rowIDs[i], guids[i]);
      if (keptOut && !lacked.empty()) {
        const std::vector<bool> standing = keptOut(lacked);
        if (standing.size() != lacked.size())
          throw VorpError::sqlite("the archive answered for another number of rows");
        size_t next = 0;
        for (size_t i = 0; i < guids.size(); ++i)
          if (!answers[i]) answers[i] = standing[next++];
      }
      for (size_t i = 0; i < guids.size(); ++i) {
        if (!answers[i]) {
          add(rows, rowIDs[i], rowIDs[i], lastLacked);
          const int64_t n = MessageRowsDigest::kStretchRows;
          const int64_t stretch = rowIDs[i] >= 0 ? rowIDs[i] / n : -((-(rowIDs[i] + 1)) / n) - 1;
          const auto [from, to] = MessageRowsDigest::rowIDsOf(stretch);
          add(stretches, std::max(from, first), std::min(to, last), true);
        }
        lastLacked = !answers[i];
      }
      rowIDs.clear();
      guids.clear();
    };
    db.query("SELECT ROWID, guid FROM message WHERE ROWID BETWEEN " + std::to_string(first) + " AND " +
                 std::to_string(last) + " ORDER BY ROWID",
             {}, [&](const ReadOnlyDatabase::Row& row) {
               const std::optional<int64_t> rowID = row.int64(0);
               std::optional<std::string> guid = row.string(1);
               if (!rowID || !guid) return;
               rowIDs.push_back(*rowID);
               guids.push_back(std::move(*guid));
               if (guids.size() >= kBatch) ask();
             });
    ask();
  }
  return rows.size() > kMostRanges ? stretches : rows;
}

// `selected`, and the rows of `ranges` (inclusive ROWID ranges) besides.
std::string withRanges(const std::string& selected, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  if (ranges.empty() || selected.empty()) return selected;
  std::string out = "(" + selected;
  for (const auto& [first, last] : ranges)
    out += " OR m.ROWID BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
  return out + ")";
}

// The judgement of the database against the position a read was given. A
// ROWID watermark holds only while the table's ROWIDs can be trusted (none
// is handed out twice), the highest is not below the watermark, the message
// at the watermark and the earlier rows recorded with it are still the ones
// read there, and every row up to it holds the (ROWID, guid) pair it held or
// was deleted: otherwise this is another database (a replaced, restored or
// rebuilt one), and the whole source is read.
Start startOf(ReadOnlyDatabase& db, const ChatDBReader::Schema& schema, const ReadFrom& from,
              const std::optional<std::string>& fileIdentity) {
  Start start;
  start.hasDate = schema.messageColumns.count("date") != 0;
  start.rowIDsGrow = start.hasDate && rowIDsOnlyGrow(db);
  if (start.rowIDsGrow) start.highest = db.scalarInt("SELECT MAX(ROWID) FROM message");
  start.afterDate = start.hasDate ? from.afterDate : std::nullopt;
  if (from.afterRowID && start.hasDate) {
    if (!start.rowIDsGrow)
      start.readWhole = "the database was replaced";
    else
      start.readWhole = otherThanReadLast(db, from, start.highest);
    if (!start.readWhole && from.rowDigest)
      start.readWhole = rowsChanged(db, *from.rowDigest, *from.afterRowID, fileIdentity, start);
    if (start.readWhole) {
      start.afterDate.reset();
      start.readAgain.clear();
    } else {
      start.afterRowID = from.afterRowID;
    }
    if (!start.readAgain.empty() && from.held) {
      try {
        start.readAgain = lackedIn(db, start.readAgain, from.held, from.keptOut);
      } catch (const VorpError&) {
        // Read again whole: their rows could not be told apart here.
      }
    }
  }
  start.selected = withRanges(selection(start.hasDate, start.afterDate, start.afterRowID), start.readAgain);
  // A read that will record a position records what the table holds up to
  // it: counted beside the read, on connections of their own.
  if (start.rowIDsGrow && start.highest && !start.digest && (start.afterRowID || !start.afterDate))
    start.digesting = std::async(std::launch::async | std::launch::deferred, MessageRowsDigest::of, db.path(),
                                 db.mode(), std::vector<int64_t>{*start.highest}, nullptr);
  return start;
}

// Whether the database links messages to chats at all.
bool linksChats(const ChatDBReader::Schema& schema) {
  return schema.canJoinChat || schema.canJoinRecoverable;
}

// Loads `chats` for a read that takes rows, where the schema lets the chats
// be joined; whether the lookup stands in for the join. A read from a ROWID
// watermark takes the rows above it and those below it dated after the date
// watermark, which the date index finds at once: only their links are read,
// not a long history's. Should the index lack such a row, the lookup still
// finds its chat when the read meets it. The lookup knows every message's
// links (ChatLookup::linksOf()) whatever this returns.
bool loadChats(ReadOnlyDatabase& db, const ChatDBReader::Schema& schema, const Start& start, bool anyRow,
               ChatLookup& chats) {
  if (!linksChats(schema) || !anyRow) return false;
  std::optional<std::vector<int64_t>> below;
  if (start.afterRowID) {
    below.emplace();
    // The rows below the position the read takes: those dated after the
    // date watermark (which the date index finds), and those of the
    // stretches read again; more than a few, and every link is read.
    constexpr int64_t kMostBelow = 10000;
    const auto take = [&](const std::string& condition) {
      if (!below) return;
      db.query("SELECT ROWID FROM message WHERE " + condition + " LIMIT " +
                   std::to_string(kMostBelow + 1 - static_cast<int64_t>(below->size())),
               {}, [&](const ReadOnlyDatabase::Row& row) {
                 if (const std::optional<int64_t> rowID = row.int64(0)) below->push_back(*rowID);
               });
      if (static_cast<int64_t>(below->size()) > kMostBelow) below.reset();
    };
    if (start.afterDate)
      take("date > " + std::to_string(*start.afterDate) + " AND ROWID <= " + std::to_string(*start.afterRowID));
    for (const auto& [first, last] : start.readAgain)
      take("ROWID BETWEEN " + std::to_string(first) + " AND " + std::to_string(last));
  }
  return below ? chats.loadFor(db, *start.afterRowID, std::move(*below)) : chats.load(db);
}

// Each row dated as the read dates it: a date stored as text (or a blob) by
// the number it starts with, though SQLite sorts it after every number; no
// date is 0.
constexpr const char* kRowDate =
    "NULLIF(CASE WHEN m.date != 0 THEN (CASE WHEN m.date < '' THEN m.date ELSE CAST(m.date AS INTEGER) END) END, 0)";

// The whole source's dated range, whatever part of it this read took: an
// archive's inner silences are judged against it, and a read from a
// watermark sees only the newest rows. In a file a check found holding
// every row in its date index (which Messages keeps), each end is one
// short search along it; otherwise the table itself is searched, since a
// damaged index could move an end and call a stretch no source covers
// quiet. A source too damaged to answer keeps the range of the rows read.
class SourceRange {
 public:
  SourceRange(ReadOnlyDatabase& db, bool hasDate, bool knownSound, IngestStats& stats)
      : stats_(stats), known_(!hasDate) {
    if (!hasDate || !knownSound) return;
    try {
      dateIndex_ = db.indexLeadingWith("message", "date");
    } catch (const VorpError&) {
      known_ = true;  // too damaged to answer
    }
  }

  // Whether the table's own walk (the count beside the read) is to find it.
  bool searchedWithCount(bool hasDate) const { return hasDate && !known_ && !dateIndex_; }

  void fold(std::optional<int64_t> date) {
    if (!date || *date == 0) return;
    stats_.sourceMinRawDate = stats_.sourceMinRawDate ? std::min(*stats_.sourceMinRawDate, *date) : *date;
    stats_.sourceMaxRawDate = stats_.sourceMaxRawDate ? std::max(*stats_.sourceMaxRawDate, *date) : *date;
  }
  void foundWithCount(std::optional<int64_t> first, std::optional<int64_t> last) {
    fold(first);
    fold(last);
    known_ = true;
  }

  // Searches what no walk found.
  void finish(ReadOnlyDatabase& db) {
    if (known_) return;
    try {
      if (dateIndex_) {
        // Along the very index the check compared with the table.
        const std::string along = " FROM message INDEXED BY " + ReadOnlyDatabase::quotedName(*dateIndex_) + " WHERE ";
        fold(db.scalarInt("SELECT MIN(date)" + along + "date != 0 AND date < ''"));
        fold(db.scalarInt("SELECT MAX(date)" + along + "date != 0 AND date < ''"));
        db.query("SELECT CAST(date AS INTEGER)" + along + "date >= ''", {},
                 [&](const ReadOnlyDatabase::Row& row) { fold(row.int64(0)); });
      } else {
        db.query(std::string("SELECT MIN(") + kRowDate + "), MAX(" + kRowDate + ") FROM message m NOT INDEXED", {},
                 [&](const ReadOnlyDatabase::Row& row) {
                   fold(row.int64(0));
                   fold(row.int64(1));
                 });
      }
    } catch (const VorpError&) {
      stats_.sourceMinRawDate = stats_.sourceMaxRawDate = std::nullopt;
    }
  }

 private:
  IngestStats& stats_;
  bool known_;
  std::optional<std::string> dateIndex_;
};

// The rows the table holds for a read that is not limited, counted by a walk
// of the table in ROWID order (the read's own order) on a connection of its
// own beside the read; with the source's range where that is searched
// through the table too. The file does not change under either: a private
// copy never does, and a file read in place that changed is read again.
struct TableCount {
  std::optional<int64_t> inTable;
  std::optional<int64_t> first;  // of the range, when searched with it
  std::optional<int64_t> last;
  bool withRange = false;
};

std::future<TableCount> countBeside(ReadOnlyDatabase& db, const std::string& selected, bool withRange) {
  return std::async(
      std::launch::async | std::launch::deferred, [selected, withRange, path = db.path(), mode = db.mode()] {
        ReadOnlyDatabase own(path, mode);
        TableCount count;
        if (withRange) {
          try {
            own.query("SELECT COUNT(CASE WHEN " + (selected.empty() ? std::string("1") : selected) +
                          " THEN 1 END), MIN(" + kRowDate + "), MAX(" + kRowDate + ") FROM message m NOT INDEXED",
                      {}, [&](const ReadOnlyDatabase::Row& row) {
                        count.inTable = row.int64(0);
                        count.first = row.int64(1);
                        count.last = row.int64(2);
                      });
            count.withRange = true;
            return count;
          } catch (const VorpError&) {
            // Each asked on its own, failing as each fails.
            count = TableCount{};
          }
        }
        count.inTable = own.scalarInt("SELECT COUNT(*) FROM message m NOT INDEXED" + where(selected));
        return count;
      });
}

// Rows the table holds that the read did not bring (a damaged page, a file
// that changed underneath) fail the read, so that its watermark stays.
void requireEveryRow(const TableCount& count, const RowTracker& tracker, const std::string& databasePath) {
  if (count.inTable == tracker.distinctRows) return;
  throw VorpError::verificationFailed(
      "the message table of " + databasePath + " holds " +
      (count.inTable ? std::to_string(*count.inTable) : std::string("an unknown number of")) +
      " rows for this read, but " + std::to_string(tracker.distinctRows) + " were read; its watermark was not moved");
}

// Runs the message statement over the selected rows and, where a limit cut
// the read, completes it so that its resume watermark never skips a row.
RowTracker readRows(ReadOnlyDatabase& db, MessagePass& pass, const std::string& select, const Start& start,
                    std::optional<int64_t> limit, IngestStats& stats) {
  const RowTracker tracker = pass.run(db, selectionOf(select, start.selected, start.hasDate, limit));
  stats.resumeWatermark = stats.maxRawDate;
  const bool cut = limit && start.hasDate && tracker.sqlRows > 0 && tracker.sqlRows == *limit;
  if (!cut) return tracker;
  stats.resumeWatermark = completeLimitedRead(db, pass, select, start.selected, tracker, *limit, stats);
  if (start.afterDate && start.afterRowID && pass.lastDate() && *pass.lastDate() <= *start.afterDate) {
    // The limit fell among rows that came in above the ROWID watermark
    // dated at or below the date watermark. Neither watermark may pass the
    // unread ones, and the next read would meet the same rows first: read
    // the rest of them now, as the rest of a date group is read.
    const std::string lastDate = std::to_string(*pass.lastDate());
    const std::string rest = "m.ROWID > " + std::to_string(*start.afterRowID) +
                             " AND m.date <= " + std::to_string(*start.afterDate) + " AND (m.date > " + lastDate +
                             " OR (m.date = " + lastDate + " AND m.ROWID > " + std::to_string(pass.lastRowID()) + "))";
    pass.run(db, select + where(start.selected, rest) + kOrder);
  }
  return tracker;
}

// The position to record: the highest ROWID of the table. Every row at or
// below it has been read by now (by this read or the ones before), but for
// rows dated after the resume watermark, which a read from both watermarks
// selects again; a row that comes in later lies above it. A read that
// selected by date alone, or that a limit cut without a resume watermark,
// cannot say that of any ROWID. The guid of the message there, a few rows
// below it and what the table holds up to it tell this database from any
// other later.
void notePosition(ReadOnlyDatabase& db, Start& start, bool stopped, const std::optional<std::string>& fileIdentity,
                  IngestStats& stats) {
  if (!start.rowIDsGrow || !(start.afterRowID || !start.afterDate) || (stopped && !stats.resumeWatermark)) return;
  if (!start.highest) {
    stats.rowIDWatermark = 0;  // no message yet: every one is above it
    return;
  }
  std::optional<std::string> guid = guidAt(db, *start.highest);
  if (!guid) return;
  stats.rowIDWatermark = start.highest;
  stats.rowIDGuid = std::move(guid);
  stats.earlierRows = earlierRows(db, *start.highest);
  try {
    if (!start.digest && start.digesting.valid()) start.digest = std::move(start.digesting.get().front());
  } catch (const VorpError&) {
    // Not kept: the next read judges the database without it, and keeps it.
  }
  if (start.digest) {
    start.digest->file = fileIdentity;
    stats.rowDigest = start.digest->text();
  }
}

// One whole read (messages, then attachments) of an open database, the
// file's identity as `fileIdentity` names it (absent where unknown). With
// `deferredCheck`, the integrity check still running when the read ends is
// handed over there instead of being waited for; with `knownSound` too (the
// file is one a check found sound, unchanged since), a read that selects no
// row makes no check and hands over no future.
IngestStats readOpen(ReadOnlyDatabase& db, const std::string& databasePath, const std::string& sourceID,
                     const std::string& owner, const ReadFrom& from, std::optional<int64_t> limit,
                     const MessageCallback& onMessage, const AttachmentCallback& onAttachment,
                     const std::optional<std::string>& fileIdentity, Check* deferredCheck = nullptr,
                     bool knownSound = false) {
  const ChatDBReader::Schema schema = schemaOf(db, databasePath);
  Start start = startOf(db, schema, from, fileIdentity);
  const std::string& selected = start.selected;

  // Loading the chat lookup reads every link, and the read and its count
  // walk the table; a read that selects nothing (a run with nothing new)
  // needs none of them. This look may use the indexes, which makes it
  // instant: a row that a damaged index hides from it is not lost, since a
  // read that takes nothing moves no watermark, and the next read that takes
  // anything goes through the table.
  const bool anyRow =
      selected.empty() || db.scalarInt("SELECT 1 FROM message m" + where(selected) + " LIMIT 1").has_value();

  // The check reads every page; it runs on its own connection on another
  // thread alongside the read, which costs the read next to nothing. Its
  // verdict is in before the read returns, or before a deferral lets it go
  // (the future is waited for on every path, so the file is not let go while
  // it is checked). A read that takes no row guards nothing with it; of a
  // file that a check found sound and that has not been written since, it
  // takes that verdict.
  Check check;
  if (anyRow || !knownSound || deferredCheck == nullptr)
    check = std::async(std::launch::async, integrityProblem, db.path(), db.mode(), databasePath);

  IngestStats stats;
  stats.sourceID = sourceID;
  stats.owner = owner;
  DeliveredMessages delivered(guidsAreUnique(db));
  ChatLookup chats;
  const bool lookUpChats = loadChats(db, schema, start, anyRow, chats);
  MessagePass pass(sourceID, owner, onMessage, stats, delivered, lookUpChats ? &chats : nullptr,
                   ChatDBReader::contentNotKeptCondition(schema.messageColumns, schema.hasRecoverableParts)
                       .has_value());
  if (linksChats(schema) && anyRow) pass.takeLinksFrom(chats);
  // The message statement, or the same without its chat joins when the
  // lookup stands in for them: the rows are the same either way.
  const std::string select = selectAndJoins(schema, !lookUpChats);
  SourceRange range(db, start.hasDate, knownSound, stats);
  // A read that is not limited walks the table in ROWID order; so does the
  // count of the rows it selects, beside it, so that the read takes about
  // as long as the longer of the two.
  std::future<TableCount> counting;
  if (!limit && anyRow) counting = countBeside(db, selected, range.searchedWithCount(start.hasDate));
  RowTracker tracker;
  if (anyRow)
    tracker = readRows(db, pass, select, start, limit, stats);
  else
    stats.resumeWatermark = stats.maxRawDate;
  if (counting.valid()) {
    const TableCount count = counting.get();
    if (count.withRange) range.foundWithCount(count.first, count.last);
    requireEveryRow(count, tracker, databasePath);
  }
  const bool stopped = limit && *limit >= 0 && tracker.sqlRows >= *limit;
  notePosition(db, start, stopped, fileIdentity, stats);
  stats.readWhole = std::move(start.readWhole);
  stats.stoppedAtLimit = stopped;
  delivered.seal();
  range.finish(db);

  stats.attachmentsRead = attachmentPass(db, delivered, selected, sourceID, owner, onAttachment);
  if (deferredCheck != nullptr)
    *deferredCheck = std::move(check);
  else
    stats.damage = check.get().damage;
  return stats;
}

}  // namespace

struct ChatDBReader::DeferredChecks::Pending {
  // The private copy read, when one was: kept until its check ends (the
  // check is declared after it, so it is waited for first).
  std::shared_ptr<const LiveDatabaseCopy> copy;
  Check check;  // not valid when the read took a sound verdict instead
  std::string databasePath;
  LiveDatabaseCopy::FileIdentity identity;
  std::optional<std::string> soundIdentity;  // the file's, as SoundFile records it, before the read
};

IngestStats ChatDBReader::readStreaming(const DatabaseFiles& database, const std::string& sourceID,
                                        const std::string& owner, const ReadFrom& from,
                                        std::optional<int64_t> limit, const MessageCallback& onMessage,
                                        const AttachmentCallback& onAttachment) const {
  const std::string& databasePath = database.database;
  // A callback's failure is the caller's own and ends the read at once; a
  // read may only be repeated for a failure of its own.
  bool callbackFailed = false;
  const MessageCallback message = [&](VorpMessage m) {
    try {
      onMessage(std::move(m));
    } catch (...) {
      callbackFailed = true;
      throw;
    }
  };
  const AttachmentCallback attachment = [&](VorpAttachment a) {
    try {
      onAttachment(std::move(a));
    } catch (...) {
      callbackFailed = true;
      throw;
    }
  };

  for (int attempt = 1;; ++attempt) {
    if (const std::shared_ptr<const LiveDatabaseCopy> copy = LiveDatabaseCopies::toRead(database)) {
      // A program has it open in write-ahead-log mode, or its log holds rows:
      // read a consistent private copy (which tries again on its own while
      // the files change), the run's own when it keeps one. Declared before
      // the database so that the connection closes before the copy's folder
      // is removed.
      // The copy never changes, so its check can be deferred like an
      // unchanged file's; and a copy of the very files a check found sound
      // (the same database and log, untouched since) takes that verdict.
      const bool defer = currentDeferral != nullptr;
      const std::optional<std::string>& soundIdentity = copy->sourceIdentity();
      const bool knownSound = defer && soundIdentity && currentDeferral->knowsSound(databasePath, *soundIdentity);
      Check check;
      IngestStats stats;
      {
        ReadOnlyDatabase db(copy->databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
        stats = readOpen(db, databasePath, sourceID, owner, from, limit, message, attachment, soundIdentity,
                         defer ? &check : nullptr, knownSound);
      }
      if (defer) {
        auto pending = std::make_shared<DeferredChecks::Pending>();
        pending->copy = copy;
        pending->check = std::move(check);
        pending->databasePath = databasePath;
        pending->soundIdentity = soundIdentity;
        currentDeferral->pending_[sourceID] = std::move(pending);
      }
      return stats;
    }
    // Read in place. Nothing may change the file meanwhile: a writer or a
    // checkpoint would tear the immutable read (an error, or rows silently
    // repeated and skipped). Its identity before and after tells; a read of a
    // changed file is repeated, and what it delivered merges by guid.
    const std::optional<LiveDatabaseCopy::FileIdentity> before = LiveDatabaseCopy::identityOf(databasePath);
    std::optional<IngestStats> stats;
    Check check;  // a deferred check; waited for when it is not handed over
    const bool defer = currentDeferral != nullptr && before.has_value();
    // (Taken after `before`: a change between the two is a change the read
    // is repeated for.)
    const std::optional<std::string> fileIdentity = DeferredChecks::identityOf(databasePath);
    const std::optional<std::string> soundIdentity = defer ? fileIdentity : std::nullopt;
    const bool knownSound = soundIdentity && currentDeferral->knowsSound(databasePath, *soundIdentity);
    try {
      ReadOnlyDatabase db(databasePath);
      stats = readOpen(db, databasePath, sourceID, owner, from, limit, message, attachment, fileIdentity,
                       defer ? &check : nullptr, knownSound);
    } catch (const VorpError&) {
      if (callbackFailed || !before || LiveDatabaseCopy::identityOf(databasePath) == before) throw;
      if (attempt == LiveDatabaseCopy::maxAttempts) throw changedWhileRead(databasePath);
      continue;
    }
    if (LiveDatabaseCopy::identityOf(databasePath) == before && !LiveDatabaseCopy::isNeeded(database)) {
      if (defer) {
        auto pending = std::make_shared<DeferredChecks::Pending>();
        pending->check = std::move(check);
        pending->databasePath = databasePath;
        pending->identity = *before;
        pending->soundIdentity = soundIdentity;
        currentDeferral->pending_[sourceID] = std::move(pending);
      }
      return *stats;
    }
    if (attempt == LiveDatabaseCopy::maxAttempts) throw changedWhileRead(databasePath);
  }
}

ChatDBReader::DeferredChecks::DeferredChecks() : outer_(currentDeferral) { currentDeferral = this; }

ChatDBReader::DeferredChecks::~DeferredChecks() {
  currentDeferral = outer_;
  pending_.clear();  // each future waits for its check
}

std::optional<ChatDBReader::DeferredChecks::Verdict> ChatDBReader::DeferredChecks::verdict(
    const std::string& sourceID) {
  const auto at = pending_.find(sourceID);
  if (at == pending_.end()) return std::nullopt;
  const std::shared_ptr<Pending> pending = at->second;
  pending_.erase(at);
  Verdict verdict;
  const bool checked = pending->check.valid();
  bool whole = false;
  if (checked) {
    CheckFinding found = pending->check.get();
    verdict.damage = std::move(found.damage);
    whole = found.indexesWhole;
  }
  if (pending->copy) {
    // A private copy changes under no check: its verdict is the copy's, and
    // it is kept for the files the copy was taken from.
    if (checked && !verdict.damage && whole && pending->soundIdentity) {
      verdict.checkedSound = SoundFile{pending->databasePath, *pending->soundIdentity};
      noteCheckedWhole(*verdict.checkedSound);
    }
    return verdict;
  }
  const std::optional<std::string> soundIdentityNow = identityOf(pending->databasePath);
  // A write while the check ran may have made it see damage that the read
  // did not meet, or hidden damage it did. A verdict taken instead of a
  // check holds only for the file it was made on.
  if (LiveDatabaseCopy::identityOf(pending->databasePath) != pending->identity ||
      (!checked && soundIdentityNow != pending->soundIdentity)) {
    verdict.changedMeanwhile = true;
    verdict.damage.reset();
  } else if (checked && !verdict.damage && whole && pending->soundIdentity &&
             soundIdentityNow == pending->soundIdentity) {
    verdict.checkedSound = SoundFile{pending->databasePath, *pending->soundIdentity};
    noteCheckedWhole(*verdict.checkedSound);
  }
  return verdict;
}

void ChatDBReader::DeferredChecks::trust(const SoundFile& file) {
  sound_[file.databasePath] = file.identity;
  noteCheckedWhole(file);
}

bool ChatDBReader::DeferredChecks::checkedWhole(const std::string& databasePath, const std::string& identity) {
  const std::lock_guard<std::mutex> held(gCheckedWholeLock);
  const auto at = gCheckedWhole.find(databasePath);
  return at != gCheckedWhole.end() && at->second == identity;
}

bool ChatDBReader::DeferredChecks::knowsSound(const std::string& databasePath, const std::string& identity) const {
  const auto at = sound_.find(databasePath);
  return at != sound_.end() && at->second == identity;
}

std::optional<std::string> ChatDBReader::DeferredChecks::identityOf(const std::string& databasePath) {
  // Named as a lone file, unlike a copy's pair (LiveDatabaseCopy::sourceIdentity()).
  const std::optional<std::string> file = LiveDatabaseCopy::identityText(databasePath);
  if (!file) return std::nullopt;
  return "file " + *file;
}

IngestResult ChatDBReader::read(const std::string& databasePath, const std::string& sourceID, const std::string& owner,
                                const ReadFrom& from, std::optional<int64_t> limit) const {
  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> attachments;
  const IngestStats stats = readStreaming(
      databasePath, sourceID, owner, from, limit, [&](VorpMessage m) { messages.push_back(std::move(m)); },
      [&](VorpAttachment a) { attachments.push_back(std::move(a)); });
  return IngestResult{sourceID, owner, std::move(messages), std::move(attachments), stats.maxRawDate, stats.minRawDate};
}

std::string ChatDBReader::textColumns(const ReadOnlyDatabase::ColumnNames& messageColumns) {
  return std::string(messageColumns.count("text") != 0 ? "m.text" : "NULL") + " AS text, " +
         attributedBodyColumn(messageColumns);
}

std::string ChatDBReader::textAndBodyColumns(const ReadOnlyDatabase::ColumnNames& messageColumns) {
  return std::string(messageColumns.count("text") != 0 ? "m.text" : "NULL") + " AS text, " +
         (messageColumns.count("attributedBody") != 0 ? "m.attributedBody" : "NULL") + " AS attributed_body";
}

ChatDBReader::RowTexts ChatDBReader::rowTexts(sqlite3_stmt* row, int textColumn, int bodyColumn) {
  RowTexts out;
  std::optional<std::string> text = ReadOnlyDatabase::Row{row}.wholeString(textColumn);
  // A view into the row's body: copied only where it is kept.
  std::optional<std::string_view> decoded;
  if (const auto* body = static_cast<const uint8_t*>(sqlite3_column_blob(row, bodyColumn))) {
    decoded = AttributedBodyDecoder::textView(body, static_cast<size_t>(sqlite3_column_bytes(row, bodyColumn)));
    out.bodyUnreadable = !decoded;
  }
  const bool hasText = text && !text->empty();
  if (hasText) {
    if (decoded && !decoded->empty() && *decoded != *text) out.otherBodyText = std::string(*decoded);
    out.shown = std::move(*text);
  } else if (decoded) {
    out.shown = std::string(*decoded);
  }
  return out;
}

std::optional<std::string> ChatDBReader::shownText(sqlite3_stmt* row, int textColumn, int bodyColumn) {
  std::optional<std::string> text = ReadOnlyDatabase::Row{row}.wholeString(textColumn);
  if (!text || text->empty()) {
    // Recent Messages versions keep the text only in the attributed body.
    const auto* body = static_cast<const uint8_t*>(sqlite3_column_blob(row, bodyColumn));
    if (body != nullptr) {
      std::optional<std::string> decoded =
          AttributedBodyDecoder::text(body, static_cast<size_t>(sqlite3_column_bytes(row, bodyColumn)));
      if (decoded && !decoded->empty()) text = std::move(decoded);
    }
  }
  return text;
}

}  // namespace tessaly
