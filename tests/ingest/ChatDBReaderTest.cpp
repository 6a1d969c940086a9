// The Messages database reader: exact rows, bounds and errors for every
// schema variant under a watermark and a limit, the limit's date-boundary
// rule, attachments, and the promise to leave sources untouched.
#include "ingest/ChatDBReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "ingest/LiveDatabaseCopy.h"
#include "ingest/MessageRowsDigest.h"
#include "ingest/SourceGuidReader.h"
#include "records/AppleDate.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"
#include "support/FolderDigest.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using fixture::MessagesDatabase;
using fixture::MessagesSchema;

struct Read {
  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> attachments;
  IngestStats stats;

  std::vector<std::string> guids() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.guid);
    return out;
  }
};

Read readAll(const std::string& path, const ReadFrom& from = {}, std::optional<int64_t> limit = std::nullopt) {
  Read r;
  r.stats = ChatDBReader().readStreaming(
      path, "src", "alice", from, limit, [&](VorpMessage m) { r.messages.push_back(std::move(m)); },
      [&](VorpAttachment a) { r.attachments.push_back(std::move(a)); });
  return r;
}

// Where a read after the one that gave `stats` reads on from, as a run
// records it: the watermarks, the earlier rows and what the table held up to
// the position; `date` where that read took no dated row.
ReadFrom readOnFrom(const IngestStats& stats, std::optional<int64_t> date = std::nullopt) {
  ReadFrom from(stats.maxRawDate ? stats.maxRawDate : date, stats.rowIDWatermark, stats.rowIDGuid);
  from.earlierRows = stats.earlierRows;
  from.rowDigest = stats.rowDigest;
  return from;
}

template <typename F>
std::string errorText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

MessagesDatabase::Message message(const std::string& guid, std::optional<int64_t> date, int64_t handle = 0) {
  MessagesDatabase::Message m;
  m.guid = guid;
  m.text = "text " + guid;
  m.date = date;
  m.handleRowID = handle;
  return m;
}

// Messages with the given dates, guids m1, m2, ...; each with one handle and
// one chat where the schema has them, and an attachment on every message.
std::string databaseWithDates(const test::TempDir& dir, const std::string& name, const std::vector<int64_t>& dates,
                              const MessagesSchema& schema = {}) {
  const std::string path = dir.file(name);
  MessagesDatabase db(path, schema);
  const int64_t handle = schema.handleTable ? db.addHandle("+15550001") : 0;
  const int64_t chat = schema.chatTables ? db.addChat("+15550001") : 0;
  for (size_t i = 0; i < dates.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string guid = std::string("m").append(number);
    const int64_t row = db.addMessage(message(guid, dates[i], handle));
    if (schema.chatTables) db.linkChatMessage(chat, row);
    if (schema.attachmentTables)
      db.linkAttachment(row,
                        db.addAttachment({std::string("a").append(number), "~/Library/Messages/Attachments/x/" + guid,
                                          "image/jpeg", 10, std::nullopt}));
  }
  return path;
}

// A database made by `sql` alone, for shapes the fixture does not make.
std::string databaseFromSql(const test::TempDir& dir, const std::string& name, const std::string& sql) {
  const std::string path = dir.file(name);
  sqlite3* created = nullptr;
  if (sqlite3_open(path.c_str(), &created) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  sqlite3_close(created);
  test::execFile(path, sql);
  return path;
}

TEST(ChatDBReaderTest, FullSchemaMapsEveryField) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    const int64_t h = db.addHandle("+15551234");
    const int64_t c = db.addChat("chat42", std::string("Climbing"));
    MessagesDatabase::Message m = message("G1", 700000000000000000);
    m.isFromMe = true;
    m.handleRowID = h;
    m.service = "SMS";
    db.linkChatMessage(c, db.addMessage(m));
  }
  const Read r = readAll(path);
  ASSERT_EQ(r.messages.size(), 1u);
  const VorpMessage expected{"G1",
                             "alice",
                             std::string("text G1"),
                             appleDate(700000000000000000),
                             700000000000000000,
                             true,
                             std::string("+15551234"),
                             std::string("chat42"),
                             std::string("Climbing"),
                             std::string("SMS"),
                             {},
                             {"src"}};
  EXPECT_EQ(r.messages[0], expected);
  IngestStats stats;
  stats.sourceID = "src";
  stats.owner = "alice";
  stats.messagesRead = 1;
  stats.maxRawDate = stats.minRawDate = stats.resumeWatermark = 700000000000000000;
  stats.rowIDWatermark = 1;
  stats.sourceMinRawDate = stats.sourceMaxRawDate = 700000000000000000;
  stats.rowIDGuid = "G1";
  // What the table holds up to the position: its one row.
  const std::optional<MessageRowsDigest> digest = MessageRowsDigest::parse(r.stats.rowDigest.value_or(""));
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->upTo, 1);
  EXPECT_EQ(digest->stretches.size(), 1u);
  EXPECT_EQ(digest->stretches.at(0).rows, 1u);
  stats.rowDigest = r.stats.rowDigest;
  EXPECT_EQ(r.stats, stats);
}

TEST(ChatDBReaderTest, MessageStatementText) {
  ChatDBReader::Schema full{{"ROWID", "guid", "text", "date", "is_from_me", "service", "handle_id"}, true, true};
  EXPECT_EQ(ChatDBReader::messageStatement(full, 5, 10),
            "SELECT m.guid AS guid, m.text AS text, m.date AS date, m.is_from_me AS is_from_me, m.service AS service, "
            "h.id AS handle, c.chat_identifier AS chat_identifier, c.display_name AS chat_display_name, "
            "NULL AS attributed_body, m.ROWID AS message_rowid, 0 AS content_not_kept, NULL, NULL, NULL, NULL, NULL, "
            "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
            "FROM message m NOT INDEXED LEFT JOIN handle h ON h.ROWID = m.handle_id LEFT JOIN (\n"
            "    SELECT message_id, MIN(chat_id) AS chat_id\n"
            "    FROM chat_message_join GROUP BY message_id\n"
            " ) cmj ON cmj.message_id = m.ROWID LEFT JOIN chat c ON c.ROWID = cmj.chat_id"
            " WHERE m.date > 5 ORDER BY m.date ASC, m.ROWID ASC LIMIT 10");
  ChatDBReader::Schema bare{{"ROWID", "guid"}, false, false};
  EXPECT_EQ(ChatDBReader::messageStatement(bare, 5, std::nullopt),
            "SELECT m.guid AS guid, NULL AS text, 0 AS date, 0 AS is_from_me, NULL AS service, NULL AS handle, "
            "NULL AS chat_identifier, NULL AS chat_display_name, NULL AS attributed_body, m.ROWID AS message_rowid, "
            "0 AS content_not_kept, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
            "FROM message m "
            "NOT INDEXED ORDER BY m.ROWID ASC");
  // Both watermarks, no limit: either selects a row; the table's own order.
  const std::string both = ChatDBReader::messageStatement(full, ReadFrom(5, 7), std::nullopt);
  EXPECT_EQ(both.substr(both.find(" WHERE")), " WHERE (m.date > 5 OR m.ROWID > 7) ORDER BY m.ROWID ASC");
}

// Each schema variant under a watermark and a limit, in both date units.
TEST(ChatDBReaderTest, SchemaVariantsUnderWatermarkAndLimit) {
  struct Case {
    const char* name;
    MessagesSchema schema;
  };
  const Case cases[] = {{"full", MessagesSchema::full()},
                        {"noDate", MessagesSchema::withoutDateColumn()},
                        {"noHandleChat", MessagesSchema::withoutHandleAndChatTables()},
                        {"noAttachments", MessagesSchema::withoutAttachmentTables()}};
  for (const auto unit : {fixture::DateUnit::seconds, fixture::DateUnit::nanoseconds}) {
    std::vector<int64_t> dates;
    for (int64_t s : {600000000, 600000100, 600000200, 600000300, 600000400})
      dates.push_back(fixture::rawDate(s, unit));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unit == fixture::DateUnit::seconds ? " seconds" : " nanoseconds"));
      test::TempDir dir;
      const std::string path = databaseWithDates(dir, "chat.db", dates, c.schema);
      const Read r = readAll(path, dates[1], 2);
      if (!c.schema.dateColumn) {
        // No WHERE and no ORDER BY: the first rows in table order, no dates.
        EXPECT_EQ(r.guids(), (std::vector<std::string>{"m1", "m2"}));
        EXPECT_FALSE(r.messages[0].date.has_value());
        EXPECT_EQ(r.messages[0].rawDate, 0);
        EXPECT_EQ(r.stats.maxRawDate, std::nullopt);
        EXPECT_EQ(r.stats.minRawDate, std::nullopt);
        EXPECT_EQ(r.stats.resumeWatermark, std::nullopt);
      } else {
        EXPECT_EQ(r.guids(), (std::vector<std::string>{"m3", "m4"}));
        EXPECT_EQ(r.messages[0].date, appleDate(dates[2]));
        EXPECT_EQ(r.stats.minRawDate, dates[2]);
        EXPECT_EQ(r.stats.maxRawDate, dates[3]);
        // The limit was reached: stay just below the last date read.
        EXPECT_EQ(r.stats.resumeWatermark, dates[3] - 1);
      }
      EXPECT_EQ(r.stats.messagesRead, 2);
      const bool joined = c.schema.handleTable;
      EXPECT_EQ(r.messages[0].handle, joined ? std::optional<std::string>("+15550001") : std::nullopt);
      EXPECT_EQ(r.messages[0].chatIdentifier, joined ? std::optional<std::string>("+15550001") : std::nullopt);
      if (c.schema.attachmentTables) {
        ASSERT_EQ(r.attachments.size(), 2u);
        EXPECT_EQ(r.attachments[0].messageGUID, r.messages[0].guid);
        EXPECT_EQ(r.stats.attachmentsRead, 2);
      } else {
        EXPECT_TRUE(r.attachments.empty());
        EXPECT_EQ(r.stats.attachmentsRead, 0);
      }
      // Without a limit the watermark is the newest date read.
      const Read rest = readAll(path, c.schema.dateColumn ? std::optional<int64_t>(dates[1]) : std::nullopt);
      EXPECT_EQ(rest.stats.messagesRead, c.schema.dateColumn ? 3 : 5);
      EXPECT_EQ(rest.stats.resumeWatermark, c.schema.dateColumn ? std::optional<int64_t>(dates[4]) : std::nullopt);
    }
  }
}

TEST(ChatDBReaderTest, LimitKeepsWholeDateGroups) {
  test::TempDir dir;
  {
    SCOPED_TRACE("three rows of one date, limit 2: all are read");
    const Read r = readAll(databaseWithDates(dir, "same.db", {5, 5, 5}), std::nullopt, 2);
    EXPECT_EQ(r.guids(), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(r.stats.resumeWatermark, 5);
    EXPECT_EQ(r.stats.maxRawDate, 5);
    EXPECT_EQ(r.stats.attachmentsRead, 3);  // the attachment pass covers the completed group
  }
  {
    SCOPED_TRACE("dates 1, 2, 2, 2 at limit 2");
    const std::string path = databaseWithDates(dir, "split.db", {1, 2, 2, 2});
    const Read first = readAll(path, std::nullopt, 2);
    EXPECT_EQ(first.guids(), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(first.stats.resumeWatermark, 1);
    EXPECT_EQ(first.stats.maxRawDate, 2);  // the date range read is unchanged
    EXPECT_EQ(first.stats.attachmentsRead, 2);
    const Read second = readAll(path, first.stats.resumeWatermark, 2);
    EXPECT_EQ(second.guids(), (std::vector<std::string>{"m2", "m3", "m4"}));
    EXPECT_EQ(second.stats.resumeWatermark, 2);
    const Read third = readAll(path, second.stats.resumeWatermark, 2);
    EXPECT_TRUE(third.messages.empty());
    EXPECT_EQ(third.stats.resumeWatermark, std::nullopt);  // keep the stored one
  }
  {
    SCOPED_TRACE("limit not reached: the newest date");
    const Read r = readAll(databaseWithDates(dir, "short.db", {3, 4}), std::nullopt, 5);
    EXPECT_EQ(r.stats.resumeWatermark, 4);
  }
}

// Repeated limited reads, each from the watermarks the one before returned,
// as the run keeps them (the date one only rises and stays when none is
// returned; the ROWID one is replaced). Returns every guid read, in order,
// until a read brings nothing new; fails when that never happens.
std::vector<std::string> readInSteps(const std::string& path, int64_t limit, ReadFrom from = {}) {
  std::vector<std::string> all;
  std::set<std::string> seen;
  for (int step = 0; step < 20; ++step) {
    const Read r = readAll(path, from, limit);
    bool anythingNew = false;
    for (const auto& g : r.guids()) {
      all.push_back(g);
      anythingNew = seen.insert(g).second || anythingNew;
    }
    if (!anythingNew) return all;
    if (r.stats.resumeWatermark && (!from.afterDate || *r.stats.resumeWatermark > *from.afterDate))
      from.afterDate = r.stats.resumeWatermark;
    from.afterRowID = r.stats.rowIDWatermark;
  }
  ADD_FAILURE() << "limited reads of " << path << " never reached the end";
  return all;
}

TEST(ChatDBReaderTest, UndatedRowsAndTheSmallestDateNeverBlockALimitedRead) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    const char* name;
    std::vector<std::optional<int64_t>> dates;
    int64_t limit;
  } cases[] = {
      {"more undated rows than the limit", {std::nullopt, std::nullopt, std::nullopt, 10, 20, 30}, 2},
      {"undated rows, then one date", {std::nullopt, std::nullopt, std::nullopt, 7, 7, 7, 9}, 2},
      {"undated rows filling the limit exactly, nothing else", {std::nullopt, std::nullopt}, 2},
      {"an undated row, then the smallest date", {std::nullopt, kMin, 5}, 2},
      {"the smallest date twice", {kMin, kMin, 5}, 2},
      {"the smallest date, then others", {kMin, 1, 2, 3}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("chat.db");
    std::set<std::string> every;
    {
      MessagesDatabase db(path);
      for (size_t i = 0; i < c.dates.size(); ++i) {
        const std::string guid = "m" + std::to_string(i + 1);
        db.addMessage(message(guid, c.dates[i]));
        every.insert(guid);
      }
    }
    const std::vector<std::string> read = readInSteps(path, c.limit);
    EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), every);
  }

  // The watermark after a read that ends on the smallest date is that date,
  // never a value wrapped round to the largest one.
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    db.addMessage(message("undated", std::nullopt));
    db.addMessage(message("smallest", kMin));
    db.addMessage(message("later", 5));
  }
  const Read r = readAll(path, std::nullopt, 2);
  EXPECT_EQ(r.guids(), (std::vector<std::string>{"undated", "smallest"}));
  EXPECT_EQ(r.stats.resumeWatermark, kMin);
}

