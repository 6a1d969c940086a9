#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ingest/FilterSet.h"
#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "store/VorpStore.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"
#include "support/SqliteQuery.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using test::runQxctl;
using test::makeSource;
using test::writeRegistry;
using test::makeMessagesFolder;

const std::string kClosing =
    "\nNothing has been removed. This command never deletes an archive or unregisters a source \u2014 comparison is by "
    "content, and the decision is yours.\n";

TEST(DuplicatesCommand, NoArchivesMeansNothingToCompare) {
  tessaly::test::TempDir tmp;
  writeRegistry(tmp.file("sources.json"), {makeSource("a", "alice", "/x", SourceFormat::macosMessagesFolder),
                                           makeSource("b", "alice", "/y", SourceFormat::macosMessagesFolder)});
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No sources have been scanned into the archive yet, so there is nothing to compare.\n" + kClosing);
  EXPECT_FALSE(FileSystem::exists(tmp.file("archive")));
  const auto j =
      runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json"), "--json"});
  EXPECT_EQ(JsonRead::parse(j.out), Json::array());
}

// An archive whose drive is unplugged (its sources were read into it
// before) is said to be not there, not never scanned.
TEST(DuplicatesCommand, AnArchiveNotThereIsSaidToBeMissing) {
  tessaly::test::TempDir tmp;
  makeMessagesFolder(tmp.file("m"), 5, 0, 1, "A");
  writeRegistry(tmp.file("sources.json"), {makeSource("m", "alice", tmp.file("m"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runQxctl({"ingest", "--registry", tmp.file("sources.json"), "--dest", tmp.file("archive")}).status, 0);
  std::filesystem::rename(tmp.file("archive"), tmp.file("unplugged"));
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The archive folder " + tmp.file("archive") +
                       " is not there \u2014 the drive that holds it may be unplugged, so there is nothing to compare.\n" +
                       kClosing);
}

TEST(DuplicatesCommand, PrintsFindingsAndIdenticalGroups) {
  tessaly::test::TempDir tmp;
  writeRegistry(tmp.file("sources.json"), {makeSource("a", "alice", "/x", SourceFormat::macosMessagesFolder),
                                           makeSource("b", "alice", "/y", SourceFormat::macosMessagesFolder)});
  {
    VorpStore store(Path::join(tmp.path(), "archive/alice/vorp.db"));
    store.mergeBatch(std::vector<VorpMessage>{tessaly::test::message("m1", "alice", {"a", "b"}),
                                              tessaly::test::message("m2", "alice", {"a", "b"})});
  }
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[identical] a  owner=alice\n"
            "    Holds exactly the same 2 messages as b. Neither contains anything the other does not.\n"
            "    messages: 2  shared with others: 2  unique to this source: 0\n"
            "[identical] b  owner=alice\n"
            "    Holds exactly the same 2 messages as a. Neither contains anything the other does not.\n"
            "    messages: 2  shared with others: 2  unique to this source: 0\n"
            "\nIDENTICAL GROUP (2): a, b\n" +
                kClosing);
  const auto j =
      runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json"), "--json"});
  const Json json = JsonRead::parse(j.out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["relationship"], "identical");
  EXPECT_EQ(json[0]["comparedTo"], "b");
  EXPECT_EQ(json[0].size(), 8u);
}

// One folder registered under two ids (here through a symbolic link too)
// is one source: listed once under the id registered first, saying so,
// never identical to itself; a third source still compares with it.
TEST(DuplicatesCommand, OneFolderRegisteredTwiceIsListedOnce) {
  tessaly::test::TempDir tmp;
  const std::string folder = tmp.file("Library/Messages");
  tessaly::test::writeFile(Path::join(folder, "chat.db"), "a database");
  std::filesystem::create_symlink(folder, tmp.file("link"));
  writeRegistry(tmp.file("sources.json"), {makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder),
                                           makeSource("local-messages", "alice", tmp.file("link"),
                                                    SourceFormat::liveChatDB),
                                           makeSource("phone", "alice", "/y", SourceFormat::iosDeviceBackup)});
  {
    VorpStore store(Path::join(tmp.path(), "archive/alice/vorp.db"));
    store.mergeBatch(std::vector<VorpMessage>{tessaly::test::message("m1", "alice", {"local-messages", "mac"}),
                                              tessaly::test::message("m2", "alice", {"local-messages", "mac"}),
                                              tessaly::test::message("m3", "alice", {"local-messages", "mac", "phone"})});
  }
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[unique] mac  owner=alice\n"
            "    Holds 2 messages that no other source holds; the vorp keeps them, and qxctl deletion-report says "
            "whether deleting this source would lose anything.\n"
            "    messages: 3  shared with others: 1  unique to this source: 2\n"
            "    the same folder is registered twice (ids mac, local-messages)\n"
            "[redundant] phone  owner=alice\n"
            "    All 1 of its messages are also in mac, which has 3. This archive adds nothing the other "
            "does not already have.\n"
            "    messages: 1  shared with others: 1  unique to this source: 0\n" +
                kClosing);
  const auto j =
      runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json"), "--json"});
  const Json json = JsonRead::parse(j.out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["sourceID"], "mac");
  EXPECT_EQ(json[0]["relationship"], "unique");
}

