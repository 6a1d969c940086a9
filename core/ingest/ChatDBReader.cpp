#include "ingest/ChatDBReader.h"

#include <memory>
#include <utility>
#include <vector>

#include "PlatformPaths.h"
#include "common/Path.h"
#include "ingest/LiveDatabaseCopy.h"
#include "store/AppleDate.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpError.h"

namespace tessaly {
namespace {

// "SELECT <columns> FROM message m" with the joins the schema allows; the
// selection clauses are added by the callers.
std::string selectAndJoins(const ChatDBReader::Schema& schema) {
  auto probed = [&](const char* column, const char* fallback) {
    const std::string name = column;
    return (schema.messageColumns.count(name) != 0 ? "m." + name : std::string(fallback)) + " AS " + name;
  };
  std::string sql = "SELECT m.guid AS guid, " + probed("text", "NULL") + ", " + probed("date", "0") + ", " +
                    probed("is_from_me", "0") + ", " + probed("service", "NULL") + ", " +
                    (schema.hasHandle ? "h.id AS handle" : "NULL AS handle") + ", " +
                    (schema.canJoinChat ? "c.chat_identifier AS chat_identifier" : "NULL AS chat_identifier") + ", " +
                    (schema.canJoinChat ? "c.display_name AS chat_display_name" : "NULL AS chat_display_name") +
                    " FROM message m";
  if (schema.hasHandle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (schema.canJoinChat) {
    sql +=
        " LEFT JOIN (\n"
        "    SELECT message_id, MIN(chat_id) AS chat_id\n"
        "    FROM chat_message_join GROUP BY message_id\n"
        " ) cmj ON cmj.message_id = m.ROWID"
        " LEFT JOIN chat c ON c.ROWID = cmj.chat_id";
  }
  return sql;
}

// Rows that share a date are ordered by ROWID, so that a limit always cuts
// the same rows and the rest of a date group can be found again.
constexpr const char* kOrder = " ORDER BY m.date ASC, m.ROWID ASC";

std::string dateEquals(std::optional<int64_t> date) {
  return date ? " WHERE m.date = " + std::to_string(*date) : std::string(" WHERE m.date IS NULL");
}

// One SQL row's date as SQLite holds it (NULL stays absent).
struct RowTracker {
  int64_t sqlRows = 0;
  std::optional<int64_t> firstDate;
  std::optional<int64_t> lastDate;
  bool allSameDate = true;

  void note(const std::optional<int64_t>& date) {
    if (sqlRows == 0)
      firstDate = date;
    else if (date != firstDate)
      allSameDate = false;
    lastDate = date;
    ++sqlRows;
  }
};

class MessagePass {
 public:
  MessagePass(const std::string& sourceID, const std::string& owner, const MessageCallback& onMessage,
              IngestStats& stats)
      : sourceID_(sourceID), owner_(owner), onMessage_(onMessage), stats_(stats) {}

  void run(ReadOnlyDatabase& db, const std::string& sql, RowTracker* tracker) {
    db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
      if (tracker != nullptr) tracker->note(row.int64(2));
      deliver(row);
    });
  }

 private:
  void deliver(const ReadOnlyDatabase::Row& row) {
    std::optional<std::string> guid = row.string(0);
    if (!guid) return;  // still used up a place of the LIMIT
    const int64_t raw = row.int64(2).value_or(0);
    VorpMessage m;
    m.guid = std::move(*guid);
    m.owner = owner_;
    m.text = row.string(1);
    if (raw != 0) {
      m.date = appleDate(raw);
      m.rawDate = raw;
      if (!stats_.maxRawDate || raw > *stats_.maxRawDate) stats_.maxRawDate = raw;
      if (!stats_.minRawDate || raw < *stats_.minRawDate) stats_.minRawDate = raw;
    }
    m.isFromMe = row.boolean(3);
    m.handle = row.string(5);
    m.chatIdentifier = row.string(6);
    m.chatDisplayName = row.string(7);
    m.service = row.string(4);
    m.seenIn.push_back(sourceID_);
    ++stats_.messagesRead;
    onMessage_(std::move(m));
  }