// Messages took m1...m5 (dates 10...50, ROWIDs 1...5), then earlier history
// came in: "late", dated 15, with ROWID 6.
TEST(ChatDBReaderTest, RowsAboveTheRowIDWatermarkAreReadWhateverTheirDate) {
  const struct {
    const char* name;
    bool autoincrement;
    ReadFrom from;
    std::vector<std::string> guids;
    std::optional<int64_t> rowIDWatermark;
  } cases[] = {
      {"both watermarks: the back-dated row", true, ReadFrom(50, 5), {"late"}, 6},
      {"both watermarks, nothing new", true, ReadFrom(50, 6), {}, 6},
      {"a ROWID watermark alone", true, ReadFrom(std::nullopt, 4), {"m5", "late"}, 6},
      {"the date alone cannot vouch for a ROWID", true, ReadFrom(40), {"m5"}, std::nullopt},
      {"no watermark: the whole table, in ROWID order", true, ReadFrom(), {"m1", "m2", "m3", "m4", "m5", "late"}, 6},
      {"a ROWID watermark above the highest ROWID: a replaced database, read whole", true, ReadFrom(50, 9),
       {"m1", "m2", "m3", "m4", "m5", "late"}, 6},
      {"a table that may hand ROWIDs out again: read whole", false, ReadFrom(50, 5),
       {"m1", "m2", "m3", "m4", "m5", "late"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
    test::execFile(path, "INSERT INTO message (guid, text, date, service) VALUES ('late', 'late', 15, 'iMessage');");
    if (!c.autoincrement)
      test::execFile(path,
                     "PRAGMA writable_schema = ON;"
                     "UPDATE sqlite_master SET sql = replace(sql, 'AUTOINCREMENT', '') WHERE name = 'message';"
                     "PRAGMA writable_schema = OFF;");
    const Read r = readAll(path, c.from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.rowIDWatermark, c.rowIDWatermark);
    EXPECT_EQ(r.stats.damage, std::nullopt);
    // The attachments are those of the rows read.
    std::vector<std::string> ofMessages;
    for (const auto& a : r.attachments) ofMessages.push_back(a.messageGUID.value_or("-"));
    std::vector<std::string> dated(c.guids);
    std::erase(dated, "late");  // added without an attachment
    std::sort(ofMessages.begin(), ofMessages.end());
    std::sort(dated.begin(), dated.end());
    EXPECT_EQ(ofMessages, dated);
  }
}

// A ROWID watermark with the guid read there holds only for the database
// it was taken from. m1...m5 (dates 10...50, ROWIDs 1...5), then "late"
// (ROWID 6, dated 15).
TEST(ChatDBReaderTest, TheGuidAtTheRowIDWatermarkTellsAnotherDatabase) {
  const std::vector<std::string> every{"m1", "m2", "m3", "m4", "m5", "late"};
  const struct {
    const char* name;
    ReadFrom from;
    std::string before;  // run on the database before the read
    std::vector<std::string> guids;
    std::optional<std::string> readWhole;
  } cases[] = {
      {"the same database: read on", ReadFrom(50, 5, "m5"), "", {"late"}, std::nullopt},
      {"another message there: another database", ReadFrom(50, 5, "OTHER"), "", every, "the database was replaced"},
      {"the message there was deleted", ReadFrom(50, 5, "m5"), "DELETE FROM message WHERE guid = 'm5';",
       {"m1", "m2", "m3", "m4", "late"}, "the message read last is no longer in the database"},
      {"the watermark above the highest ROWID", ReadFrom(50, 9, "m9"), "", every, "the database was replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
    test::execFile(
        path, "INSERT INTO message (guid, text, date, service) VALUES ('late', 'late', 15, 'iMessage');" + c.before);
    const Read r = readAll(path, c.from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, c.readWhole);
    // The watermark to keep is the highest ROWID, named by its message.
    EXPECT_EQ(r.stats.rowIDWatermark, 6);
    EXPECT_EQ(r.stats.rowIDGuid, "late");
  }
}

// The newest messages deleted in Messages take the highest ROWID below the
// watermark; the file is still the one read before, and the report says what
// happened to it rather than calling it replaced. m1...m5 and "late" (ROWID 6)
// were read; the watermark is ROWID 6.
TEST(ChatDBReaderTest, TheNewestMessagesDeletedAreNotAReplacedDatabase) {
  const struct {
    const char* name;
    std::string before;
    std::vector<std::string> guids;
    std::optional<int64_t> rowIDWatermark;
  } cases[] = {
      {"the two newest deleted", "DELETE FROM message WHERE guid IN ('late', 'm5');", {"m1", "m2", "m3", "m4"}, 4},
      {"every message deleted", "DELETE FROM message;", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
    test::execFile(path,
                   "INSERT INTO message (guid, text, date, service) VALUES ('late', 'late', 15, 'iMessage');" + c.before);
    const Read r = readAll(path, ReadFrom(50, 6, "late"));
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, "the message read last is no longer in the database");
    EXPECT_EQ(r.stats.rowIDWatermark, c.rowIDWatermark);
  }
}

// A read records a few rows below its ROWID watermark besides the one
// there; the next read judges the database by all of them. The newest
// messages deleted (or unsent) leave it the same database, read on from
// where it was; another database holding the same message at the
// watermark, and as many rows up to it, is read whole. m1...m5 and "late"
// (ROWID 6) were read whole first.
TEST(ChatDBReaderTest, EarlierRowsTellTheDatabaseReadLast) {
  const std::vector<std::string> every{"m1", "m2", "m3", "m4", "m5", "late"};
  const struct {
    const char* name;
    std::string before;  // run on the database before the second read
    std::vector<std::string> guids;
    std::optional<std::string> readWhole;
  } cases[] = {
      {"the newest deleted, one more come in: read on",
       "DELETE FROM message WHERE guid = 'late'; "
       "INSERT INTO message (guid, text, date, service) VALUES ('after', 'after', 60, 'iMessage');",
       {"after"},
       std::nullopt},
      {"the two newest deleted: nothing to read",
       "DELETE FROM message WHERE guid IN ('late', 'm5');",
       {},
       std::nullopt},
      {"another database, the same message at the watermark",
       "UPDATE message SET guid = 'swap' WHERE guid = 'm1'; UPDATE message SET guid = 'm1' WHERE guid = 'm3'; "
       "UPDATE message SET guid = 'm3' WHERE guid = 'swap';",
       {"m3", "m2", "m1", "m4", "m5", "late"},
       "the database was replaced"},
      {"another database, the message at the watermark gone",
       "DELETE FROM message WHERE guid = 'late'; UPDATE message SET guid = 'x' || guid;",
       {"xm1", "xm2", "xm3", "xm4", "xm5"},
       "the database was replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
    test::execFile(path, "INSERT INTO message (guid, text, date, service) VALUES ('late', 'late', 15, 'iMessage');");
    const Read first = readAll(path, ReadFrom());
    ASSERT_EQ(first.stats.rowIDWatermark, 6);
    ASSERT_FALSE(first.stats.earlierRows.empty());
    ReadFrom from = readOnFrom(first.stats);
    from.rowDigest.reset();  // judged by the earlier rows alone
    test::execFile(path, c.before);
    const Read r = readAll(path, from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, c.readWhole);
  }
}

// A read records what the table holds up to its position, and the next read
// judges the database by all of it: a database rebuilt with as many rows
// (one message gone, an older one come in, the rows between them moved to
// other ROWIDs) is read whole, though the row at the position and the few
// earlier rows recorded with it are untouched; messages deleted (the oldest
// ones trimmed, a conversation across the table) leave it the one read last,
// read on, with the rest of the stretch that lost them read again: a
// rebuild beside a deletion in one stretch is read there.
// m1 ... m40 (ROWIDs 1 ... 40, dated 10 ... 400) were read whole first; the
// earlier rows recorded are none of ROWIDs 31 ... 33.
TEST(ChatDBReaderTest, EveryRowUpToThePositionTellsARebuiltDatabase) {
  // Rows 31 and 32 take the messages of 32 and 33; 33 holds an older one.
  std::string rebuilt = "UPDATE message SET guid = 'was-' || guid WHERE ROWID BETWEEN 31 AND 33;";
  for (int row = 31; row <= 32; ++row)
    rebuilt += "UPDATE message SET (guid, date) = (SELECT substr(guid, 5), date FROM message WHERE ROWID = " +
               std::to_string(row + 1) + ") WHERE ROWID = " + std::to_string(row) + ";";
  rebuilt += "UPDATE message SET guid = 'older', date = 5 WHERE ROWID = 33;";
  std::vector<std::string> everyRebuilt;
  for (int row = 1; row <= 40; ++row)
    everyRebuilt.push_back(row == 33 ? "older" : "m" + std::to_string(row >= 31 && row < 33 ? row + 1 : row));
  // The guids of ROWIDs 1 ... 40 in `guids` whose ROWID `kept` keeps, then `after`.
  const auto rowsOf = [](const std::vector<std::string>& guids, const std::function<bool(int)>& kept,
                         std::vector<std::string> after = {}) {
    std::vector<std::string> out;
    for (int row = 1; row <= 40; ++row)
      if (kept(row)) out.push_back(guids[static_cast<size_t>(row - 1)]);
    out.insert(out.end(), after.begin(), after.end());
    return out;
  };
  const struct {
    const char* name;
    std::string before;  // run on the database before the second read
    std::vector<std::string> guids;
    std::optional<std::string> readWhole;
  } cases[] = {
      {"rebuilt with as many rows: read whole", rebuilt, everyRebuilt, "the database was replaced"},
      {"rebuilt, one more come in: read whole",
       rebuilt + "INSERT INTO message (guid, text, date, service) VALUES ('after', 'after', 500, 'iMessage');",
       [&] {
         std::vector<std::string> guids = everyRebuilt;
         guids.push_back("after");
         return guids;
       }(),
       "the database was replaced"},
      {"the oldest trimmed: read on, nothing again", "DELETE FROM message WHERE ROWID <= 12;", {}, std::nullopt},
      {"a conversation across the table deleted: read on, nothing again", "DELETE FROM message WHERE ROWID % 4 = 2;",
       {}, std::nullopt},
      {"one deleted, one come in: read on, only the new one",
       "DELETE FROM message WHERE ROWID = 32; "
       "INSERT INTO message (guid, text, date, service) VALUES ('after', 'after', 500, 'iMessage');",
       {"after"},
       std::nullopt},
      {"rebuilt, one deleted in the same stretch: the stretch read again",
       rebuilt + "DELETE FROM message WHERE ROWID = 5;",
       rowsOf(everyRebuilt, [](int row) { return row != 5; }),
       std::nullopt},
  };
  std::vector<int64_t> dates;
  for (int row = 1; row <= 40; ++row) dates.push_back(row * 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", dates);
    const Read first = readAll(path, ReadFrom());
    ASSERT_EQ(first.stats.rowIDWatermark, 40);
    for (const auto& [rowID, guid] : first.stats.earlierRows) ASSERT_TRUE(rowID < 31 || rowID > 33) << rowID;
    ASSERT_TRUE(first.stats.rowDigest.has_value());
    const ReadFrom from = readOnFrom(first.stats);
    test::execFile(path, c.before);
    const Read r = readAll(path, from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, c.readWhole);
    // What it holds now is recorded for the read after it, which reads on.
    ASSERT_TRUE(r.stats.rowDigest.has_value());
    const Read again = readAll(path, readOnFrom(r.stats, from.afterDate));
    EXPECT_EQ(again.guids(), std::vector<std::string>{});
    EXPECT_EQ(again.stats.readWhole, std::nullopt);
  }
}

// Only a stretch that lost rows is read again, up to the position, where
// the record cannot tell that rows were only deleted there (one made before
// it kept its power sums): m1 ... m4 lie at ROWIDs 1 ... 4, m5 ... m8 in the
// next stretch at 4097 ... 4100; all were read first.
TEST(ChatDBReaderTest, OnlyAStretchThatLostRowsIsReadAgain) {
  const struct {
    const char* name;
    std::string before;
    std::vector<std::string> guids;
  } cases[] = {
      {"one deleted in the first", "DELETE FROM message WHERE guid = 'm2';", {"m1", "m3", "m4"}},
      {"one deleted in the second", "DELETE FROM message WHERE guid = 'm6';", {"m5", "m7", "m8"}},
      {"the first emptied", "DELETE FROM message WHERE ROWID < 4096;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50, 60, 70, 80});
    test::execFile(path,
                   "UPDATE message SET ROWID = ROWID + 4092 WHERE ROWID > 4;"
                   "UPDATE chat_message_join SET message_id = message_id + 4092 WHERE message_id > 4;"
                   "UPDATE message_attachment_join SET message_id = message_id + 4092 WHERE message_id > 4;"
                   "UPDATE sqlite_sequence SET seq = 4100 WHERE name = 'message';");
    const Read first = readAll(path, ReadFrom());
    ASSERT_EQ(first.messages.size(), 8u);
    ASSERT_EQ(first.stats.rowIDWatermark, 4100);
    ReadFrom from = readOnFrom(first.stats);
    std::optional<MessageRowsDigest> recorded = MessageRowsDigest::parse(from.rowDigest.value_or(""));
    ASSERT_TRUE(recorded.has_value());
    for (auto& [stretch, s] : recorded->stretches) s.powers.clear();
    from.rowDigest = recorded->text();
    test::execFile(path, c.before);
    const Read r = readAll(path, from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, std::nullopt);
    for (const auto& m : r.messages) EXPECT_EQ(m.chatIdentifier, "+15550001") << m.guid;
  }
}

// A conversation spread over the whole history deleted: every stretch lost
// rows, and of the rows left there only those the archive lacks are read
// again, a message that came in at a freed ROWID beside the deletion among
// them. m1 ... m12 lie four to a stretch at ROWIDs 1 ... 4, 4097 ... 4100
// and 8193 ... 8196, dated 10 ... 120; all were read first and are held.
// Where the archive cannot answer, the rows left in those stretches are
// read again.
TEST(ChatDBReaderTest, OnlyRowsTheArchiveLacksAreReadAgainBesideADeletion) {
  const std::string conversationDeleted = "DELETE FROM message WHERE guid IN ('m2', 'm5', 'm6', 'm11');";
  const std::string beside =
      "INSERT INTO message (ROWID, guid, text, date, service) VALUES (4098, 'beside', 'beside', 55, 'iMessage');"
      "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 4098);";
  // Stretches 0 and 2 only lose rows, which their power sums tell: the
  // archive is not asked about their rows.
  const struct {
    const char* name;
    std::string before;
    bool archiveAnswers;
    std::vector<std::string> guids;
    size_t asked;
  } cases[] = {
      {"the conversation deleted: nothing read or asked", conversationDeleted, true, {}, 0},
      {"a message came in at a freed ROWID: it alone read, its stretch's rows asked",
       conversationDeleted + beside,
       true,
       {"beside"},
       3},
      {"the archive cannot answer: the rows left in that stretch read again",
       conversationDeleted + beside,
       false,
       {"beside", "m7", "m8"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    test::execFile(path,
                   "UPDATE message SET ROWID = ROWID + 4092 WHERE ROWID > 4 AND ROWID <= 8;"
                   "UPDATE message SET ROWID = ROWID + 8184 WHERE ROWID > 8 AND ROWID < 4096;"
                   "UPDATE chat_message_join SET message_id = message_id + 4092 WHERE message_id > 4 AND "
                   "message_id <= 8;"
                   "UPDATE chat_message_join SET message_id = message_id + 8184 WHERE message_id > 8 AND "
                   "message_id < 4096;"
                   "UPDATE message_attachment_join SET message_id = message_id + 4092 WHERE message_id > 4 AND "
                   "message_id <= 8;"
                   "UPDATE message_attachment_join SET message_id = message_id + 8184 WHERE message_id > 8 AND "
                   "message_id < 4096;"
                   "UPDATE sqlite_sequence SET seq = 8196 WHERE name = 'message';");
    const Read first = readAll(path, ReadFrom());
    ASSERT_EQ(first.messages.size(), 12u);
    ASSERT_EQ(first.stats.rowIDWatermark, 8196);
    const std::vector<std::string> read = first.guids();
    const std::set<std::string> archived(read.begin(), read.end());
    std::vector<std::string> asked;
    ReadFrom from = readOnFrom(first.stats);
    from.held = [&](const std::vector<std::string>& guids) {
      if (!c.archiveAnswers) throw VorpError::sqlite("the archive is damaged");
      asked.insert(asked.end(), guids.begin(), guids.end());
      std::vector<bool> out;
      for (const std::string& guid : guids) out.push_back(archived.count(guid) != 0);
      return out;
    };
    test::execFile(path, c.before);
    const Read r = readAll(path, from);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.readWhole, std::nullopt);
    for (const auto& m : r.messages) EXPECT_EQ(m.chatIdentifier, "+15550001") << m.guid;
    // Only the rows of the stretch that may have gained one were asked about.
    EXPECT_EQ(asked.size(), c.asked) << testing::PrintToString(asked);
    // What it holds now is recorded: the read after it (from the later
    // date, as a run keeps it) reads nothing.
    ReadFrom next = readOnFrom(r.stats);
    next.afterDate = std::max(*from.afterDate, r.stats.maxRawDate.value_or(0));
    EXPECT_EQ(readAll(path, next).guids(), std::vector<std::string>{});
  }
}

// A record made before the database's rows were recorded with it is judged
// as it was then (by the row at the position and the earlier rows), and the
// read records them.
TEST(ChatDBReaderTest, APositionRecordedWithoutItsRowsIsJudgedAsBeforeAndGainsThem) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
  const Read first = readAll(path, ReadFrom());
  ReadFrom from = readOnFrom(first.stats);
  from.rowDigest.reset();  // recorded before the rows were
  test::execFile(path, "INSERT INTO message (guid, text, date, service) VALUES ('after', 'after', 60, 'iMessage');");
  const Read r = readAll(path, from);
  EXPECT_EQ(r.guids(), std::vector<std::string>{"after"});
  EXPECT_EQ(r.stats.readWhole, std::nullopt);
  const std::optional<MessageRowsDigest> recorded = MessageRowsDigest::parse(r.stats.rowDigest.value_or(""));
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->upTo, 6);
  EXPECT_EQ(recorded->stretches.at(0).rows, 6u);
}

// A read that a limit cut still vouches for the highest ROWID, together with
// its date watermark: a row that comes in later, whatever its date, lies
// above it. An empty table vouches for ROWID 0.
TEST(ChatDBReaderTest, ALimitedWholeReadVouchesForTheHighestRowID) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
  const Read first = readAll(path, ReadFrom(), 2);
  EXPECT_EQ(first.guids(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(first.stats.stoppedAtLimit);
  EXPECT_EQ(first.stats.resumeWatermark, 19);
  EXPECT_EQ(first.stats.rowIDWatermark, 5);
  EXPECT_EQ(first.stats.rowIDGuid, "m5");
  test::execFile(path, "INSERT INTO message (guid, text, date) VALUES ('late', 'late', 5);");
  const Read second = readAll(path, ReadFrom(19, 5, "m5"), 10);
  EXPECT_EQ(second.guids(), (std::vector<std::string>{"late", "m2", "m3", "m4", "m5"}));
  EXPECT_FALSE(second.stats.stoppedAtLimit);

  const std::string empty = databaseWithDates(dir, "empty.db", {});
  const Read none = readAll(empty, ReadFrom(), 2);
  EXPECT_EQ(none.stats.rowIDWatermark, 0);
  EXPECT_EQ(none.stats.rowIDGuid, std::nullopt);
}

// Limited reads from both watermarks reach every back-dated row however the
// limit falls among them, and the rows newer than both.
TEST(ChatDBReaderTest, LimitedReadsFromBothWatermarksReachEveryRow) {
  for (const int64_t limit : {1, 2, 3, 10}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
    test::execFile(path,
                   "INSERT INTO message (guid, text, date) VALUES ('b12', 'b', 12), ('b11', 'b', 11), ('b35', 'b', 35),"
                   " ('b11x', 'b', 11), ('n60', 'n', 60);");
    const std::vector<std::string> read = readInSteps(path, limit, ReadFrom(50, 5));
    EXPECT_EQ(std::set<std::string>(read.begin(), read.end()),
              (std::set<std::string>{"b11", "b11x", "b12", "b35", "n60"}));
  }
}

// A date index that lacks a row passes the quick check; the row is read all
// the same, by every kind of read, and the source's range still starts at
// the first row when the index lacks it.
TEST(ChatDBReaderTest, ARowMissingFromTheDateIndexIsRead) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30, 40, 50});
  fixture::dropFromDateIndex(path, "m3");
  ASSERT_EQ(test::queryFile(path, "PRAGMA quick_check")[0][0], "ok");
  ASSERT_NE(test::queryFile(path, "PRAGMA integrity_check")[0][0], "ok");
  ASSERT_EQ(test::queryFile(path, "SELECT COUNT(*) FROM message INDEXED BY message_idx_date WHERE date > 20")[0][0],
            "2");
  const struct {
    const char* name;
    ReadFrom from;
    std::optional<int64_t> limit;
    std::vector<std::string> guids;
  } cases[] = {
      {"whole", ReadFrom(), std::nullopt, {"m1", "m2", "m3", "m4", "m5"}},
      {"after a date", ReadFrom(20), std::nullopt, {"m3", "m4", "m5"}},
      {"after a date and a ROWID", ReadFrom(20, 2), std::nullopt, {"m3", "m4", "m5"}},
      {"limited", ReadFrom(20), 1, {"m3"}},
      // The row lies below the ROWID watermark: the links read for the
      // read's rows are those the index names, and its chat is still found.
      {"below the ROWID watermark", ReadFrom(20, 4), std::nullopt, {"m3", "m4", "m5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readAll(path, c.from, c.limit);
    EXPECT_EQ(r.guids(), c.guids);
    EXPECT_EQ(r.stats.damage, std::nullopt);
    for (const VorpMessage& m : r.messages) EXPECT_EQ(m.chatIdentifier, "+15550001") << m.guid;
  }
  // Such a row in Recently Deleted alone is in the chat named there, and
  // keeps that link, though the links read for the read's rows lack it.
  {
    const std::string deleted = databaseWithDates(dir, "deleted.db", {10, 20, 30, 40, 50});
    test::execFile(deleted,
                   "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date "
                   "INTEGER, PRIMARY KEY (chat_id, message_id));"
                   "INSERT INTO chat_recoverable_message_join VALUES (1, 3, 1);"
                   "DELETE FROM chat_message_join WHERE message_id = 3;");
    fixture::dropFromDateIndex(deleted, "m3");
    const Read r = readAll(deleted, ReadFrom(20, 4), std::nullopt);
    EXPECT_EQ(r.guids(), (std::vector<std::string>{"m3", "m4", "m5"}));
    std::map<std::string, std::string> links;
    for (const VorpMessage& m : r.messages) {
      EXPECT_EQ(m.chatIdentifier, "+15550001") << m.guid;
      for (const MessageVersion& v : m.versions)
        if (v.kind == MessageVersion::Kind::chats) links.emplace(m.guid, v.bytes.value_or("(none)"));
    }
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"m3", "recoverable_chat:9:+15550001"}}));
  }
  const std::string lacksFirst = databaseWithDates(dir, "first.db", {10, 20, 30, 40, 50});
  fixture::dropFromDateIndex(lacksFirst, "m1");
  const Read r = readAll(lacksFirst, ReadFrom(40, 4), std::nullopt);
  EXPECT_EQ(r.guids(), std::vector<std::string>{"m5"});
  EXPECT_EQ(r.stats.sourceMinRawDate, 10);
  EXPECT_EQ(r.stats.sourceMaxRawDate, 50);
}

