// retention: the advice rests on every message of the live database being in
// the archive, compared guid by guid, with a registered source reading the
// live database; an unreadable live database never leads to "shorten".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "analysis/LiveWindowCoverage.h"
#include "ingest/AttachmentStore.h"
#include "ingest/ChatMembersReader.h"
#include "ingest/FilterSet.h"
#include "ingest/SourceGuidReader.h"
#include "records/AppleDate.h"
#include "store/ReadOnlyDatabase.h"
#include "run/VorpEngine.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

using test::runQxctl;

const std::string kArchiveFirst12 =
    "Do not change this setting yet. The archive is behind the live database by about 12 messages. Run a scan first.";

class RetentionCommand : public ::testing::Test {
 protected:
  tessaly::test::TempDir home;
  tessaly::test::ScopedEnvironment env{"HOME", home.path()};
  tessaly::test::ScopedEnvironment lang{"LANG", std::string("C")};
  std::string messages = home.path() + "/Library/Messages";

  void SetUp() override {
    fixture::writePlist(home.path() + "/Library/Preferences/com.apple.MobileSMS.plist",
                        {fixture::PlistEntry::integerEntry("SSKeepMessages", 365)}, fixture::PlistForm::binary);
    fixture::MessagesDatabaseOptions o;
    o.messageCount = 12;
    o.attachmentCount = 0;
    fixture::generateMessagesDatabase(messages + "/chat.db", o);
    test::writeRegistry(home.file("sources.json"),
                        {test::makeSource("live", "o", messages, SourceFormat::liveChatDB),
                         test::makeSource("old", "o", "/old", SourceFormat::macosMessagesFolder)});
  }
  // Archives the first `fromLive` messages of the live database and
  // `fromOther` messages it does not hold.
  void archive(int fromLive, int fromOther) {
    // With the texts, dates, senders and directions the live database
    // shows, as an ingest archives them.
    const SourceGuidReader::Contents live = SourceGuidReader::readDatabase(messages + "/chat.db");
    VorpStore store(home.file("dest/o/vorp.db"));
    std::vector<VorpMessage> batch;
    for (int i = 0; i < fromLive; ++i) {
      VorpMessage m = tessaly::test::message(live.messageGUIDs.at(i), "o", {"live"}, live.messageTexts.at(i));
      const SourceGuidReader::Contents::Fixed& fixed = live.messageFixed.at(i);
      if (fixed.rawDate) {
        m.date = appleDate(*fixed.rawDate);
        m.rawDate = *fixed.rawDate;
      }
      m.isFromMe = fixed.fromMe;
      m.handle = live.handles.at(fixed.handle);
      batch.push_back(std::move(m));
    }
    for (int i = 0; i < fromOther; ++i) batch.push_back(tessaly::test::message("x" + std::to_string(i), "o", {"old"}));
    store.mergeBatch(batch);
    // And who is in each live chat, as an ingest keeps it.
    ReadOnlyDatabase db(messages + "/chat.db");
    std::vector<ChatMembers> lists;
    for (ChatMembersReader::Chat& chat : ChatMembersReader::read(db)) lists.push_back(std::move(chat.members));
    store.keepChatMembers("o", lists, "", "live", std::nullopt);
  }
  test::QxctlResult retention(bool withRegistry = true) {
    std::vector<std::string> args{"retention", "--dest", home.file("dest"), "--owner", "o"};
    if (withRegistry) args.insert(args.end(), {"--registry", home.file("sources.json")});
    return runQxctl(args);
  }
  std::string lastLine(const std::string& out) {
    const size_t end = out.size() - 1;
    return out.substr(out.rfind('\n', end - 1) + 1, end - out.rfind('\n', end - 1) - 1);
  }
};

TEST_F(RetentionCommand, AnArchiveOfOtherMessagesDoesNotCoverTheLiveWindow) {
  archive(0, 40);
  const auto r = retention();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("KEEP MESSAGES: One Year\n  read from com.apple.MobileSMS / SSKeepMessages\n\n"
                        "  live database:  12 messages, oldest ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  this archive:   40 messages\n"), std::string::npos);
  EXPECT_EQ(lastLine(r.out), kArchiveFirst12);
}

// As many messages as the live database, but not the same ones.
TEST_F(RetentionCommand, EqualCountsOfDifferentMessagesDoNotCoverIt) {
  archive(11, 1);
  const auto r = retention();
  // Dated by the live messages among them.
  EXPECT_NE(r.out.find("\n  this archive:   12 messages, oldest "), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive is behind the live database by about 1 messages. Run a scan "
            "first.");
}