  const std::string& sourceID_;
  const std::string& owner_;
  const MessageCallback& onMessage_;
  IngestStats& stats_;
};

int64_t attachmentPass(ReadOnlyDatabase& db, const std::string& selection, const std::string& sourceID,
                       const std::string& owner, const AttachmentCallback& onAttachment) {
  if (!db.tableExists("attachment") || !db.tableExists("message_attachment_join")) return 0;
  const std::set<std::string> columns = db.columns("attachment");
  auto probed = [&](const char* column) {
    const std::string name = column;
    return (columns.count(name) != 0 ? "a." + name : std::string("NULL")) + " AS " + name;
  };
  const std::string sql = "SELECT DISTINCT a.guid, " + probed("filename") + ", " + probed("mime_type") + ", " +
                          probed("total_bytes") + ", " + probed("transfer_name") +
                          ", m.guid AS message_guid FROM attachment a "
                          "JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
                          "JOIN message m ON m.ROWID = maj.message_id "
                          "WHERE m.guid IN (SELECT guid FROM (" +
                          selection + "))";
  std::set<std::string> deliveredPairs;
  std::set<std::string> seenGuids;
  int64_t count = 0;
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
    std::optional<std::string> guid = row.string(0);
    if (!guid) return;
    std::optional<std::string> messageGUID = row.string(5);
    if (!deliveredPairs.insert(*guid + "|" + messageGUID.value_or("")).second) return;
    if (seenGuids.insert(*guid).second) ++count;
    std::optional<std::string> filename = row.string(1);
    std::optional<std::string> original = row.string(4);
    if (!original && filename) original = Path::lastComponent(*filename);
    const bool hadFile = filename.has_value();
    onAttachment(VorpAttachment(std::move(*guid), std::move(filename), std::move(original), row.string(2),
                                row.int64(3).value_or(0), owner, {sourceID}, std::move(messageGUID), hadFile));
  });
  return count;
}

}  // namespace

std::string ChatDBReader::messageStatement(const Schema& schema, std::optional<int64_t> since,
                                           std::optional<int64_t> limit) {
  const bool hasDate = schema.messageColumns.count("date") != 0;
  std::string sql = selectAndJoins(schema);
  if (since && hasDate) sql += " WHERE m.date > " + std::to_string(*since);
  if (hasDate) sql += kOrder;
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  return sql;
}

IngestStats ChatDBReader::readStreaming(const std::string& databasePath, const std::string& sourceID,
                                        const std::string& owner, std::optional<int64_t> since,
                                        std::optional<int64_t> limit, const MessageCallback& onMessage,
                                        const AttachmentCallback& onAttachment) const {
  // Declared before the database so that the connection closes before the
  // copy's folder is removed.
  std::optional<LiveDatabaseCopy> liveCopy;
  std::unique_ptr<ReadOnlyDatabase> db;
  if (LiveDatabaseCopy::isNeeded(databasePath)) {
    liveCopy.emplace(LiveDatabaseCopy::take(databasePath, PlatformPaths::temporaryFolder()));
    db = std::make_unique<ReadOnlyDatabase>(liveCopy->databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
  } else {
    db = std::make_unique<ReadOnlyDatabase>(databasePath);
  }

  Schema schema;
  schema.messageColumns = db->columns("message");
  if (schema.messageColumns.empty()) throw VorpError::sqlite("no `message` table in " + databasePath);
  schema.canJoinChat = db->tableExists("chat_message_join") && db->tableExists("chat");
  schema.hasHandle = db->tableExists("handle");
  const bool hasDate = schema.messageColumns.count("date") != 0;

  IngestStats stats{sourceID, owner, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  MessagePass pass(sourceID, owner, onMessage, stats);
  const std::string statement = messageStatement(schema, since, limit);
  RowTracker tracker;
  pass.run(*db, statement, &tracker);

  // The selection the attachment pass repeats: the message statement, or the
  // whole date group when it had to be completed.
  std::string selection = statement;
  stats.resumeWatermark = stats.maxRawDate;
  const bool limitReached = limit && hasDate && tracker.sqlRows > 0 && tracker.sqlRows == *limit;
  if (limitReached) {
    if (!tracker.allSameDate) {
      // Rows dated like the last one may lie beyond the limit; stay below
      // that date so that the next read takes the whole group (the rows read
      // again merge by guid). Dates sort NULL first, so the last date is set
      // here, and it is above `since`, so the watermark still moves forward.
      stats.resumeWatermark = tracker.lastDate ? *tracker.lastDate - 1 : stats.maxRawDate;
    } else {
      // Every row read has one date: a watermark below it would read the same
      // rows again forever. Read the rest of the group instead.
      const std::string group = selectAndJoins(schema) + dateEquals(tracker.lastDate) + kOrder;
      pass.run(*db, group + " LIMIT -1 OFFSET " + std::to_string(*limit), nullptr);
      selection = group;
      stats.resumeWatermark = tracker.lastDate ? tracker.lastDate : stats.maxRawDate;
    }
  }

  stats.attachmentsRead = attachmentPass(*db, selection, sourceID, owner, onAttachment);
  return stats;
}

IngestResult ChatDBReader::read(const std::string& databasePath, const std::string& sourceID, const std::string& owner,
                                std::optional<int64_t> since, std::optional<int64_t> limit) const {
  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> attachments;
  const IngestStats stats = readStreaming(
      databasePath, sourceID, owner, since, limit, [&](VorpMessage m) { messages.push_back(std::move(m)); },
      [&](VorpAttachment a) { attachments.push_back(std::move(a)); });
  return IngestResult{sourceID, owner, std::move(messages), std::move(attachments), stats.maxRawDate, stats.minRawDate};
}

}  // namespace tessaly