// Each message read carries the chat the join gives it, however the file
// declares its links: a links column of text compares '10' below '9' where
// the join matches it to message 10; a message whose ROWID column is NULL
// matches no link, not one naming message 0.
TEST(ChatDBReaderTest, EveryMessageReadHasTheChatTheJoinGivesIt) {
  test::TempDir dir;
  const std::string textLinks = databaseWithDates(dir, "text.db", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  test::execFile(textLinks,
                 "CREATE TABLE links (chat_id INTEGER, message_id TEXT);"
                 "INSERT INTO links SELECT chat_id, message_id FROM chat_message_join;"
                 "DROP TABLE chat_message_join; ALTER TABLE links RENAME TO chat_message_join;");
  const std::string nullRowID = databaseFromSql(
      dir, "null.db",
      "CREATE TABLE message (id INTEGER PRIMARY KEY AUTOINCREMENT, ROWID, guid TEXT UNIQUE, text TEXT, date INTEGER);"
      "INSERT INTO message (id, ROWID, guid, text, date) VALUES (1, 1, 'g1', 'a', 100), (2, 2, 'g2', 'b', 200), "
      "(3, NULL, 'g3', 'c', 300);"
      "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name TEXT);"
      "INSERT INTO chat VALUES (1, 'c1', NULL), (2, 'c2', NULL), (3, 'c0', NULL);"
      "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
      "INSERT INTO chat_message_join VALUES (1, 1), (2, 2), (3, 0);");
  const struct {
    const char* name;
    std::string path;
    ReadFrom from;
    std::map<std::string, std::optional<std::string>> chats;
  } cases[] = {
      {"text links from a watermark", textLinks, ReadFrom(90, 9), {{"m10", "+15550001"}}},
      {"a NULL ROWID, whole", nullRowID, ReadFrom(), {{"g1", "c1"}, {"g2", "c2"}, {"g3", std::nullopt}}},
      {"a NULL ROWID, from a watermark", nullRowID, ReadFrom(150, 1), {{"g2", "c2"}, {"g3", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readAll(c.path, c.from);
    std::map<std::string, std::optional<std::string>> chats;
    for (const VorpMessage& m : r.messages) chats[m.guid] = m.chatIdentifier;
    EXPECT_EQ(chats, c.chats);
    EXPECT_EQ(r.stats.damage, std::nullopt);
  }
}

// A check takes an index as whole only when its entries lead to the rows
// they stand for: in a table whose ROWID is an ordinary column, an index
// whose entries hold the right values but lead to each other's rows is not.
TEST(ChatDBReaderTest, AnIndexWhoseEntriesLeadToOtherRowsIsNotTakenAsWhole) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "entries swapped" : "sound");
    test::TempDir dir;
    const std::string path =
        databaseFromSql(dir, "chat.db",
                        "CREATE TABLE message (id INTEGER PRIMARY KEY AUTOINCREMENT, ROWID INTEGER, guid TEXT UNIQUE, "
                        "text TEXT, date INTEGER);"
                        "INSERT INTO message (id, ROWID, guid, text, date) VALUES (1, 2, 'g1', 'a', 300), "
                        "(2, 1, 'g2', 'b', 100), (3, 3, 'g3', 'c', 500);"
                        "CREATE INDEX message_idx_date ON message(date, ROWID);");
    if (swapped) {
      // The index stays as built; the table's rows 1 and 2 trade their values.
      const std::vector<test::SqlRow> index =
          test::queryFile(path, "SELECT rootpage, sql FROM sqlite_master WHERE name = 'message_idx_date'");
      test::execFile(path, "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'message_idx_date';");
      test::execFile(path, "UPDATE message SET ROWID = 1, date = 100 WHERE id = 1;"
                           "UPDATE message SET ROWID = 2, date = 300 WHERE id = 2;");
      test::execFile(path, "PRAGMA writable_schema = ON; INSERT INTO sqlite_master VALUES ('index', "
                           "'message_idx_date', 'message', " + *index[0][0] + ", '" + *index[0][1] + "');");
      ASSERT_EQ(test::queryFile(path, "PRAGMA quick_check")[0][0], "ok");
      ASSERT_NE(test::queryFile(path, "PRAGMA integrity_check")[0][0], "ok");
    }
    ChatDBReader::DeferredChecks checks;
    ChatDBReader{}.readStreaming(
        DatabaseFiles{path}, "m1", "me", ReadFrom(), std::nullopt, [](VorpMessage) {}, [](VorpAttachment) {});
    const std::optional<ChatDBReader::DeferredChecks::Verdict> verdict = checks.verdict("m1");
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->damage, std::nullopt);
    EXPECT_EQ(verdict->checkedSound.has_value(), !swapped);
  }
}

