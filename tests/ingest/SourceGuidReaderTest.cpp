// The guids-only read behind the deletion verdicts: whole or not at all.
#include "ingest/SourceGuidReader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/Path.h"
#include "ingest/ChatDBReader.h"
#include "records/VorpError.h"
#include "support/SqliteQuery.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using fixture::MessagesDatabase;

MessagesDatabase::Message message(std::optional<std::string> guid, int64_t date) {
  MessagesDatabase::Message m;
  m.guid = std::move(guid);
  m.date = date;
  return m;
}

// Every message row counts, also those without a guid (which the archive can
// never hold); attachments are those of messages with a guid, each once.
TEST(SourceGuidReader, ReadsEveryMessageAndTheAttachmentsOfMessagesWithAGuid) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    const int64_t m1 = db.addMessage(message("g1", 5));
    const int64_t m2 = db.addMessage(message("g2", 1));  // older than g1: back-dated
    const int64_t orphan = db.addMessage(message(std::nullopt, 7));
    const int64_t a1 = db.addAttachment({"at1", std::string("~/Library/Messages/Attachments/x.jpg"), {}, {}, {}});
    const int64_t a2 = db.addAttachment({"at2", std::nullopt, {}, {}, {}});
    const int64_t a3 = db.addAttachment({"at3", std::nullopt, {}, {}, {}});
    db.linkAttachment(m1, a1);
    db.linkAttachment(m2, a1);  // shared: listed once
    db.linkAttachment(m2, a2);
    db.linkAttachment(orphan, a3);
    db.addAttachment({"unlinked", std::nullopt, {}, {}, {}});
  }
  const SourceGuidReader::Contents c = SourceGuidReader::readDatabase(path);
  EXPECT_EQ(c.databasePath, path);
  EXPECT_EQ(c.messageGUIDs, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(c.messagesWithoutGUID, 1);
  EXPECT_EQ(c.messageRows(), 3);
  ASSERT_EQ(c.attachments.size(), 2u);
  std::vector<std::string> guids{c.attachments[0].guid, c.attachments[1].guid};
  std::sort(guids.begin(), guids.end());
  EXPECT_EQ(guids, (std::vector<std::string>{"at1", "at2"}));
  for (const auto& a : c.attachments) {
    if (a.guid != "at1") continue;
    EXPECT_EQ(a.filename, "~/Library/Messages/Attachments/x.jpg");
  }
}

// A read that cannot be whole is no evidence: it fails.
TEST(SourceGuidReader, FailsWhenTheSourceCannotBeReadInFull) {
  test::TempDir dir;
  EXPECT_THROW(SourceGuidReader::readDatabase(dir.file("absent.db")), VorpError);
  fixture::writeDatabaseWithDamagedDateIndex(dir.file("damaged.db"));
  try {
    SourceGuidReader::readDatabase(dir.file("damaged.db"));
    FAIL() << "a damaged database was read";
  } catch (const VorpError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("damaged.db") + " is damaged (integrity check: "),
              std::string::npos)
        << e.what();
  }
  test::writeFile(dir.file("empty-schema.db"), "");
  EXPECT_THROW(SourceGuidReader::readDatabase(dir.file("empty-schema.db")), VorpError);
}

// Rows still in the write-ahead log of a database being written are read,
// and the source is left as it was.
TEST(SourceGuidReader, ReadsRowsThatAreOnlyInTheLog) {
  test::TempDir dir, scratch;
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    db.addMessage(message("checkpointed", 1));
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "INSERT INTO message (guid, text, date) VALUES ('logged', 'x', 2);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string walBefore = test::sha256OfFile(path + "-wal");
  const SourceGuidReader::Contents c = SourceGuidReader::readDatabase(path);
  EXPECT_EQ(c.messageGUIDs, (std::vector<std::string>{"checkpointed", "logged"}));
  EXPECT_EQ(test::sha256OfFile(path + "-wal"), walBefore);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  sqlite3_close(writer);
  ::unsetenv("TMPDIR");
}