TEST_F(RetentionCommand, EveryLiveMessageArchivedCoversIt) {
  archive(12, 3);
  EXPECT_EQ(lastLine(retention().out).rfind("Your Mac keeps 365 days and this archive already covers that.", 0), 0u);
}

// What stands in the way of a comparison is said, never "about 0 messages".
TEST_F(RetentionCommand, WithoutWhatTheComparisonNeedsTheAdviceSaysSo) {
  archive(12, 0);
  const std::string needsAll =
      "Do not change this setting yet. Whether the archive holds every message of the live database is checked only "
      "with the source list and the archive: run qxctl retention --registry <sources.json> --dest <dir> --owner "
      "<name>.";
  EXPECT_EQ(lastLine(retention(false).out), needsAll);
  EXPECT_EQ(lastLine(runQxctl({"retention"}).out), needsAll);

  test::writeRegistry(home.file("sources.json"), {test::makeSource("old", "o", "/old", SourceFormat::macosMessagesFolder),
                                                  test::makeSource("live", "p", messages, SourceFormat::liveChatDB)});
  EXPECT_EQ(lastLine(retention().out),
            "Do not change this setting yet. No source of o in " + home.file("sources.json") +
                " reads the live database, so nothing archives what arrives there.");
}

TEST_F(RetentionCommand, AnUnreadableLiveDatabaseIsSaidAndNeverShortens) {
  archive(12, 0);
  // Root reads any file, so a folder at the database's path stands for one
  // this process may not read.
  std::filesystem::remove(messages + "/chat.db");
  FileSystem::createFolders(messages + "/chat.db");
  const auto r = retention();
  EXPECT_NE(r.out.find("\n  live database:  not readable by this process\n"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out).rfind("Do not change this setting yet.", 0), 0u);
}

// The headline counts what only the archive holds message by message, as the
// advice does: the archive's messages that the live database does not hold,
// never the difference of the two counts.
// "This archive is what keeps them." only where it does: it holds every
// live message, and a registered source reads what arrives.
TEST_F(RetentionCommand, TheHeadlineCountsTheMessagesOnlyInTheArchive) {
  const std::string year = "Your Mac deletes messages older than one year.";
  struct Case {
    int fromLive;
    int fromOther;
    std::string headline;
    std::string withoutRegistry;  // when it differs
  };
  const Case cases[] = {
      {0, 40, year + " 40 messages exist only in this archive.", ""},  // the counts said 28
      {6, 6, year + " 6 messages exist only in this archive.", ""},    // the counts said none
      {12, 3, year + " 3 messages exist only in this archive.", ""},
      {12, 0, year + " This archive is what keeps them.", year},
      {6, 0, year, ""},  // behind the live database
      {0, 0, year, ""},  // no archive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    std::filesystem::remove_all(home.file("dest"));
    archive(c.fromLive, c.fromOther);
    for (const bool withRegistry : {true, false}) {
      const auto r = retention(withRegistry);
      const std::string headline = withRegistry || c.withoutRegistry.empty() ? c.headline : c.withoutRegistry;
      EXPECT_NE(r.out.find("\n" + headline + "\n"), std::string::npos) << r.out;
    }
    const auto j = runQxctl({"retention", "--json", "--dest", home.file("dest"), "--owner", "o"});
    EXPECT_EQ(JsonRead::parse(j.out)["onlyInArchive"], c.fromOther) << c.headline;
  }
}

TEST_F(RetentionCommand, JsonFormAndNoOptions) {
  const auto r = runQxctl({"retention", "--json"});
  EXPECT_EQ(r.status, 0);
  const Json j = JsonRead::parse(r.out);
  EXPECT_EQ(j["setting"], JsonRead::parse(R"({"days":{"_0":365}})"));
  EXPECT_EQ(j["liveMessages"], 12);
  EXPECT_EQ(j["archivedMessages"], 0);
  EXPECT_TRUE(j["liveOldest"].is_string());
  EXPECT_FALSE(j.contains("archiveOldest"));
  // --owner without --dest is ignored; no archive is created anywhere.
  const auto o = runQxctl({"retention", "--owner", "o"});
  EXPECT_NE(o.out.find("\n  this archive:   0 messages\n"), std::string::npos);
}