// A date stored as text counts in the source's range by the number it
// starts with, as the read dates its row, though SQLite sorts it after every
// number.
TEST(ChatDBReaderTest, TheSourcesRangeCountsDatesStoredAsText) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30});
  test::execFile(path, "UPDATE message SET date = CAST(date AS TEXT) || 'x' WHERE guid IN ('m1', 'm2');");
  const Read r = readAll(path);
  EXPECT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.stats.sourceMinRawDate, 10);
  EXPECT_EQ(r.stats.sourceMaxRawDate, 30);
}

TEST(ChatDBReaderTest, TextFromTheAttributedBodyWhenTextIsMissing) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  // "Hello, world" as Messages archives it.
  const std::string hello =
      "040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e67008484084e534f626a6563740085"
      "92848484084e53537472696e67019484012b0c48656c6c6f2c20776f726c648684026949010c928484840c4e5344696374696f6e617279"
      "0094840169008686";
  {
    MessagesDatabase db(path);
    for (const char* guid : {"null", "empty", "kept", "damaged", "none"}) db.addMessage(message(guid, 1));
    db.exec("UPDATE message SET text = NULL, attributedBody = x'" + hello + "' WHERE guid = 'null';");
    db.exec("UPDATE message SET text = '', attributedBody = x'" + hello + "' WHERE guid = 'empty';");
    db.exec("UPDATE message SET text = 'own text', attributedBody = x'" + hello + "' WHERE guid = 'kept';");
    db.exec("UPDATE message SET text = NULL, attributedBody = x'" + hello.substr(0, 120) + "' WHERE guid = 'damaged';");
    db.exec("UPDATE message SET text = NULL WHERE guid = 'none';");
  }
  const Read r = readAll(path);
  std::map<std::string, std::optional<std::string>> texts;
  for (const auto& m : r.messages) texts[m.guid] = m.text;
  EXPECT_EQ(texts["null"], "Hello, world");
  EXPECT_EQ(texts["empty"], "Hello, world");
  EXPECT_EQ(texts["kept"], "own text");
  EXPECT_EQ(texts["damaged"], std::nullopt);
  EXPECT_EQ(texts["none"], std::nullopt);
  EXPECT_EQ(r.stats.messagesRead, 5);
}

// Content the archive does not take is counted where the schema has it:
// app data, an edit history, recently deleted parts. A database without
// those columns or that table reads as before, with none counted.
TEST(ChatDBReaderTest, MessagesWithContentTheArchiveDoesNotTakeAreCounted) {
  struct Case {
    std::string what;
    std::string schema;  // added to the fixture's tables
    std::string rows;    // then run
    int64_t counted;
  };
  const std::vector<Case> cases = {
      {"an older database", "", "", 0},
      {"app data only",
       "ALTER TABLE message ADD COLUMN payload_data BLOB;",
       "UPDATE message SET text = NULL, payload_data = x'0a0b' WHERE guid = 'm1';"
       "UPDATE message SET payload_data = x'' WHERE guid = 'm2';",
       1},
      {"edit histories beside app data",
       "ALTER TABLE message ADD COLUMN payload_data BLOB; ALTER TABLE message ADD COLUMN message_summary_info BLOB;",
       "UPDATE message SET payload_data = x'0a' WHERE guid = 'm1';"
       "UPDATE message SET message_summary_info = x'0b' WHERE guid IN ('m1', 'm3');",
       2},
      {"recently deleted parts",
       "CREATE TABLE recoverable_message_part (chat_id INTEGER, message_id INTEGER, part_index INTEGER, "
       "delete_date INTEGER, part_text BLOB NOT NULL, ck_sync_state INTEGER DEFAULT 0);",
       "INSERT INTO recoverable_message_part (chat_id, message_id, part_index, part_text) "
       "SELECT 1, ROWID, 0, x'01' FROM message WHERE guid = 'm2';",
       1},
      {"a parts table that names no message", "CREATE TABLE recoverable_message_part (chat_id INTEGER);", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {700000000000000000, 700000000100000000, 700000000200000000});
    if (!c.schema.empty()) test::execFile(path, c.schema);
    if (!c.rows.empty()) test::execFile(path, c.rows);
    const Read r = readAll(path);
    EXPECT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.stats.messagesWithContentNotKept, c.counted);
    // What the comparison with the archive reads names the same rows.
    EXPECT_EQ(static_cast<int64_t>(SourceGuidReader::readDatabase(DatabaseFiles{path}).contentNotKept.size()),
              c.counted);
  }
}

// Recently deleted parts whose texts differ only after a NUL are two
// versions, each kept whole; a part without a NUL keeps the form (and so
// the digest) archives already hold.
TEST(ChatDBReaderTest, DeletedPartsDifferingAfterANulAreTwoVersions) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {700000000000000000, 700000000100000000, 700000000200000000});
  test::execFile(path,
                 "CREATE TABLE recoverable_message_part (chat_id INTEGER, message_id INTEGER, part_index INTEGER, "
                 "delete_date INTEGER, part_text BLOB NOT NULL, ck_sync_state INTEGER DEFAULT 0);"
                 "INSERT INTO recoverable_message_part (chat_id, message_id, part_index, part_text) "
                 "SELECT 1, ROWID, 0, CASE guid WHEN 'm1' THEN 'gone' || char(0) || 'first' "
                 "WHEN 'm2' THEN 'gone' || char(0) || 'second' ELSE 'gone' END FROM message;");
  const Read r = readAll(path);
  std::map<std::string, MessageVersion> content;
  for (const VorpMessage& m : r.messages)
    for (const MessageVersion& v : m.versions)
      if (v.kind == MessageVersion::Kind::content) content.emplace(m.guid, v);
  ASSERT_EQ(content.size(), 3u);
  EXPECT_NE(content["m1"].digest, content["m2"].digest);
  ASSERT_TRUE(content["m1"].deletedParts);
  // The bytes after the NUL are kept: "first" in hex.
  EXPECT_NE(content["m1"].deletedParts->find("6669727374"), std::string::npos) << *content["m1"].deletedParts;
  // (chat_id, ck_sync_state, delete_date, part_index, part_text)
  EXPECT_EQ(content["m3"].deletedParts, "1,0,NULL,0,'gone'");
  EXPECT_EQ(content["m3"].digest, MessageVersion::digestOf(MessageVersion::Kind::content, "", "", "1,0,NULL,0,'gone'"));
  // What the comparison with the archive reads digests them alike.
  const SourceGuidReader::Contents read = SourceGuidReader::readDatabase(DatabaseFiles{path});
  std::set<std::string> digests;
  for (const SourceGuidReader::Contents::Version& v : read.versions) digests.insert(v.digest);
  EXPECT_EQ(digests, (std::set<std::string>{content["m1"].digest, content["m2"].digest, content["m3"].digest}));
}