TEST(DuplicatesCommand, DestIsCheckedBeforeRegistry) {
  const auto r = runQxctl({"duplicates", "--registry", "/nonexistent.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, std::string(UsageText::text()) + "\n");
}

// Two copies of one folder are identical only while they hold the same
// texts and attachment bytes under the same ids; a copy whose texts were
// edited, or whose files were rewritten, after the run holds something the
// archive and the other copy do not.
TEST(DuplicatesCommand, CopiesAreComparedByTheirContent) {
  struct Case {
    std::string what;
    std::function<void(const std::string& m)> change;
    std::string m, c;  // the findings' first lines
    bool beforeTheRun;  // the change made before the first run instead of after
    bool attachments = true;  // the run stores the attachment files
    bool inBoth = false;      // the change made to both copies
  };
  // Edit histories of two messages, which the archive does not keep.
  const auto edited = [](const std::string& m) {
    tessaly::test::execFile(m + "/chat.db",
                            "ALTER TABLE message ADD COLUMN message_summary_info BLOB;"
                            "UPDATE message SET message_summary_info = x'0a0b0c' WHERE ROWID <= 2;");
  };
  // A member who never wrote joins a group: named by no message.
  const auto joined = [](const std::string& m) {
    tessaly::test::execFile(m + "/chat.db",
                            "INSERT INTO handle (id, service) VALUES ('+15559990000', 'iMessage');"
                            "INSERT INTO chat_handle_join (chat_id, handle_id) SELECT (SELECT MAX(ROWID) FROM chat),"
                            " ROWID FROM handle WHERE id = '+15559990000';");
  };
  // The first message linked to a second chat, which the archive keeps only
  // as a version.
  const auto secondChat = [](const std::string& m) {
    tessaly::test::execFile(m + "/chat.db",
                            "INSERT INTO chat_message_join (chat_id, message_id) SELECT MAX(ROWID), 1 FROM chat "
                            "WHERE ROWID NOT IN (SELECT chat_id FROM chat_message_join WHERE message_id = 1);");
  };
  // The copy made without its Attachments folder.
  const auto withoutFiles = [](const std::string& m) { std::filesystem::remove_all(m + "/Attachments"); };
  const std::string notCompared =
      ", but the attachment files of 3 of them were not compared, as the archive holds no copy of them to compare "
      "with (run an ingest with --attachments).";
  const std::vector<Case> cases = {
      {"nothing changed", [](const std::string&) {}, "[identical] m  owner=alice\n    Holds exactly the same 30",
       "[identical] c  owner=alice\n    Holds exactly the same 30", false},
      {"texts edited",
       [](const std::string& m) {
         tessaly::test::execFile(m + "/chat.db", "UPDATE message SET text = text || ' (edited)' WHERE ROWID <= 5;");
       },
       "[unique] m  owner=alice\n    Holds 5 messages that no other source holds",
       "[unique] c  owner=alice\n    Holds 5 messages that no other source holds", false},
      {"texts edited before the first run",
       [](const std::string& m) {
         tessaly::test::execFile(m + "/chat.db", "UPDATE message SET text = text || ' (edited)' WHERE ROWID <= 5;");
       },
       "[unique] m  owner=alice\n    Holds 5 messages that no other source holds",
       "[unique] c  owner=alice\n    Holds 5 messages that no other source holds", true},
      {"attachment files rewritten",
       [](const std::string& m) {
         for (std::filesystem::recursive_directory_iterator it(m + "/Attachments"), end; it != end; ++it)
           if (it->is_regular_file()) tessaly::test::writeFile(it->path().string(), std::string(it->file_size(), 'x'));
       },
       "[unique] m  owner=alice\n    Holds 3 messages that no other source holds",
       "[unique] c  owner=alice\n    Holds 3 messages that no other source holds", false},
      {"the Attachments folder left out", withoutFiles,
       "[redundant] m  owner=alice\n    All 27 of its messages are also in c, which has 30. This archive adds "
       "nothing the other does not already have.",
       "[unique] c  owner=alice\n    Holds 3 messages that no other source holds", false},
      {"the Attachments folder left out before the first run", withoutFiles,
       "[redundant] m  owner=alice\n    All 27 of its messages are also in c, which has 30. This archive adds "
       "nothing the other does not already have.",
       "[unique] c  owner=alice\n    Holds 3 messages that no other source holds", true},
      {"the Attachments folder left out, no objects stored", withoutFiles,
       "[redundant] m  owner=alice\n    All 27 of its messages are also in c, which has 30. This archive adds "
       "nothing the other does not already have.",
       "[unique] c  owner=alice\n    Holds 3 messages that no other source holds", false, false},
      // What the archive does not keep is compared between the copies.
      {"edit histories in one copy", edited,
       "[unique] m  owner=alice\n    Holds 2 messages that no other source holds",
       "[unique] c  owner=alice\n    Every message is corroborated elsewhere", false},
      {"the same edit histories in both copies", edited,
       "[identical] m  owner=alice\n    Holds exactly the same 30", "[identical] c  owner=alice\n    Holds exactly the same 30",
       false, true, true},
      // Who is in a chat is held by no folder for another: only the vorp
      // vouches for it.
      {"a member added to one copy's group after the run", joined,
       "[unique] m  owner=alice\n    Holds 1 chat whose list of members the vorp does not hold (it changed after "
       "the last run, or the filter rules keep the chat out), so no other source is known to hold it; qxctl "
       "deletion-report says",
       "[redundant] c  owner=alice\n    All 30 of its messages are also in m, which has 30.", false},
      {"the same member added to both copies after the run", joined,
       "[unique] m  owner=alice\n    Holds 1 chat whose list", "[unique] c  owner=alice\n    Holds 1 chat whose list",
       false, true, true},
      // Each list the vorp keeps is lost with neither.
      {"a member added to one copy's group before the run", joined,
       "[identical] m  owner=alice\n    Holds exactly the same 30",
       "[identical] c  owner=alice\n    Holds exactly the same 30", true},
      // Each copy's row is another form of the message than the other's.
      {"a message linked to a second chat in one copy", secondChat,
       "[unique] m  owner=alice\n    Holds 1 message that no other source holds",
       "[unique] c  owner=alice\n    Holds 1 message that no other source holds; the vorp keeps it", false},
      {"the same second chat in both copies, kept by the run", secondChat,
       "[identical] m  owner=alice\n    Holds exactly the same 30",
       "[identical] c  owner=alice\n    Holds exactly the same 30",
       true, true, true},
      // A message the archive never took (one that arrived after the run, or
      // that the filter rules keep out) is held by that copy alone.
      {"a message added to one copy after the run",
       [](const std::string& m) {
         tessaly::test::execFile(m + "/chat.db",
                                 "INSERT INTO message (guid, text, date) VALUES ('late-1', 'came later', 1);");
       },
       "[unique] m  owner=alice\n    Holds 1 message that the vorp does not hold",
       "[redundant] c  owner=alice\n    All 30 of its messages are also in m", false},
      {"no objects stored", [](const std::string&) {},
       // Never "identical": the files were not compared.
       "[redundant] m  owner=alice\n    Holds the same 30 messages as c" + notCompared,
       "[redundant] c  owner=alice\n    Holds the same 30 messages as m" + notCompared, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::TempDir tmp;
    makeMessagesFolder(tmp.file("m"), 30, 3, 2, "A");
    std::filesystem::copy(tmp.file("m"), tmp.file("c"), std::filesystem::copy_options::recursive);
    writeRegistry(tmp.file("sources.json"), {makeSource("c", "alice", tmp.file("c"), SourceFormat::macosMessagesFolder),
                                             makeSource("m", "alice", tmp.file("m"), SourceFormat::macosMessagesFolder)});
    if (c.beforeTheRun) c.change(tmp.file("m"));
    std::vector<std::string> ingest{"ingest", "--registry", tmp.file("sources.json"), "--dest", tmp.file("archive")};
    if (c.attachments) ingest.push_back("--attachments");
    const auto run = runQxctl(ingest);
    ASSERT_EQ(run.status, 0) << run.err;
    if (!c.beforeTheRun) c.change(tmp.file("m"));
    if (c.inBoth) c.change(tmp.file("c"));
    const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.m), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.c), std::string::npos) << r.out;
  }
}