TEST(SourceGuidReader, ReadsEachFormatWhereItsMessagesAre) {
  test::TempDir dir;
  fixture::BackupOptions backup;
  backup.messages.messageCount = 4;
  backup.messages.attachmentCount = 0;
  backup.messages.guidPrefix = "P";
  Source phone;
  phone.id = "phone";
  phone.format = SourceFormat::iosDeviceBackup;
  phone.path = fixture::writeIPhoneBackup(dir.file("backups"), backup).folder;
  EXPECT_EQ(SourceGuidReader::read(phone).messageRows(), 4);

  fixture::MessagesDatabaseOptions folder;
  folder.messageCount = 6;
  folder.attachmentCount = 2;
  fixture::generateMessagesFolder(dir.file("Messages"), folder);
  Source mac;
  mac.id = "mac";
  mac.format = SourceFormat::macosMessagesFolder;
  mac.path = dir.file("Messages");
  const SourceGuidReader::Contents c = SourceGuidReader::read(mac);
  EXPECT_EQ(c.messageRows(), 6);
  EXPECT_EQ(c.attachments.size(), 2u);

  Source html;
  html.format = SourceFormat::htmlExport;
  html.path = dir.file("nothing-here");
  EXPECT_EQ(SourceGuidReader::read(html).messageRows(), 0);
}

// Every text a row holds comes out: the text the archive stores, the body's
// where it says something else, and the rows whose only text lies in a body
// this version cannot read.
TEST(SourceGuidReader, ReadsEveryTextARowHolds) {
  // "Hello, world" as Messages keeps a text in the attributed body.
  const std::string hello =
      "x'040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e67008484084e534f626a656374"
      "008592848484084e53537472696e67019484012b0c48656c6c6f2c20776f726c648684026949010c928484840c4e5344696374696f6e"
      "6172790094840169008686'";
  const std::string unreadable = "x'0badc0de'";
  struct Row {
    std::optional<std::string> text;
    std::string body;  // an SQL value
    std::string shown;
    bool undecodable;
    std::optional<std::string> otherBody;
  };
  const std::vector<Row> rows = {
      {"plain", "NULL", "plain", false, std::nullopt},
      {std::nullopt, hello, "Hello, world", false, std::nullopt},
      {"", hello, "Hello, world", false, std::nullopt},
      {"Hello, world", hello, "Hello, world", false, std::nullopt},
      {"as sent", hello, "as sent", false, "Hello, world"},
      {std::nullopt, unreadable, "", true, std::nullopt},
      {"", unreadable, "", true, std::nullopt},
      // The text column holds what the archive keeps; the body beside it
      // may hold other words, which the archive never took.
      {"beside", unreadable, "beside", true, std::nullopt},
  };
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    MessagesDatabase db(path);
    for (size_t at = 0; at < rows.size(); ++at) {
      MessagesDatabase::Message m = message("g" + std::to_string(at), 1);
      m.text = rows[at].text;
      db.addMessage(m);
    }
  }
  for (size_t at = 0; at < rows.size(); ++at)
    test::execFile(path, "UPDATE message SET attributedBody = " + rows[at].body + " WHERE guid = 'g" +
                             std::to_string(at) + "';");
  const SourceGuidReader::Contents c = SourceGuidReader::readDatabase(path);
  ASSERT_EQ(c.messageGUIDs.size(), rows.size());
  std::vector<uint32_t> undecodable;
  std::vector<std::pair<uint32_t, std::string>> otherBodies;
  for (uint32_t at = 0; at < rows.size(); ++at) {
    const auto place = static_cast<uint32_t>(
        std::find(c.messageGUIDs.begin(), c.messageGUIDs.end(), "g" + std::to_string(at)) - c.messageGUIDs.begin());
    SCOPED_TRACE(at);
    ASSERT_LT(place, rows.size());
    EXPECT_EQ(c.messageTexts[place], rows[at].shown);
    if (rows[at].undecodable) undecodable.push_back(place);
    if (rows[at].otherBody) otherBodies.emplace_back(place, *rows[at].otherBody);
  }
  std::sort(undecodable.begin(), undecodable.end());
  std::sort(otherBodies.begin(), otherBodies.end());
  EXPECT_EQ(c.undecodableBodies, undecodable);
  EXPECT_EQ(c.otherBodyTexts, otherBodies);
  EXPECT_TRUE(c.subjects.empty());

  // A subject line is a text of its own; an empty one is none.
  test::execFile(path, "UPDATE message SET subject = 'a subject' WHERE guid IN ('g0', 'g5');"
                       "UPDATE message SET subject = '' WHERE guid = 'g1';");
  const SourceGuidReader::Contents withSubjects = SourceGuidReader::readDatabase(path);
  std::vector<uint32_t> subjects;
  for (const char* guid : {"g0", "g5"})
    subjects.push_back(static_cast<uint32_t>(
        std::find(withSubjects.messageGUIDs.begin(), withSubjects.messageGUIDs.end(), guid) -
        withSubjects.messageGUIDs.begin()));
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(withSubjects.subjects, subjects);
  EXPECT_TRUE(withSubjects.textsNotUtf8.empty());

  // A text whose bytes are not UTF-8 is told by its bytes as stored, not as
  // a reading repairs them.
  // A text kept as a blob is read as text too.
  test::execFile(path, "UPDATE message SET text = CAST(x'50494eff01' AS TEXT) WHERE guid = 'g0';"
                       "UPDATE message SET text = x'50494efe01' WHERE guid = 'g1';"
                       "UPDATE message SET text = x'6f6b' WHERE guid = 'g2';");
  const SourceGuidReader::Contents notUtf8 = SourceGuidReader::readDatabase(path);
  std::vector<uint32_t> notUtf8Places;
  for (const char* guid : {"g0", "g1"})
    notUtf8Places.push_back(static_cast<uint32_t>(
        std::find(notUtf8.messageGUIDs.begin(), notUtf8.messageGUIDs.end(), guid) - notUtf8.messageGUIDs.begin()));
  std::sort(notUtf8Places.begin(), notUtf8Places.end());
  EXPECT_EQ(notUtf8.textsNotUtf8, notUtf8Places);
}