// What a row says of its message beyond its text (a group's new name, the
// message a tapback is on, a member added) is one `details` version, each
// value with its column's name and length; a member is named by its
// handle's address where the handle table has it. A 0 is none, and a row
// with none of them has no such version. The comparison with the archive
// reads the same versions.
TEST(ChatDBReaderTest, WhatARowSaysBeyondItsTextIsOneDetailsVersion) {
  test::TempDir dir;
  const std::string path = databaseWithDates(
      dir, "chat.db", {700000000000000000, 700000000100000000, 700000000200000000, 700000000300000000});
  test::execFile(path,
                 "ALTER TABLE message ADD COLUMN group_title TEXT;"
                 "ALTER TABLE message ADD COLUMN other_handle INTEGER DEFAULT 0;"
                 "ALTER TABLE message ADD COLUMN associated_message_guid TEXT;"
                 "ALTER TABLE message ADD COLUMN associated_message_type INTEGER DEFAULT 0;"
                 "UPDATE message SET group_title = 'Trip', other_handle = 1 WHERE guid = 'm1';"
                 "UPDATE message SET associated_message_guid = 'p:0/m1', associated_message_type = 2000 "
                 "WHERE guid = 'm2';"
                 "UPDATE message SET other_handle = 99 WHERE guid = 'm3';"
                 // A member removed (m1), and one who left (m4): the event
                 // tells them apart from an addition and from a message.
                 "ALTER TABLE message ADD COLUMN item_type INTEGER DEFAULT 0;"
                 "ALTER TABLE message ADD COLUMN group_action_type INTEGER DEFAULT 0;"
                 "UPDATE message SET item_type = 1, group_action_type = 1 WHERE guid = 'm1';"
                 "UPDATE message SET item_type = 3 WHERE guid = 'm4';");
  const Read r = readAll(path);
  std::map<std::string, std::string> details;
  for (const VorpMessage& m : r.messages)
    for (const MessageVersion& v : m.versions)
      if (v.kind == MessageVersion::Kind::details) details.emplace(m.guid, v.bytes.value_or("(none)"));
  EXPECT_EQ(details, (std::map<std::string, std::string>{
                         {"m1", "group_title:4:Tripother_handle:9:+15550001item_type:1:1group_action_type:1:1"},
                         {"m2", "associated_message_guid:6:p:0/m1associated_message_type:4:2000"},
                         {"m3", "other_handle:2:99"},
                         {"m4", "item_type:1:3"}}));
  // The message's text stays its own.
  for (const VorpMessage& m : r.messages) EXPECT_EQ(m.text, "text " + m.guid);
  const SourceGuidReader::Contents read = SourceGuidReader::readDatabase(DatabaseFiles{path});
  std::set<std::string> digests, withDetails;
  for (const SourceGuidReader::Contents::Version& v : read.versions)
    if (v.kind == MessageVersion::Kind::details) digests.insert(v.digest);
  for (const uint32_t place : read.details) withDetails.insert(read.messageGUIDs.at(place));
  std::set<std::string> expected;
  for (const auto& [guid, bytes] : details) expected.insert(MessageVersion::digestOf(MessageVersion::Kind::details, bytes));
  EXPECT_EQ(digests, expected);
  EXPECT_EQ(withDetails, (std::set<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_TRUE(std::is_sorted(read.details.begin(), read.details.end()));
}

// A message linked beyond the one chat its row keeps (a second chat, a chat
// only Recently Deleted names) keeps every link as one `chats` version, by
// chat ROWID, each with the chat's identifier (or its ROWID) and length; a
// message in Recently Deleted alone is in the chat named there. Every way the
// reader finds the links gives the same bytes (the lookup, the lookup of a
// read on from a position, the joins where links name messages by text), and
// the comparison with the archive reads the same versions.
TEST(ChatDBReaderTest, AMessagesChatsBeyondOneAreOneChatsVersion) {
  test::TempDir dir;
  const std::vector<int64_t> dates = {700000000000000000, 700000000100000000, 700000000200000000,
                                      700000000300000000, 700000000400000000, 700000000500000000};
  const std::string sql =
      "INSERT INTO chat (ROWID, guid, chat_identifier, display_name) VALUES (2, 'c2', 'chat77', 'Trip'), "
      "(3, 'c3', NULL, NULL);"
      "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date INTEGER, "
      "ptr INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id));"
      "INSERT INTO chat_message_join (chat_id, message_id) VALUES (2, 2), (999, 6);"
      "DELETE FROM chat_message_join WHERE message_id IN (3, 4);"
      "INSERT INTO chat_recoverable_message_join (chat_id, message_id, delete_date) VALUES (2, 3, 1), (3, 4, 1), "
      "(2, 4, 1), (2, 5, 1);";
  const std::string typed = databaseWithDates(dir, "chat.db", dates);
  test::execFile(typed, sql);
  const std::string untyped = databaseWithDates(dir, "untyped.db", dates);
  test::execFile(untyped, sql +
                              "CREATE TABLE links (chat_id, message_id);"
                              "INSERT INTO links SELECT chat_id, CAST(message_id AS TEXT) FROM chat_message_join;"
                              "DROP TABLE chat_message_join; ALTER TABLE links RENAME TO chat_message_join;");
  const std::map<std::string, std::string> links = {
      {"m2", "chat:9:+15550001chat:6:chat77"},
      {"m3", "recoverable_chat:6:chat77"},
      {"m4", "recoverable_chat:6:chat77recoverable_chat_id:1:3"},
      {"m5", "chat:9:+15550001recoverable_chat:6:chat77"},
      {"m6", "chat:9:+15550001chat_id:3:999"}};
  const std::map<std::string, std::optional<std::string>> chats = {
      {"m1", "+15550001"}, {"m2", "+15550001"}, {"m3", "chat77"},
      {"m4", "chat77"},    {"m5", "+15550001"}, {"m6", "+15550001"}};
  const struct {
    const char* name;
    std::string path;
    ReadFrom from;
  } cases[] = {{"whole", typed, ReadFrom()},
               {"on from a position", typed, ReadFrom(dates[1], 2)},
               {"links naming messages by text", untyped, ReadFrom()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readAll(c.path, c.from);
    std::map<std::string, std::string> gotLinks, wantLinks;
    std::map<std::string, std::optional<std::string>> gotChats, wantChats;
    for (const VorpMessage& m : r.messages) {
      gotChats[m.guid] = m.chatIdentifier;
      wantChats[m.guid] = chats.at(m.guid);
      if (links.count(m.guid) != 0) wantLinks[m.guid] = links.at(m.guid);
      for (const MessageVersion& v : m.versions)
        if (v.kind == MessageVersion::Kind::chats) gotLinks.emplace(m.guid, v.bytes.value_or("(none)"));
      EXPECT_EQ(m.text, "text " + m.guid);
    }
    EXPECT_EQ(r.messages.size(), c.from.afterRowID ? 4u : 6u);
    EXPECT_EQ(gotChats, wantChats);
    EXPECT_EQ(gotLinks, wantLinks);
    EXPECT_EQ(r.stats.damage, std::nullopt);

    const SourceGuidReader::Contents read = SourceGuidReader::readDatabase(DatabaseFiles{c.path});
    std::set<std::string> digests, withLinks, expected;
    for (const SourceGuidReader::Contents::Version& v : read.versions)
      if (v.kind == MessageVersion::Kind::chats) digests.insert(v.digest);
    for (const uint32_t place : read.chatLinks) withLinks.insert(read.messageGUIDs.at(place));
    for (const auto& [guid, bytes] : links)
      expected.insert(MessageVersion::digestOf(MessageVersion::Kind::chats, bytes));
    EXPECT_EQ(digests, expected);
    EXPECT_EQ(withLinks, (std::set<std::string>{"m2", "m3", "m4", "m5", "m6"}));
    EXPECT_TRUE(std::is_sorted(read.chatLinks.begin(), read.chatLinks.end()));
  }
}

// A text is kept with every byte: what follows a NUL is shown by every
// reader of the archive, so it is archived too.
TEST(ChatDBReaderTest, TextAfterANulIsKept) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    for (const char* guid : {"leading", "inside", "two"}) db.addMessage(message(guid, 1));
    db.exec("UPDATE message SET text = char(0) || 'hidden after NUL' WHERE guid = 'leading';");
    db.exec("UPDATE message SET text = 'running late' || char(0) || ' -- not what I said' WHERE guid = 'inside';");
    db.exec("UPDATE message SET text = 'a' || char(0) || char(0) || 'b' || char(0) WHERE guid = 'two';");
  }
  const Read r = readAll(path);
  std::map<std::string, std::optional<std::string>> texts;
  for (const auto& m : r.messages) texts[m.guid] = m.text;
  EXPECT_EQ(texts["leading"], std::string("\0hidden after NUL", 17));
  EXPECT_EQ(texts["inside"], std::string("running late\0 -- not what I said", 32));
  EXPECT_EQ(texts["two"], std::string("a\0\0b\0", 5));

  // Archived, the words after the NUL are found by search as they are shown.
  VorpStore store(dir.file("vorp.db"));
  store.mergeBatch(r.messages);
  store.rebuildSearchIndex();
  const std::vector<VorpStore::SearchHit> hits =
      store.search("hidden", std::string("alice"), std::nullopt, std::nullopt, std::nullopt, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].guid, "leading");
  EXPECT_EQ(hits[0].text, texts["leading"]);
  EXPECT_EQ(store.search("said", std::string("alice"), std::nullopt, std::nullopt, std::nullopt, 10).size(), 1u);
}

std::string databaseWithDamagedIndex(const test::TempDir& dir) {
  const std::string path = dir.file("damaged.db");
  fixture::writeDatabaseWithDamagedDateIndex(path);
  return path;
}

TEST(ChatDBReaderTest, DamagedDatabaseIsReportedAndStillRead) {
  test::TempDir dir;
  const std::string path = databaseWithDamagedIndex(dir);
  // The damage really hides a row from a read through the date index...
  const auto throughIndex =
      test::queryFile(path, "SELECT COUNT(DISTINCT guid) FROM message INDEXED BY message_idx_date WHERE date > 0");
  EXPECT_NE(throughIndex[0][0], "50");
  // ...but the reader goes through the table.
  const Read r = readAll(path);
  const std::vector<std::string> guids = r.guids();
  EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), 50u);
  ASSERT_TRUE(r.stats.damage.has_value());
  EXPECT_EQ(r.stats.damage->rfind("the database " + path + " is damaged (integrity check: ", 0), 0u)
      << *r.stats.damage;
  EXPECT_GT(r.stats.messagesRead, 0);  // what could be read is still delivered

  // A sound database has no damage.
  EXPECT_EQ(readAll(databaseWithDates(dir, "sound.db", {1, 2, 3})).stats.damage, std::nullopt);
}

// While a deferral is alive, a read in place does not wait for its check:
// its stats hold no damage and the verdict, asked once, holds the same text
// the read would have; a file changed before the verdict is asked for has
// no verdict on the rows read. Once the deferral ends, reads wait again.
TEST(ChatDBReaderTest, DeferredCheckGivesTheSameVerdictLater) {
  test::TempDir dir;
  const std::string damaged = databaseWithDamagedIndex(dir);
  const std::string sound = databaseWithDates(dir, "sound.db", {1, 2, 3});
  const std::string changed = databaseWithDates(dir, "changed.db", {1, 2, 3});
  const std::optional<std::string> expected = readAll(damaged).stats.damage;
  ASSERT_TRUE(expected.has_value());
  auto readAs = [](const std::string& path, const std::string& sourceID) {
    return ChatDBReader().readStreaming(path, sourceID, "alice", std::nullopt, std::nullopt, [](VorpMessage) {},
                                        [](VorpAttachment) {});
  };
  {
    ChatDBReader::DeferredChecks checks;
    EXPECT_EQ(readAs(damaged, "d").damage, std::nullopt);
    EXPECT_EQ(readAs(sound, "s").damage, std::nullopt);
    readAs(changed, "c");
    std::filesystem::last_write_time(changed, std::filesystem::last_write_time(changed) + std::chrono::seconds(5));

    const auto d = checks.verdict("d");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->damage, expected);
    EXPECT_FALSE(d->changedMeanwhile);
    const auto s = checks.verdict("s");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->damage, std::nullopt);
    EXPECT_FALSE(s->changedMeanwhile);
    const auto c = checks.verdict("c");
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->changedMeanwhile);
    EXPECT_EQ(checks.verdict("d"), std::nullopt);  // asked once
    EXPECT_EQ(checks.verdict("never read"), std::nullopt);
  }
  EXPECT_EQ(readAs(damaged, "d").damage, expected);
}

// A read that takes no row of a file a check found sound, not written
// since, takes that verdict instead of checking the file again (its verdict
// then names no file found sound anew). A read that takes rows, a file not
// trusted, or one trusted under another identity or path is checked; so is
// one written since, even with its modification time set back.
TEST(ChatDBReaderTest, AReadOfNoRowTrustsAnUnchangedFileFoundSound) {
  using SoundFile = ChatDBReader::DeferredChecks::SoundFile;
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  fixture::writeDatabaseWithDamagedDateIndex(path);
  fixture::toggleDateIndexDamage(path);  // sound again
  const ReadFrom pastTheEnd(int64_t{700000000000000000} + 50 * int64_t{60000000000}, int64_t{50});
  struct Outcome {
    int64_t rows = 0;
    ChatDBReader::DeferredChecks::Verdict verdict;
  };
  auto readWith = [&](const std::optional<SoundFile>& trusted, const ReadFrom& from) {
    ChatDBReader::DeferredChecks checks;
    if (trusted) checks.trust(*trusted);
    Outcome out;
    ChatDBReader().readStreaming(path, "s", "alice", from, std::nullopt, [&](VorpMessage) { ++out.rows; },
                                 [](VorpAttachment) {});
    const auto verdict = checks.verdict("s");
    if (verdict) out.verdict = *verdict;
    EXPECT_TRUE(verdict.has_value());
    return out;
  };

  const Outcome first = readWith(std::nullopt, ReadFrom());
  EXPECT_EQ(first.rows, 50);
  ASSERT_TRUE(first.verdict.checkedSound.has_value());
  const SoundFile sound = *first.verdict.checkedSound;
  EXPECT_EQ(sound, (SoundFile{path, *ChatDBReader::DeferredChecks::identityOf(path)}));

  struct Case {
    const char* what;
    std::optional<SoundFile> trusted;
    ReadFrom from;
    int64_t rows;
    bool checked;
  };
  const std::vector<Case> cases{
      {"trusted, no row", sound, pastTheEnd, 0, false},
      {"trusted, rows", sound, ReadFrom(), 50, true},
      {"not trusted, no row", std::nullopt, pastTheEnd, 0, true},
      {"another identity", SoundFile{path, sound.identity + "0"}, pastTheEnd, 0, true},
      {"another path", SoundFile{path + "x", sound.identity}, pastTheEnd, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = readWith(c.trusted, c.from);
    EXPECT_EQ(out.rows, c.rows);
    EXPECT_EQ(out.verdict.damage, std::nullopt);
    EXPECT_FALSE(out.verdict.changedMeanwhile);
    EXPECT_EQ(out.verdict.checkedSound.has_value(), c.checked);
  }

  // Damaged in place, same size, its modification time set back.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  fixture::toggleDateIndexDamage(path);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const Outcome damaged = readWith(sound, pastTheEnd);
  EXPECT_EQ(damaged.rows, 0);
  ASSERT_TRUE(damaged.verdict.damage.has_value());
  EXPECT_EQ(damaged.verdict.damage->rfind("the database " + path + " is damaged (integrity check: ", 0), 0u);
  EXPECT_FALSE(damaged.verdict.checkedSound.has_value());
}

TEST(ChatDBReaderTest, LimitZeroAndNullGuids) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    db.addMessage(message("m1", 10));
    MessagesDatabase::Message nullGuid = message("x", 20);
    nullGuid.guid = std::nullopt;
    db.linkAttachment(db.addMessage(nullGuid), db.addAttachment({"ax", std::nullopt, std::nullopt, 1, std::nullopt}));
    db.addMessage(message("m3", 30));
  }
  const Read none = readAll(path, std::nullopt, 0);
  EXPECT_TRUE(none.messages.empty());
  // Nothing read, yet the source's whole dated range is known.
  // A limit of 0 stopped it before every row: it vouches for no ROWID.
  EXPECT_EQ(none.stats, (IngestStats{"src", "alice", 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, 10, 30, std::nullopt, std::nullopt, true}));

  // The NULL guid row takes a place of the limit but is not delivered.
  const Read two = readAll(path, std::nullopt, 2);
  EXPECT_EQ(two.guids(), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(two.stats.maxRawDate, 10);
  EXPECT_EQ(two.stats.resumeWatermark, 19);  // below the NULL guid row's date: nothing is skipped
}