// A database whose formatted bodies hold other words than their text
// column (as Messages leaves an edited message) and its byte-identical copy:
// the archive keeps the bodies, so the copies are the same and either may go.
TEST(DuplicatesCommand, ByteIdenticalCopiesWithBodiesOfOtherWordsAreTheSame) {
  tessaly::test::TempDir tmp;
  makeMessagesFolder(tmp.file("m"), 30, 3, 2, "A");
  // "Hello, world" as Messages keeps a text in the attributed body.
  tessaly::test::execFile(
      tmp.file("m") + "/chat.db",
      "UPDATE message SET attributedBody = x'040b73747265616d747970656481e803840140848484124e534174747269627574656453"
      "7472696e67008484084e534f626a656374008592848484084e53537472696e67019484012b0c48656c6c6f2c20776f726c6486840269"
      "49010c928484840c4e5344696374696f6e6172790094840169008686' WHERE ROWID <= 2;");
  std::filesystem::copy(tmp.file("m"), tmp.file("c"), std::filesystem::copy_options::recursive);
  writeRegistry(tmp.file("sources.json"), {makeSource("c", "alice", tmp.file("c"), SourceFormat::macosMessagesFolder),
                                           makeSource("m", "alice", tmp.file("m"), SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl(
      {"ingest", "--registry", tmp.file("sources.json"), "--dest", tmp.file("archive"), "--attachments"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[identical] m  owner=alice\n    Holds exactly the same 30"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[unique]"), std::string::npos) << r.out;
  const auto report =
      runQxctl({"deletion-report", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("[SAFE TO DELETE] m\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("[SAFE TO DELETE] c\n"), std::string::npos) << report.out;
}

// A chat the filter rules keep out is in no archive: a copy that still holds
// it holds what the other copy, which lost it, does not.
TEST(DuplicatesCommand, MessagesTheFilterRulesKeepOutAreHeldByTheCopyAlone) {
  tessaly::test::TempDir tmp;
  makeMessagesFolder(tmp.file("m"), 30, 0, 3, "A");
  std::filesystem::copy(tmp.file("m"), tmp.file("c"), std::filesystem::copy_options::recursive);
  // The copy lost the chat as Messages deletes a conversation: its
  // messages and who was in it.
  tessaly::test::execFile(tmp.file("c") + "/chat.db",
                          "DELETE FROM message WHERE handle_id IN (SELECT ROWID FROM handle WHERE id LIKE "
                          "'%example.com');"
                          "DELETE FROM chat_handle_join WHERE handle_id IN (SELECT ROWID FROM handle WHERE id LIKE "
                          "'%example.com');");
  FilterSet filters;
  filters.global.push_back(
      FilterRule{"r1", FilterRule::Kind::contains, "example.com", FilterRule::Effect::exclude, std::nullopt, true});
  filters.save(tmp.file("filters.json"), false);
  writeRegistry(tmp.file("sources.json"), {makeSource("c", "alice", tmp.file("c"), SourceFormat::macosMessagesFolder),
                                           makeSource("m", "alice", tmp.file("m"), SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl({"ingest", "--registry", tmp.file("sources.json"), "--dest", tmp.file("archive"),
                             "--filters", tmp.file("filters.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto r = runQxctl({"duplicates", "--dest", tmp.file("archive"), "--registry", tmp.file("sources.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[redundant] c  owner=alice\n    All 22 of its messages are also in m"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[unique] m  owner=alice\n    Holds 8 messages that the vorp does not hold (they arrived "
                       "after the last run, or the filter rules keep them out)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("IDENTICAL GROUP"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tessaly::qxctl