// The archive made by real ingests of a live Messages folder with its
// attachment files: "covers that" only where the deletion verdict would
// find the live database held in full, and otherwise the reason.
class RetentionAfterIngest : public ::testing::Test {
 public:
  tessaly::test::TempDir home;
  tessaly::test::ScopedEnvironment env{"HOME", home.path()};
  tessaly::test::ScopedEnvironment lang{"LANG", std::string("C")};
  std::string messages = home.path() + "/Library/Messages";
  const std::string covers = "Your Mac keeps 365 days and this archive already covers that.";

  void SetUp() override {
    fixture::writePlist(home.path() + "/Library/Preferences/com.apple.MobileSMS.plist",
                        {fixture::PlistEntry::integerEntry("SSKeepMessages", 365)}, fixture::PlistForm::binary);
    fixture::MessagesDatabaseOptions o;
    o.messageCount = 40;
    o.attachmentCount = 6;
    fixture::generateMessagesFolder(messages, o);
    test::writeRegistry(home.file("sources.json"), {test::makeSource("live", "o", messages, SourceFormat::liveChatDB)});
  }
  void ingest(std::vector<std::string> extra) {
    std::vector<std::string> args{"ingest", "--registry", home.file("sources.json"), "--dest", home.file("dest")};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = runQxctl(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void sql(const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((messages + "/chat.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  int64_t count(const std::string& query) {
    ReadOnlyDatabase db(messages + "/chat.db");
    return db.scalarInt(query).value_or(-1);
  }
  test::QxctlResult retention() {
    return runQxctl({"retention", "--dest", home.file("dest"), "--owner", "o", "--registry", home.file("sources.json")});
  }
  static std::string lastLine(const std::string& out) {
    const size_t end = out.size() - 1;
    return out.substr(out.rfind('\n', end - 1) + 1, end - out.rfind('\n', end - 1) - 1);
  }
};

TEST_F(RetentionAfterIngest, CoversOnlyWhatTheDeletionVerdictWouldFindHeld) {
  struct Case {
    std::string name;
    std::function<void(RetentionAfterIngest&)> arrange;
    std::string reason;  // empty: the archive covers the live window
  };
  const std::string hold = "Do not change this setting yet. The archive does not hold all that the live database holds: ";
  const Case cases[] = {
      {"every message, text and file", [](RetentionAfterIngest& t) { t.ingest({"--attachments"}); }, ""},
      {"no attachment objects", [](RetentionAfterIngest& t) { t.ingest({}); },
       hold + "6 attachment files have no verified copy in the archive \u2014 run an ingest with --attachments."},
      // What a message holds beyond the archive's columns is covered once
      // the archive keeps it, not before.
      {"subject lines archived",
       [](RetentionAfterIngest& t) {
         t.sql("UPDATE message SET subject = 'Re: dinner' WHERE ROWID IN (3, 7);");
         t.ingest({"--attachments"});
       },
       ""},
      {"subject lines added after the run",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("UPDATE message SET subject = 'Re: dinner' WHERE ROWID IN (3, 7);");
       },
       hold + "2 subject lines are not kept."},
      // A member who never wrote in a group is named by no message: covered
      // once the archive keeps the group's list, which the next night does.
      {"a member joining a group after the run",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("INSERT INTO handle (id, service) VALUES ('+1555999' || (SELECT COUNT(*) FROM handle), 'iMessage');"
               "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES ((SELECT MAX(ROWID) FROM chat), (SELECT "
               "MAX(ROWID) FROM handle));");
       },
       hold + "1 chat holds the list of its members, which the archive does not keep."},
      {"a member joining a group, then a night",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("INSERT INTO handle (id, service) VALUES ('+1555999' || (SELECT COUNT(*) FROM handle), 'iMessage');"
               "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES ((SELECT MAX(ROWID) FROM chat), (SELECT "
               "MAX(ROWID) FROM handle));");
         t.ingest({"--attachments"});
       },
       ""},
      // A message's second chat likewise. Last: the link stays for the case
      // after it.
      {"a second chat linked after the run",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("INSERT INTO chat (guid, chat_identifier) VALUES ('iMessage;+;chat9', 'chat9');"
               "INSERT INTO chat_message_join (chat_id, message_id) VALUES (last_insert_rowid(), 1);");
       },
       hold + "1 message is in more than one chat, or in its chat only in Recently Deleted, which the archive does "
              "not keep."},
      {"a second chat archived", [](RetentionAfterIngest& t) { t.ingest({"--attachments"}); }, ""},
      {"a conversation the filter rules keep out",
       [](RetentionAfterIngest& t) {
         FilterSet filters;
         filters.global.push_back(FilterRule{"r1", FilterRule::Kind::contains, "example.com",
                                             FilterRule::Effect::exclude, std::nullopt, true});
         filters.save(t.home.file("filters.json"), false);
         t.ingest({"--attachments", "--filters", t.home.file("filters.json")});
       },
       // Who is in that chat stays out of the archive too.
       hold + "{keptOut} messages are kept out by your filter rules; 1 chat holds the list of its members, which the "
              "archive does not keep."},
      // Last: the column it adds stays for the case after it.
      {"an edit history added after the run",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("ALTER TABLE message ADD COLUMN message_summary_info BLOB;"
               "UPDATE message SET message_summary_info = x'0a0b0c' WHERE ROWID IN (2, 3);");
       },
       hold + "2 messages hold app data or an edit history that the archive does not keep."},
      {"edit histories archived", [](RetentionAfterIngest& t) { t.ingest({"--attachments"}); }, ""},
      // Link previews are named apart from app data and edit histories.
      {"link previews beside app data added after the run",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("ALTER TABLE message ADD COLUMN payload_data BLOB;"
               "ALTER TABLE message ADD COLUMN balloon_bundle_id TEXT;"
               "UPDATE message SET payload_data = x'62706c697374', balloon_bundle_id = "
               "'com.apple.messages.URLBalloonProvider' WHERE ROWID IN (5, 6, 8);"
               "UPDATE message SET payload_data = x'0102', balloon_bundle_id = 'com.example.game' WHERE ROWID = 9;");
       },
       hold + "3 messages hold a link preview that the archive does not keep; 1 message holds app data or an edit "
              "history that the archive does not keep."},
      // A text edited after the run is kept once a read takes it; another
      // message under an archived guid (another date and sender) is no edit
      // of it, though its text is kept too. Last: the rows stay changed.
      {"a text edited after the run, then read",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("UPDATE message SET text = text || ' (edited)' WHERE ROWID = 4;");
         t.ingest({"--attachments", "--full"});
       },
       ""},
      {"another message under an archived guid, then read",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("UPDATE message SET text = 'another message', date = date + 999000000000, handle_id = "
               "(SELECT MAX(ROWID) FROM handle WHERE ROWID <> message.handle_id) WHERE ROWID = 4;");
         t.ingest({"--attachments", "--full"});
       },
       hold + "1 message differs from its archived text."},
      // The archived text says nothing of who sent a row: with another
      // sender it is another message, though its text is the archived one.
      {"the archived text from another sender under its guid, then read",
       [](RetentionAfterIngest& t) {
         t.ingest({"--attachments"});
         t.sql("UPDATE message SET handle_id = (SELECT MIN(ROWID) FROM handle WHERE ROWID <> message.handle_id) "
               "WHERE ROWID = 4;");
         t.ingest({"--attachments", "--full"});
       },
       hold + "1 message differs from its archived text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.file("dest"));
    sql("UPDATE message SET subject = NULL;");
    c.arrange(*this);
    const auto r = retention();
    ASSERT_EQ(r.status, 0);
    // What the app's archive tab asks says the same.
    EXPECT_EQ(LiveWindowCoverage::archiveKeeps(SourceRegistry::load(home.file("sources.json"))->sources, "o",
                                               messages + "/chat.db", home.file("dest/o/vorp.db"),
                                               AttachmentStore(home.file("dest/o/attachments")),
                                               VorpEngine::readStatus(home.file("dest/STATUS.json"))),
              c.reason.empty());
    const std::string advice = lastLine(r.out);
    if (c.reason.empty()) {
      EXPECT_EQ(advice.rfind(covers, 0), 0u) << r.out;
      continue;
    }
    EXPECT_EQ(r.out.find("covers that"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Run a scan first"), std::string::npos) << r.out;
    std::string reason = c.reason;
    if (const size_t at = reason.find("{keptOut}"); at != std::string::npos) {
      const int64_t keptOut = count(
          "SELECT COUNT(*) FROM message m JOIN handle h ON h.ROWID = m.handle_id WHERE h.id LIKE '%example.com'");
      ASSERT_GT(keptOut, 0);
      reason.replace(at, 9, std::to_string(keptOut));
    }
    EXPECT_EQ(advice, reason) << r.out;
  }
}

// Attachment files that are neither on this computer (kept in the cloud,
// never downloaded) nor in the archive are covered by nothing: the advice
// holds back and says how to bring them in.
TEST_F(RetentionAfterIngest, FilesNowhereAreNeverCovered) {
  ingest({});
  std::filesystem::remove_all(messages + "/Attachments");
  const auto r = retention();
  EXPECT_EQ(r.out.find("covers that"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive does not hold all that the live database holds: 6 attachment "
            "files are not on this computer and the archive has no copy \u2014 if Messages can still download them, "
            "open them in Messages, then run an ingest with --attachments; if Messages no longer has them, only "
            "another source that still holds them (a backup or Messages folder of another device) can bring them "
            "in.");
}

// An attachment kept as a folder (a bundle) is never archived, so the
// archive covers nothing of it.
TEST_F(RetentionAfterIngest, AnAttachmentKeptAsAFolderIsNeverCovered) {
  std::string file;
  for (std::filesystem::recursive_directory_iterator it(messages + "/Attachments"), end; it != end && file.empty(); ++it)
    if (it->is_regular_file()) file = it->path().string();
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  tessaly::test::writeFile(file + "/contents.json", "{}");
  ingest({"--attachments"});
  const auto r = retention();
  EXPECT_EQ(r.out.find("covers that"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive does not hold all that the live database holds: 1 attachment "
            "is kept where no ingest reads it (a folder, or a place outside Messages), so the archive has no copy.");
}

// An archived object that no longer holds its bytes (same size, other
// bytes, after the last run's check) covers nothing: the live file may be
// the only sound copy, and the advice holds back as the deletion verdict
// does, without writing anything into the archive.
TEST_F(RetentionAfterIngest, AnObjectDamagedSinceTheLastRunIsNeverCovered) {
  ingest({"--attachments", "--full-verify"});
  ASSERT_EQ(lastLine(retention().out).rfind(covers, 0), 0u);
  std::string object;
  for (std::filesystem::recursive_directory_iterator it(home.file("dest/o/attachments/objects")), end;
       it != end && object.empty(); ++it)
    if (it->is_regular_file()) object = it->path().string();
  ASSERT_FALSE(object.empty());
  std::string bytes = FileSystem::readFile(object);
  ASSERT_FALSE(bytes.empty());
  for (char& c : bytes) c = static_cast<char>(~c);
  FileSystem::writeAtomically(object, bytes);
  const auto r = retention();
  EXPECT_EQ(r.out.find("covers that"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive does not hold all that the live database holds: 1 attachment "
            "object in the archive holds other bytes than recorded \u2014 run an ingest with --attachments "
            "--full-verify, which repairs damaged objects from the sources' files.");
  // Advice only: the damaged object is left as it was.
  EXPECT_EQ(FileSystem::readFile(object), bytes);
}

// An archive whose drive is unplugged is said to be not there, never to be
// behind the live database.
TEST_F(RetentionAfterIngest, AnArchiveNotThereIsSaidToBeMissing) {
  ingest({"--attachments"});
  std::filesystem::rename(home.file("dest"), home.file("unplugged"));
  const auto r = retention();
  EXPECT_EQ(r.out.find("Run a scan first"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out), "Do not change this setting yet. The archive folder " + home.file("dest") +
                                 " is not there \u2014 the drive that holds it may be unplugged, so the live database "
                                 "cannot be compared with it.");
}

// Rows still in the live database's log are counted, and compared, as an
// archiving read sees them.
TEST_F(RetentionAfterIngest, CountsTheRowsInTheLogAsTheComparisonDoes) {
  ingest({"--attachments"});
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((messages + "/chat.db").c_str(), &writer), SQLITE_OK);
  std::string rows = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
  for (int i = 0; i < 10; ++i)
    rows += "INSERT INTO message (guid, text, date) VALUES ('logged-" + std::to_string(i) + "', 'late " +
            std::to_string(i) + "', 760000000000000000);";
  ASSERT_EQ(sqlite3_exec(writer, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  const auto r = retention();
  sqlite3_close(writer);
  EXPECT_NE(r.out.find("\n  live database:  50 messages, oldest "), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive is behind the live database by about 10 messages. Run a "
            "scan first.");
}

}  // namespace
}  // namespace tessaly::qxctl