TEST(ChatDBReaderTest, DatesZeroNullAndMixedUnits) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  const int64_t seconds = 700000000, nanos = 700000000LL * 1000000000LL + 5;
  {
    MessagesDatabase db(path);
    db.addMessage(message("zero", 0));
    db.addMessage(message("null", std::nullopt));
    db.addMessage(message("ns", nanos));
    db.addMessage(message("s", seconds));
  }
  const Read r = readAll(path);
  ASSERT_EQ(r.messages.size(), 4u);
  std::map<std::string, VorpMessage> byGuid;
  for (const auto& m : r.messages) byGuid[m.guid] = m;
  EXPECT_EQ(byGuid["zero"].rawDate, 0);
  EXPECT_FALSE(byGuid["zero"].date.has_value());
  EXPECT_EQ(byGuid["null"].rawDate, 0);
  EXPECT_FALSE(byGuid["null"].date.has_value());
  EXPECT_EQ(byGuid["s"].date, appleDate(seconds));
  EXPECT_EQ(byGuid["ns"].date, appleDate(nanos));
  EXPECT_EQ(r.stats.minRawDate, seconds);  // raw values compared, zero not counted
  EXPECT_EQ(r.stats.maxRawDate, nanos);
}

TEST(ChatDBReaderTest, ChatsAndHandles) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    const int64_t first = db.addChat("first", std::string("First"));
    const int64_t second = db.addChat("second", std::string("Second"));
    const int64_t row = db.addMessage(message("m1", 1));
    db.linkChatMessage(second, row);
    db.linkChatMessage(first, row);
    db.addMessage(message("m2", 2, 99));  // a handle row that does not exist
  }
  const Read r = readAll(path);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].chatIdentifier, "first");  // the smaller chat ROWID
  EXPECT_EQ(r.messages[0].chatDisplayName, "First");
  EXPECT_EQ(r.messages[1].handle, std::nullopt);
  EXPECT_EQ(r.messages[1].chatIdentifier, std::nullopt);
}

// SQLite matches names without regard to case: a table or column spelled
// in other capitals holds what the usual spelling does, and is read so (as
// it is by the deletion check, which asks the same probes).
TEST(ChatDBReaderTest, NamesSpelledInOtherCapitalsAreRead) {
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"the text column", "ALTER TABLE message RENAME COLUMN text TO TEXT;"},
      {"the handle table", "ALTER TABLE handle RENAME TO handle_was; ALTER TABLE handle_was RENAME TO Handle;"},
      {"the handle column", "ALTER TABLE message RENAME COLUMN handle_id TO Handle_ID;"},
      {"the body column, the text gone",
       "UPDATE message SET text = NULL, attributedBody = x'040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e67008484084e534f626a656374008592848484084e53537472696e67019484012b0c48656c6c6f2c20776f726c648684026949010c928484840c4e5344696374696f6e6172790094840169008686';"
       "ALTER TABLE message RENAME COLUMN attributedBody TO ATTRIBUTEDBODY;"},
  };
  for (const auto& [what, sql] : spellings) {
    SCOPED_TRACE(what);
    test::TempDir dir;
    const std::string path = databaseWithDates(dir, "chat.db", {1, 2});
    test::execFile(path, sql);
    const Read r = readAll(path);
    ASSERT_EQ(r.messages.size(), 2u);
    for (const VorpMessage& m : r.messages) {
      EXPECT_TRUE(m.text == "text " + m.guid || m.text == "Hello, world") << m.text.value_or("(none)");
      EXPECT_EQ(m.handle, "+15550001");
    }
  }
}

TEST(ChatDBReaderTest, ChatJoinNeedsBothTables) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    const int64_t c = db.addChat("first");
    db.linkChatMessage(c, db.addMessage(message("m1", 1)));
    db.exec("DROP TABLE chat;");
  }
  const Read r = readAll(path);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].chatIdentifier, std::nullopt);
}

TEST(ChatDBReaderTest, AttachmentRows) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    const int64_t m1 = db.addMessage(message("m1", 1));
    const int64_t m2 = db.addMessage(message("m2", 2));
    const int64_t twice = db.addAttachment(
        {"twice", "~/Library/Messages/Attachments/ab/c/IMG_1.jpeg", "image/jpeg", std::nullopt, std::nullopt});
    const int64_t shared = db.addAttachment({"shared", std::nullopt, std::nullopt, 7, std::string("doc.pdf")});
    const int64_t bare = db.addAttachment({"bare", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    db.linkAttachment(m1, twice);
    db.linkAttachment(m1, twice);
    db.linkAttachment(m1, shared);
    db.linkAttachment(m2, shared);
    db.linkAttachment(m2, bare);
  }
  const Read r = readAll(path);
  EXPECT_EQ(r.stats.attachmentsRead, 3);
  ASSERT_EQ(r.attachments.size(), 4u);  // "shared" once per message
  std::map<std::string, std::vector<VorpAttachment>> byGuid;
  for (const auto& a : r.attachments) byGuid[a.guid].push_back(a);
  ASSERT_EQ(byGuid["twice"].size(), 1u);
  const VorpAttachment& t = byGuid["twice"][0];
  EXPECT_EQ(t.sourcePath, "~/Library/Messages/Attachments/ab/c/IMG_1.jpeg");
  EXPECT_EQ(t.originalFilename, "IMG_1.jpeg");
  EXPECT_EQ(t.totalBytes, 0);
  EXPECT_EQ(t.hadSourceFile, true);
  EXPECT_EQ(t.seenIn, (std::vector<std::string>{"src"}));
  EXPECT_EQ(t.owner, "alice");
  ASSERT_EQ(byGuid["shared"].size(), 2u);
  EXPECT_NE(byGuid["shared"][0].messageGUID, byGuid["shared"][1].messageGUID);
  EXPECT_EQ(byGuid["shared"][0].originalFilename, "doc.pdf");
  EXPECT_EQ(byGuid["bare"][0].originalFilename, std::nullopt);
  EXPECT_EQ(byGuid["bare"][0].hadSourceFile, false);

  // Only the attachments of the selected messages.
  const Read limited = readAll(path, 1);
  EXPECT_EQ(limited.stats.attachmentsRead, 2);
  for (const auto& a : limited.attachments) EXPECT_EQ(a.messageGUID, "m2");
}

// The attachment rows as the reference statement gives them: the attachments
// of the messages whose guid is among those the message statement selects,
// written as that subquery, with the pair rule applied. The reader must
// deliver exactly these rows, in this order, however it selects them.
std::vector<VorpAttachment> referenceAttachments(const std::string& path, std::optional<int64_t> since,
                                                 std::optional<int64_t> limit) {
  ReadOnlyDatabase db(path);
  ChatDBReader::Schema schema;
  schema.messageColumns = db.columns("message");
  schema.canJoinChat = db.tableExists("chat_message_join") && db.tableExists("chat");
  schema.hasHandle = db.tableExists("handle");
  std::vector<VorpAttachment> out;
  if (!db.tableExists("attachment") || !db.tableExists("message_attachment_join")) return out;
  const ReadOnlyDatabase::ColumnNames columns = db.columns("attachment");
  auto probed = [&](const std::string& name) {
    return (columns.count(name) != 0 ? "a." + name : std::string("NULL")) + " AS " + name;
  };
  const std::string sql = "SELECT DISTINCT a.guid, " + probed("filename") + ", " + probed("mime_type") + ", " +
                          probed("total_bytes") + ", " + probed("transfer_name") + ", m.guid AS message_guid, " +
                          probed("transfer_state") +
                          " FROM attachment a "
                          "JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
                          "JOIN message m ON m.ROWID = maj.message_id "
                          "WHERE m.guid IN (SELECT guid FROM (" +
                          ChatDBReader::messageStatement(schema, since, limit) + "))";
  std::set<std::string> pairs;
  db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
    std::optional<std::string> guid = row.string(0);
    if (!guid) return;
    std::optional<std::string> messageGUID = row.string(5);
    if (!pairs.insert(*guid + "|" + messageGUID.value_or("")).second) return;
    std::optional<std::string> filename = row.string(1);
    std::optional<std::string> original = row.string(4);
    if (!original && filename) original = filename->substr(filename->rfind('/') + 1);
    const bool hadFile = filename.has_value();
    out.emplace_back(std::move(*guid), std::move(filename), std::move(original), row.string(2),
                     row.int64(3).value_or(0), "alice", std::vector<std::string>{"src"}, std::move(messageGUID),
                     hadFile);
    if (const std::optional<int64_t> state = row.int64(6)) out.back().transferFinished = *state == 5;
  });
  return out;
}

// One line per attachment row, so that a difference reads plainly.
std::vector<std::string> describe(const std::vector<VorpAttachment>& rows) {
  std::vector<std::string> out;
  for (const auto& a : rows)
    out.push_back(a.guid + " of " + a.messageGUID.value_or("-") + " at " + a.sourcePath.value_or("-") + " as " +
                  a.originalFilename.value_or("-"));
  return out;
}

// Every schema variant, with watermarks and limits: the reader's attachment
// rows equal the reference statement's, row for row and in order. The
// databases hold the awkward links too: an attachment linked twice to one
// message, one attachment on two messages, a message with a NULL guid, a link
// to a message that does not exist, and (without a unique guid) a guid shared
// by a selected and an unselected message.
TEST(ChatDBReaderTest, AttachmentRowsEqualTheReferenceStatement) {
  struct Variant {
    const char* name;
    MessagesSchema schema;
    bool bareAttachmentTables;  // attachment tables without probed columns or indexes
    // Messages' unique guid index and link index: with them the reference
    // statement walks the selected guids in order, then each one's links.
    bool messagesIndexes;
  };
  const Variant variants[] = {{"full", MessagesSchema::full(), false, true},
                              {"noDate", MessagesSchema::withoutDateColumn(), false, true},
                              {"noHandleChat", MessagesSchema::withoutHandleAndChatTables(), false, true},
                              {"noAttachments", MessagesSchema::withoutAttachmentTables(), false, true},
                              {"bareAttachments", MessagesSchema::withoutAttachmentTables(), true, false},
                              {"noUniqueGuid", MessagesSchema::withoutUniqueGuid(), false, false}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    test::TempDir dir;
    const std::string path = dir.file("chat.db");
    fixture::MessagesDatabaseOptions options;
    options.messageCount = 60;
    options.attachmentCount = 25;
    options.schema = v.schema;
    const auto generated = fixture::generateMessagesDatabase(path, options);
    std::vector<int64_t> dates;
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
      };
      if (v.bareAttachmentTables)
        exec(
            "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, guid TEXT, mime_type TEXT);"
            "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
            "INSERT INTO attachment VALUES (1, 'b1', 'image/png'), (2, 'b2', NULL), (3, NULL, 'x/y');"
            "INSERT INTO message_attachment_join VALUES (50, 1), (3, 2), (3, 1), (40, 3), (10, 2), (50, 1);");
      if (v.schema.attachmentTables) {
        const std::string dated = v.schema.dateColumn ? ", date" : "";
        const std::string early = v.schema.dateColumn ? ", " + std::to_string(*generated.firstRawDate + 1) : "";
        exec("INSERT INTO message (ROWID, guid, text" + dated + ") VALUES (1000, NULL, 'no guid'" + early + ");");
        exec(
            "INSERT INTO attachment (ROWID, guid, filename, transfer_name) VALUES "
            "(900, 'twice', '~/x/twice.jpeg', NULL), (901, 'shared', NULL, 'shared.pdf'), "
            "(902, 'orphan', NULL, NULL), (903, 'nullguid', NULL, NULL);"
            "INSERT INTO message_attachment_join VALUES (5, 900), (5, 900), (7, 901), (45, 901), (5000, 902), "
            "(1000, 903), (7, 900);");
        if (!v.schema.uniqueGuid) {
          // A second message with the guid of message 45, dated before
          // every other one: the reference statement takes its attachments
          // whenever message 45 is selected.
          exec("INSERT INTO message (ROWID, guid, text" + dated + ") SELECT 2000, guid, 'copy'" +
               (v.schema.dateColumn ? ", 1" : "") + " FROM message WHERE ROWID = 45;");
          exec(
              "INSERT INTO attachment (ROWID, guid) VALUES (904, 'copied');"
              "INSERT INTO message_attachment_join VALUES (2000, 904), (2000, 901);");
        }
      }
      sqlite3_close(raw);
    }
    if (v.schema.dateColumn) {
      ReadOnlyDatabase db(path);
      db.query("SELECT date FROM message WHERE guid IS NOT NULL ORDER BY date", {},
               [&](const ReadOnlyDatabase::Row& row) { dates.push_back(*row.int64(0)); });
    }
    const std::optional<int64_t> watermarks[] = {std::nullopt, dates.empty() ? std::nullopt : std::optional(dates[3]),
                                                 dates.empty() ? std::nullopt : std::optional(dates[40]),
                                                 dates.empty() ? std::nullopt : std::optional(dates.back())};
    const std::optional<int64_t> limits[] = {std::nullopt, 0, 1, 7, 30, 1000};
    for (const auto& since : watermarks) {
      for (const auto& limit : limits) {
        SCOPED_TRACE("since " + (since ? std::to_string(*since) : "none") + ", limit " +
                     (limit ? std::to_string(*limit) : "none"));
        const Read r = readAll(path, since, limit);
        const std::vector<VorpAttachment> expected = referenceAttachments(path, since, limit);
        if (v.messagesIndexes) {
          EXPECT_EQ(describe(r.attachments), describe(expected));
          EXPECT_TRUE(r.attachments == expected);
        } else {
          // Without those indexes the reference statement's order is
          // whatever plan SQLite picks (a scan of the links, say): compare
          // the rows, not their order.
          std::vector<std::string> got = describe(r.attachments), want = describe(expected);
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want);
        }
        std::set<std::string> distinct;
        for (const auto& a : expected) distinct.insert(a.guid);
        EXPECT_EQ(r.stats.attachmentsRead, static_cast<int64_t>(distinct.size()));
      }
    }
  }
}