// What an edit never changes of a message (date, direction, sender) is read
// as the archiving read takes it, a sender named by every kind of handle_id
// a join resolves or leaves unresolved.
TEST(SourceGuidReader, ReadsWhenWhoAndWhichWayAsTheArchivingReadDoes) {
  test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    sqlite3* created = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &created), SQLITE_OK);
    sqlite3_close(created);
  }
  // handle_id untyped, so that a text or real stays as it was written; the
  // handle table's rowids are not its order.
  test::execFile(path,
                 "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                 "INSERT INTO handle VALUES (7, '+15550101'), (3, 'friend@example.com'), (12, '+15550101'),"
                 " (20, NULL);"
                 "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id, date INTEGER,"
                 " is_from_me INTEGER);"
                 "INSERT INTO message (guid, text, handle_id, date, is_from_me) VALUES"
                 " ('g0', 'a', 7, 700000000000000000, 0),"
                 " ('g1', 'b', 3, 700000001000000000, 1),"
                 " ('g2', 'c', 12, 0, 0),"          // the same id under another row
                 " ('g3', 'd', 0, NULL, 2),"        // none
                 " ('g4', 'e', 99, 5, NULL),"       // a row that is not there
                 " ('g5', 'f', NULL, -5, 1),"
                 " ('g6', 'g', '3', 1, 0),"         // a text the join compares as a number
                 " ('g7', 'h', 7.0, 2, 0),"         // a real that is a whole number
                 " ('g8', 'i', 7.5, 3, 0),"
                 " ('g9', 'j', '7x', 4, 0),"
                 " ('g10', 'k', 20, 6, 0),"         // a handle without an id
                 " ('g11', 'l', 3, 7, 0);");
  std::vector<VorpMessage> archived;
  ChatDBReader().readStreaming(path, "src", "o", std::nullopt, std::nullopt,
                               [&](VorpMessage m) { archived.push_back(std::move(m)); }, [](VorpAttachment) {});
  ASSERT_EQ(archived.size(), 12u);
  const SourceGuidReader::Contents c = SourceGuidReader::readDatabase(path);
  ASSERT_EQ(c.messageFixed.size(), c.messageGUIDs.size());
  std::set<std::optional<std::string>> senders;
  for (const VorpMessage& m : archived) {
    SCOPED_TRACE(m.guid);
    const auto found = std::find(c.messageGUIDs.begin(), c.messageGUIDs.end(), m.guid);
    ASSERT_NE(found, c.messageGUIDs.end());
    const SourceGuidReader::Contents::Fixed& fixed = c.messageFixed[static_cast<size_t>(found - c.messageGUIDs.begin())];
    EXPECT_EQ(fixed.rawDate.value_or(0), m.rawDate);
    EXPECT_EQ(fixed.fromMe, m.isFromMe);
    ASSERT_LT(fixed.handle, c.handles.size());
    EXPECT_EQ(c.handles[fixed.handle], m.handle);
    senders.insert(m.handle);
  }
  // Each sender once, the first entry standing for none.
  EXPECT_EQ(c.handles.size(), senders.size());
  EXPECT_EQ(c.handles.front(), std::nullopt);
}

}  // namespace
}  // namespace tessaly