// The message statement's own rows, one line each: guid, handle, chat
// identifier, chat display name, service, and whether it is from me. Rows
// without a guid are left out, as the reader leaves them out.
std::vector<std::string> referenceMessageRows(const std::string& path, std::optional<int64_t> since,
                                              std::optional<int64_t> limit) {
  ReadOnlyDatabase db(path);
  ChatDBReader::Schema schema;
  schema.messageColumns = db.columns("message");
  schema.canJoinChat = db.tableExists("chat_message_join") && db.tableExists("chat");
  schema.hasHandle = db.tableExists("handle");
  schema.canJoinRecoverable = db.tableExists("chat_recoverable_message_join") && db.tableExists("chat");
  std::vector<std::string> out;
  db.query(ChatDBReader::messageStatement(schema, since, limit), {}, [&](const ReadOnlyDatabase::Row& row) {
    if (!row.string(0)) return;
    out.push_back(*row.string(0) + " | " + row.string(5).value_or("-") + " | " + row.string(6).value_or("-") +
                  " | " + row.string(7).value_or("-") + " | " + row.string(4).value_or("-") + " | " +
                  (row.boolean(3) ? "me" : "them"));
  });
  return out;
}

std::vector<std::string> describe(const std::vector<VorpMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m.guid + " | " + m.handle.value_or("-") + " | " + m.chatIdentifier.value_or("-") + " | " +
                  m.chatDisplayName.value_or("-") + " | " + m.service.value_or("-") + " | " +
                  (m.isFromMe ? "me" : "them"));
  return out;
}

// The reader looks each message's chat up instead of joining the chat
// tables: on every schema variant, with watermarks and limits, the messages
// it delivers are the message statement's rows, in order (a filled limit
// reads on to the end of a date group; those rows follow). The databases
// hold the awkward links: a message in several chats (the smallest chat
// ROWID wins), a link to a chat that does not exist, a link without a
// message, a message in no chat, and, in one variant, links that name their
// message by text or by a real number, which the join matches through
// SQLite's conversions (the reader then joins as the statement does), and
// in another links that name their chat so. A message in no chat there has
// the smallest chat Recently Deleted names for it.
TEST(ChatDBReaderTest, MessageRowsEqualTheMessageStatement) {
  struct Variant {
    const char* name;
    MessagesSchema schema;
    bool untypedLinks;    // chat_message_join without column types, some ids as text
    bool untypedChatIDs;  // the same, some chats named by text or a real number
  };
  const Variant variants[] = {{"full", MessagesSchema::full(), false, false},
                              {"noDate", MessagesSchema::withoutDateColumn(), false, false},
                              {"noHandleChat", MessagesSchema::withoutHandleAndChatTables(), false, false},
                              {"noUniqueGuid", MessagesSchema::withoutUniqueGuid(), false, false},
                              {"untypedLinks", MessagesSchema::full(), true, false},
                              {"untypedChatIDs", MessagesSchema::full(), false, true}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    test::TempDir dir;
    const std::string path = dir.file("chat.db");
    fixture::MessagesDatabaseOptions options;
    options.messageCount = 60;
    options.conversationCount = 6;
    options.attachmentCount = 5;
    options.schema = v.schema;
    fixture::generateMessagesDatabase(path, options);
    std::vector<int64_t> dates;
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
      };
      if (v.schema.chatTables) {
        exec(
            "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 9), (3, 9), (2, 10);"  // several chats
            "DELETE FROM chat_message_join WHERE message_id = 11;"
            "INSERT INTO chat_message_join (chat_id, message_id) VALUES (999, 11);"  // no such chat
            "DELETE FROM chat_message_join WHERE message_id = 12;"                  // in no chat
            "INSERT INTO chat_message_join (chat_id, message_id) VALUES (2, NULL), (4, 7000);"
            "UPDATE chat SET display_name = 'Group ' || ROWID WHERE ROWID % 2 = 0;"
            // Recently Deleted: the chat of a message in no chat (12), none
            // for one whose chat does not exist (11) or that has one (9).
            "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date INTEGER,"
            " PRIMARY KEY (chat_id, message_id));"
            "INSERT INTO chat_recoverable_message_join VALUES (4, 12, 1), (3, 12, 1), (2, 11, 1), (5, 9, 1),"
            " (998, 30, 1);"
            "DELETE FROM chat_message_join WHERE message_id = 30;");
        if (v.untypedLinks || v.untypedChatIDs)
          exec(
              "CREATE TABLE links AS SELECT chat_id, message_id FROM chat_message_join;"
              "DROP TABLE chat_message_join;"
              "CREATE TABLE chat_message_join (chat_id, message_id);"
              "INSERT INTO chat_message_join SELECT chat_id, message_id FROM links;"
              "DROP TABLE links;");
        // Created above without column types: text stays text.
        if (v.untypedLinks)
          exec("INSERT INTO chat_message_join VALUES (1, '20'), (1, 21.0), (5, '22.5');");
        if (v.untypedChatIDs)
          exec(
              "DELETE FROM chat_message_join WHERE message_id IN (13, 14, 15);"
              "INSERT INTO chat_message_join VALUES ('2', 13), (3.0, 14), ('4', 15), (5, 15);");
      }
      sqlite3_close(raw);
    }
    if (v.schema.dateColumn) {
      ReadOnlyDatabase db(path);
      db.query("SELECT date FROM message ORDER BY date", {},
               [&](const ReadOnlyDatabase::Row& row) { dates.push_back(*row.int64(0)); });
    }
    const std::optional<int64_t> watermarks[] = {std::nullopt, dates.empty() ? std::nullopt : std::optional(dates[8]),
                                                 dates.empty() ? std::nullopt : std::optional(dates[30]),
                                                 dates.empty() ? std::nullopt : std::optional(dates.back() - 1),
                                                 dates.empty() ? std::nullopt : std::optional(dates.back())};
    const std::optional<int64_t> limits[] = {std::nullopt, 1, 7, 1000};
    for (const auto& since : watermarks) {
      for (const auto& limit : limits) {
        SCOPED_TRACE("since " + (since ? std::to_string(*since) : "none") + ", limit " +
                     (limit ? std::to_string(*limit) : "none"));
        const std::vector<std::string> got = describe(readAll(path, since, limit).messages);
        const std::vector<std::string> want = referenceMessageRows(path, since, limit);
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<ptrdiff_t>(want.size())), want);
        if (!limit) { EXPECT_EQ(got.size(), want.size()); }
      }
    }
  }
}

TEST(ChatDBReaderTest, MissingProbedAttachmentColumnsReadAsNull) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path, MessagesSchema::withoutAttachmentTables());
    const int64_t m = db.addMessage(message("m1", 1));
    db.exec(
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, guid TEXT);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
        "INSERT INTO attachment VALUES (1, 'a1');"
        "INSERT INTO message_attachment_join VALUES (" +
        std::to_string(m) + ", 1);");
  }
  const Read r = readAll(path);
  ASSERT_EQ(r.attachments.size(), 1u);
  EXPECT_EQ(r.attachments[0], VorpAttachment("a1", std::nullopt, std::nullopt, std::nullopt, 0, "alice", {"src"},
                                             std::string("m1"), false));
}

TEST(ChatDBReaderTest, Errors) {
  test::TempDir dir;
  EXPECT_EQ(errorText([&] { readAll(dir.file("none.db")); }), "source unreachable: " + dir.file("none.db"));

  const std::string noMessage = dir.file("empty.db");
  {
    MessagesDatabase db(noMessage);
    db.exec("DROP TABLE message;");
  }
  EXPECT_EQ(errorText([&] { readAll(noMessage); }), "sqlite: no `message` table in " + noMessage);

  // A handle table without its id column: the statement does not compile,
  // and the text quotes it.
  const std::string badHandle = dir.file("badhandle.db");
  {
    MessagesDatabase db(badHandle, MessagesSchema::withoutHandleAndChatTables());
    db.addMessage(message("m1", 1));
    db.exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, address TEXT);");
  }
  ChatDBReader::Schema schema{ReadOnlyDatabase(badHandle).columns("message"), false, true};
  EXPECT_EQ(errorText([&] { readAll(badHandle, 0, 3); }),
            "sqlite: prepare: no such column: h.id [" + ChatDBReader::messageStatement(schema, 0, 3) + "]");

  // An attachment table without guid fails after every message was delivered.
  const std::string badAttachment = dir.file("badattachment.db");
  {
    MessagesDatabase db(badAttachment, MessagesSchema::withoutAttachmentTables());
    db.addMessage(message("m1", 1));
    db.addMessage(message("m2", 2));
    db.exec(
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);");
  }
  int delivered = 0;
  const std::string text = errorText([&] {
    ChatDBReader().readStreaming(
        badAttachment, "src", "alice", std::nullopt, std::nullopt, [&](VorpMessage) { ++delivered; },
        [](VorpAttachment) {});
  });
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(text.rfind("sqlite: prepare: no such column: a.guid [SELECT a.guid, ", 0), 0u) << text;
}

TEST(ChatDBReaderTest, CallbackFailureStopsTheRead) {
  test::TempDir dir;
  const std::string path = databaseWithDates(dir, "chat.db", {1, 2, 3});
  struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int messages = 0, attachments = 0;
  EXPECT_THROW(ChatDBReader().readStreaming(
                   path, "src", "alice", std::nullopt, std::nullopt,
                   [&](VorpMessage) {
                     if (++messages == 2) throw Stop("stop");
                   },
                   [&](VorpAttachment) { ++attachments; }),
               Stop);
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(attachments, 0);

  attachments = 0;
  EXPECT_THROW(ChatDBReader().readStreaming(
                   path, "src", "alice", std::nullopt, std::nullopt, [](VorpMessage) {},
                   [&](VorpAttachment) {
                     if (++attachments == 1) throw Stop("stop");
                   }),
               Stop);
  EXPECT_EQ(attachments, 1);
}

TEST(ChatDBReaderTest, WholeReadEqualsStreaming) {
  test::TempDir dir;
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 300;
  options.attachmentCount = 40;
  const auto generated = fixture::generateMessagesDatabase(dir.file("chat.db"), options);
  const Read streamed = readAll(dir.file("chat.db"), generated.firstRawDate, 250);
  const IngestResult whole = ChatDBReader().read(dir.file("chat.db"), "src", "alice", generated.firstRawDate, 250);
  EXPECT_EQ(whole.sourceID, "src");
  EXPECT_EQ(whole.owner, "alice");
  EXPECT_EQ(whole.messages, streamed.messages);
  EXPECT_EQ(whole.attachments, streamed.attachments);
  EXPECT_EQ(whole.maxRawDate, streamed.stats.maxRawDate);
  EXPECT_EQ(whole.minRawDate, streamed.stats.minRawDate);
  EXPECT_EQ(streamed.messages.size(), 250u);
  EXPECT_EQ(streamed.stats.minRawDate, *generated.firstRawDate + 60LL * 1000000000LL);
}

TEST(ChatDBReaderTest, GeneratedDatabaseReadsBackWhole) {
  test::TempDir dir;
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 1000;
  options.conversationCount = 7;
  options.attachmentCount = 120;
  options.dateUnit = fixture::DateUnit::seconds;
  options.attachmentFilesFolder = dir.file("Attachments");
  const auto generated = fixture::generateMessagesDatabase(dir.file("chat.db"), options);
  EXPECT_EQ(generated.messages, 1000);
  EXPECT_EQ(generated.attachments, 120);
  EXPECT_EQ(generated.attachmentFiles.size(), 120u);
  const Read r = readAll(dir.file("chat.db"));
  EXPECT_EQ(r.stats.messagesRead, 1000);
  EXPECT_EQ(r.stats.attachmentsRead, 120);
  EXPECT_EQ(r.stats.minRawDate, 700000000);
  EXPECT_EQ(r.stats.maxRawDate, 700000000 + 999 * 60);
  for (const auto& a : r.attachments) {
    ASSERT_TRUE(a.sourcePath.has_value());
    EXPECT_EQ(a.sourcePath->rfind(*options.attachmentFilesFolder, 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(*a.sourcePath), 1024u);
  }
}

// The source is never changed: same bytes afterwards, no journal files.
TEST(ChatDBReaderTest, SourcesStayByteIdentical) {
  test::TempDir dir;
  const std::string folder = dir.file("Messages");
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 200;
  options.attachmentFilesFolder = folder + "/Attachments";
  fixture::generateMessagesDatabase(folder + "/chat.db", options);
  const auto before = test::folderDigest(folder);
  readAll(folder + "/chat.db", std::nullopt, 50);
  readAll(folder + "/chat.db");
  EXPECT_EQ(test::folderDigest(folder), before);
  for (const char* side : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(folder + "/chat.db" + side)) << side;
}

// Messages writes chat.db in write-ahead-log mode; rows still in the log must
// be read, while the source stays untouched.
class LiveDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    path = dir.file("chat.db");
    {
      MessagesDatabase db(path);
      db.addMessage(message("checkpointed", 1));
    }
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    for (int i = 2; i <= 6; ++i)
      exec("INSERT INTO message (guid, text, date) VALUES ('wal" + std::to_string(i) + "', 'x', " + std::to_string(i) +
           ");");
  }
  void TearDown() override {
    sqlite3_close(writer);
    ::unsetenv("TMPDIR");
  }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  test::TempDir dir, scratch;
  std::string path;
  sqlite3* writer = nullptr;
};

TEST_F(LiveDatabaseTest, ReadsRowsThatAreOnlyInTheLog) {
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  // An immutable open sees only the checkpointed row.
  ASSERT_EQ(ReadOnlyDatabase(path).scalarInt("SELECT COUNT(*) FROM message"), 1);
  const std::string dbBefore = test::sha256OfFile(path);
  const std::string walBefore = test::sha256OfFile(path + "-wal");
  const Read r = readAll(path);
  EXPECT_EQ(r.guids(), (std::vector<std::string>{"checkpointed", "wal2", "wal3", "wal4", "wal5", "wal6"}));
  EXPECT_EQ(r.stats.maxRawDate, 6);
  EXPECT_EQ(test::sha256OfFile(path), dbBefore);
  EXPECT_EQ(test::sha256OfFile(path + "-wal"), walBefore);
  // The private copy is gone.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(LiveDatabaseTest, ChangingLogFailsAfterThreeAttemptsAndCleansUp) {
  int attempts = 0;
  std::string folderSeen;
  // Each attempt the writer restarts the log (a checkpoint, then a write),
  // which gives it a new header.
  auto restart = [&](int attempt) {
    attempts = attempt;
    exec("PRAGMA wal_checkpoint(RESTART);");
    exec("INSERT INTO message (guid, text, date) VALUES ('r" + std::to_string(attempt) + "', 'x', 100);");
  };
  const std::string text = errorText([&] { LiveDatabaseCopy::take(path, scratch.path(), restart); });
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(text, "source unreachable: could not take a consistent copy of " + path +
                      ": the database or its write-ahead log changed during each of 3 attempts");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

  // A copy taken while nothing changes is consistent and private.
  const LiveDatabaseCopy copy = LiveDatabaseCopy::take(path, scratch.path());
  EXPECT_EQ(std::filesystem::status(copy.folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(copy.databasePath() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(copy.databasePath() + "-shm"));
}

// A copy kept for a run holds a connection open on itself: each later open
// reads the rows the log held when it was taken, and the connection is
// closed with the copy, whose folder goes.
TEST_F(LiveDatabaseTest, AKeptCopyReadsItsLogAtEachOpenAndGoesWhole) {
  std::string folder;
  {
    LiveDatabaseCopy copy = LiveDatabaseCopy::take(path, scratch.path());
    copy.keepLogIndex();
    folder = copy.folder();
    exec("INSERT INTO message (guid, text, date) VALUES ('later', 'x', 7);");
    for (int open = 0; open < 2; ++open)
      EXPECT_EQ(ReadOnlyDatabase(copy.databasePath(), ReadOnlyDatabase::OpenMode::privateCopy)
                    .scalarInt("SELECT COUNT(*) FROM message"),
                6);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// An empty log is no sign that the file is still: a checkpoint that
// truncates the log writes the database file itself. A copy taken while that
// happens is taken again.
TEST_F(LiveDatabaseTest, CopyWithAnEmptyLogIsTakenAgainWhenTheFileChanges) {
  exec("PRAGMA wal_checkpoint(TRUNCATE);");
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  ASSERT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  EXPECT_TRUE(LiveDatabaseCopy::isNeeded(path));
  int attempts = 0;
  auto writeOnce = [&](int attempt) {
    attempts = attempt;
    if (attempt > 1) return;
    for (int i = 0; i < 200; ++i)
      exec("INSERT INTO message (guid, text, date) VALUES ('late" + std::to_string(i) + "', 'x', 1000);");
    exec("PRAGMA wal_checkpoint(TRUNCATE);");
  };
  const LiveDatabaseCopy copy = LiveDatabaseCopy::take(path, scratch.path(), writeOnce);
  EXPECT_EQ(attempts, 2);
  ReadOnlyDatabase db(copy.databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
  EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM message"), 206);
  EXPECT_EQ(db.quickCheck(), std::vector<std::string>{"ok"});
}

// A file read in place (no log beside it) that a writer changes during the
// read is read again; one that changes during every attempt fails the read
// with a sentence, before anything is returned.
// A writer killed in the middle of a write in rollback-journal mode leaves
// uncommitted pages in the file and the committed ones in its journal. Both
// readers of a source take what was committed, and the source's files stay
// as they were.
TEST(ChatDBReaderTest, AnInterruptedWriteIsReadAsCommitted) {
  test::TempDir dir, scratch;
  const test::ScopedEnvironment tmp{"TMPDIR", scratch.path()};
  const std::string path = dir.file("chat.db");
  const std::map<std::string, std::string> committed = fixture::writeInterruptedWrite(path);
  // The file alone holds the write: rows missing, texts changed.
  ASSERT_EQ(ReadOnlyDatabase(path).scalarInt("SELECT COUNT(*) FROM message"), 41);
  ASSERT_EQ(ReadOnlyDatabase(path).scalarInt("SELECT COUNT(*) FROM message WHERE text LIKE 'uncommitted%'"), 29);
  const auto before = test::folderDigest(dir.path());

  const Read r = readAll(path);
  std::map<std::string, std::string> read;
  for (const VorpMessage& m : r.messages) read[m.guid] = m.text.value_or("");
  EXPECT_EQ(read, committed);
  EXPECT_EQ(r.stats.damage, std::nullopt);

  const SourceGuidReader::Contents contents = SourceGuidReader::readDatabase(path);
  std::map<std::string, std::string> listed;
  for (size_t i = 0; i < contents.messageGUIDs.size(); ++i) listed[contents.messageGUIDs[i]] = contents.messageTexts[i];
  EXPECT_EQ(listed, committed);

  EXPECT_EQ(test::folderDigest(dir.path()), before);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// A writer in persistent-journal mode leaves its journal beside the file
// after each commit, its header zeroed: nothing is pending, and the source
// is read in place as it is.
TEST(ChatDBReaderTest, APersistentJournalWithNothingPendingIsRead) {
  test::TempDir dir, scratch;
  const test::ScopedEnvironment tmp{"TMPDIR", scratch.path()};
  const std::string path = databaseWithDates(dir, "chat.db", {10, 20, 30});
  test::execFile(path, "PRAGMA journal_mode=PERSIST; INSERT INTO message (guid, text, date) VALUES ('m4', 't', 40);");
  ASSERT_GT(std::filesystem::file_size(path + "-journal"), 0u);
  // Read in place, as a file with no journal is: no copy a night.
  EXPECT_FALSE(LiveDatabaseCopy::isNeeded(path));
  const Read r = readAll(path);
  EXPECT_EQ(r.guids(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_EQ(r.stats.damage, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(ChatDBReaderTest, FileChangedDuringAnInPlaceReadIsReadAgain) {
  test::TempDir dir;
  std::vector<int64_t> dates;
  for (int i = 1; i <= 300; ++i) dates.push_back(i);
  const std::string path = databaseWithDates(dir, "chat.db", dates);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  int changes = 0;
  auto change = [&] {
    // Rows move: early ones go, later ones come, and pages are rewritten.
    const std::string n = std::to_string(++changes);
    ASSERT_EQ(sqlite3_exec(writer,
                           ("BEGIN; DELETE FROM message WHERE ROWID IN (SELECT ROWID FROM message ORDER BY date "
                            "LIMIT 50); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 80) "
                            "INSERT INTO message (guid, text, date) SELECT 'w" +
                            n + "-' || x, 'x', 1000 + x FROM c; COMMIT;")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  };
  int maxChanges = 1, delivered = 0;
  const auto onMessage = [&](VorpMessage) {
    if (++delivered % 10 == 0 && changes < maxChanges) change();
  };
  const IngestStats stats =
      ChatDBReader().readStreaming(path, "src", "alice", std::nullopt, std::nullopt, onMessage, [](VorpAttachment) {});
  EXPECT_EQ(changes, 1);
  // The figures are those of a whole read of the changed file: the rows
  // delivered before the change (dates 1-10) are not counted in them.
  const int64_t rows = *ReadOnlyDatabase(path).scalarInt("SELECT COUNT(*) FROM message");
  EXPECT_EQ(rows, 330);
  EXPECT_EQ(stats.messagesRead, rows);
  EXPECT_EQ(stats.minRawDate, 51);
  EXPECT_EQ(stats.maxRawDate, 1080);

  // A writer that changes the file during every attempt.
  maxChanges = 1000;
  const std::string text = errorText([&] {
    ChatDBReader().readStreaming(path, "src", "alice", std::nullopt, std::nullopt, onMessage, [](VorpAttachment) {});
  });
  EXPECT_EQ(text, "source unreachable: " + path + " changed while it was read, during each of 3 attempts; it is "
                  "read again on the next run");
  sqlite3_close(writer);
}

// A writer thread that keeps adding rows and checkpointing (truncating its
// log) while the reader reads again and again: every read either sees a
// consistent state (the writer's rows w1..wk, none missing, none twice) or
// fails with the copy's sentence; never a damaged read, never a gap.
TEST_F(LiveDatabaseTest, ReadsWhileAWriterTruncatesItsLog) {
  exec("PRAGMA wal_checkpoint(TRUNCATE);");
  std::atomic<bool> stop{false};
  std::thread writerThread([&] {
    sqlite3* w = nullptr;
    if (sqlite3_open(path.c_str(), &w) != SQLITE_OK) return;
    sqlite3_busy_timeout(w, 1000);
    for (int i = 1; !stop.load(); ++i) {
      const std::string sql = "INSERT INTO message (guid, text, date) VALUES ('w" + std::to_string(i) + "', 'x', " +
                              std::to_string(1000 + i) + ");";
      sqlite3_exec(w, sql.c_str(), nullptr, nullptr, nullptr);
      if (i % 7 == 0) sqlite3_exec(w, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    }
    sqlite3_close(w);
  });
  int consistent = 0;
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> guids;
    try {
      const Read r = readAll(path);
      guids = r.guids();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("could not take a consistent copy of " + path), std::string::npos)
          << e.what();
      continue;
    }
    std::vector<std::string> written;
    for (const auto& g : guids)
      if (g.rfind("w", 0) == 0 && g.rfind("wal", 0) != 0) written.push_back(g);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], "w" + std::to_string(i + 1)) << "round " << round;
    ++consistent;
  }
  stop = true;
  writerThread.join();
  // How many reads the writer let through depends on the machine's load;
  // once it has stopped, a read must succeed and hold every row it wrote.
  const std::vector<std::string> guids = readAll(path).guids();
  std::vector<std::string> written;
  for (const auto& g : guids)
    if (g.rfind("w", 0) == 0 && g.rfind("wal", 0) != 0) written.push_back(g);
  ASSERT_FALSE(written.empty());
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], "w" + std::to_string(i + 1));
  std::printf("%d of 30 reads beside the writer were consistent; the others refused with the copy's sentence\n",
              consistent);
}

}  // namespace
}  // namespace tessaly
