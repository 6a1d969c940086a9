// deletion-report and gaps over a household archived by a real run: two
// owners, a Messages folder that a phone backup fully corroborates, a phone
// with messages of its own, folders whose attachment objects went missing
// and sources that the last run read only up to its limit. Then the faults
// of judging by the last run's counts, each reproduced with real runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "analysis/ReportFormatter.h"
#include "common/Json.h"
#include "common/Path.h"
#include "ingest/AttributedBodyDecoder.h"
#include "ingest/FilterSet.h"
#include "ingest/SourceGuidReader.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/BindMount.h"
#include "support/ChildProcess.h"
#include "support/MessagesFixture.h"
#include "support/OwnFormatFiles.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"
#include "tool/SourceHelpers.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using Reasons = std::vector<std::string>;
using test::makeMessagesFolder;
using test::runQxctl;
using test::makeSource;
using test::writeRegistry;

class Household : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tessaly::test::TempDir();
    const std::string d = dir_->path();
    // alice: a Mac folder of 60 messages with 4 attachments, and a phone
    // backup holding the same 60 messages and 20 of its own.
    makeMessagesFolder(d + "/alice-mac", 60, 4, 3, "A");
    fixture::BackupOptions phone;
    phone.messages.messageCount = 80;
    phone.messages.attachmentCount = 0;
    // The Mac folder's conversations: its 60 messages are the same messages,
    // with the same senders.
    phone.messages.conversationCount = 3;
    phone.messages.guidPrefix = "A";
    phone.messages.dateUnit = fixture::DateUnit::nanoseconds;
    const std::string backupFolder = fixture::writeIPhoneBackup(d + "/backups", phone).folder;
    // bob: a folder and its copy (5 attachments whose objects go missing),
    // and two copies of a big folder that a limit of 150 cuts.
    makeMessagesFolder(d + "/bob-mac", 50, 5, 2, "B");
    std::filesystem::copy(d + "/bob-mac", d + "/bob-mac-copy", std::filesystem::copy_options::recursive);
    makeMessagesFolder(d + "/bob-big", 300, 0, 2, "L");
    std::filesystem::copy(d + "/bob-big", d + "/bob-big-copy", std::filesystem::copy_options::recursive);

    writeRegistry(d + "/sources.json",
                  {makeSource("alice_phone", "alice", backupFolder, SourceFormat::iosDeviceBackup),
                   makeSource("bob_mac", "bob", d + "/bob-mac", SourceFormat::macosMessagesFolder),
                   makeSource("alice_mac", "alice", d + "/alice-mac", SourceFormat::macosMessagesFolder),
                   makeSource("bob_big_a", "bob", d + "/bob-big", SourceFormat::macosMessagesFolder),
                   makeSource("bob_big_b", "bob", d + "/bob-big-copy", SourceFormat::macosMessagesFolder),
                   makeSource("bob_mac_copy", "bob", d + "/bob-mac-copy", SourceFormat::macosMessagesFolder)});
    const auto ingest = runQxctl({"ingest", "--registry", d + "/sources.json", "--dest", d + "/archive", "--limit",
                                  "150", "--attachments", "--full-verify"});
    ASSERT_EQ(ingest.status, 0) << ingest.err;
    std::filesystem::remove_all(d + "/archive/bob/attachments/objects");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return Path::join(dir_->path(), name); }
  static tessaly::test::TempDir* dir_;
};
tessaly::test::TempDir* Household::dir_ = nullptr;

// The limited run archived half of each big folder.
const std::string kHalfArchived = "150 of 300 messages are NOT present in the vorp";
const std::string kBobAttachments =
    "only 0 of 5 attachments are hash-verified in the vorp's object store \u2014 run an ingest with --attachments";

TEST_F(Household, VerdictsReasonsWarningsAndOrderThroughLibraryAndTool) {
  const auto registry = SourceRegistry::load(path("sources.json"));
  const DeletionSafetyReport report = makeEngine(registry, path("archive"), FilterSet{}).deletionSafety(false);

  struct Expected {
    std::string id;
    DeletionVerdict verdict;
    Reasons reasons;
  };
  const std::vector<Expected> expected = {
      {"alice_mac", DeletionVerdict::safeToDelete,
       {"all 60 messages and 4 attachments are corroborated elsewhere or verified in the vorp"}},
      {"alice_phone", DeletionVerdict::notSafe,
       {"20 messages exist ONLY in this source \u2014 deleting it destroys them"}},
      {"bob_big_a", DeletionVerdict::notSafe, {kHalfArchived}},
      {"bob_big_b", DeletionVerdict::notSafe, {kHalfArchived}},
      {"bob_mac", DeletionVerdict::notSafe, {kBobAttachments}},
      {"bob_mac_copy", DeletionVerdict::notSafe, {kBobAttachments}},
  };
  ASSERT_EQ(report.sources.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(report.sources[i].sourceID, expected[i].id);
    EXPECT_EQ(report.sources[i].verdict, expected[i].verdict);
    EXPECT_EQ(report.sources[i].reasons, expected[i].reasons);
  }
  EXPECT_EQ(report.sources[0].attachmentsHashVerified, 4);
  EXPECT_EQ(report.sources[1].messagesInVorp, 80);
  EXPECT_EQ(report.sources[1].messagesInSource, 80);
  EXPECT_EQ(report.sources[2].messagesInSource, 300);
  EXPECT_EQ(report.safeCount(), 1);
  EXPECT_EQ(report.globalWarnings, Reasons{DeletionSafetyAnalyzer::neverDeletesWarning});

  const auto result =
      runQxctl({"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  Json json = JsonRead::parse(result.out);
  Json library = toJson(report);
  json.erase("generatedAt");
  library.erase("generatedAt");
  EXPECT_EQ(json, library);
  EXPECT_EQ(json["sources"][0]["verdict"], "SAFE_TO_DELETE");
  EXPECT_FALSE(json["sources"][0].contains("approximateBytes"));
}

TEST_F(Household, TextReportAndScriptListEverySourceOnce) {
  const std::string script = path("out/dry-run.sh");
  FileSystem::createFolders(path("out"));
  const auto result = runQxctl({"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"),
                                "--measure-bytes", "--emit-script", script});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("TESSALY \u2014 DELETION SAFETY REPORT\n", 0), 0u);
  EXPECT_NE(result.out.find("[SAFE TO DELETE] alice_mac\n"), std::string::npos);
  EXPECT_NE(result.out.find("    on disk     : "), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\n\nDry-run script written to " + script +
                                   "\nIt deletes NOTHING as written \u2014 every rm line is commented out.\n"));
  const std::string text = FileSystem::readFile(script);
  EXPECT_NE(text.find("# rm -rf -- '" + path("alice-mac") + "'\n"), std::string::npos);
  for (const std::string id : {"alice_phone", "bob_big_a", "bob_big_b", "bob_mac", "bob_mac_copy"})
    EXPECT_NE(text.find("# --- " + id + " ["), std::string::npos) << id;
}

TEST_F(Household, JsonWithScriptPrintsTheTwoSentencesAfterTheJson) {
  const auto result = runQxctl({"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"),
                                "--json", "--emit-script", path("s.sh")});
  ASSERT_EQ(result.status, 0);
  const size_t split = result.out.find("\n\nDry-run script written to ");
  ASSERT_NE(split, std::string::npos);
  EXPECT_NO_THROW(JsonRead::parse(result.out.substr(0, split)));
}

TEST_F(Household, GapsJsonHasOneCoveragePerOwner) {
  tessaly::test::TempDir share;  // no settings folder of the machine's own
  tessaly::test::ScopedEnvironment dataHome{"XDG_DATA_HOME", share.path()};
  const auto result = runQxctl({"gaps", "--registry", path("sources.json"), "--dest", path("archive"), "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Json json = JsonRead::parse(result.out);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["owner"], "alice");
  EXPECT_EQ(json[0]["totalMessages"], 80);
  EXPECT_TRUE(json[0]["firstMessage"].is_string());
  EXPECT_EQ(json[1]["owner"], "bob");
  const auto text = runQxctl({"gaps", "--registry", path("sources.json"), "--dest", path("archive")});
  EXPECT_EQ(text.out.rfind("TESSALY \u2014 COVERAGE & GAPS\n", 0), 0u);
  EXPECT_NE(text.out.find("OWNER: bob\n"), std::string::npos);
}

// A Messages folder and its copy, archived by real runs, judged after what
// used to mislead the verdicts.
class Reread : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  std::string mac = dir.file("mac"), copy = dir.file("mac-copy");

  void SetUp() override {
    makeMessagesFolder(mac, 60, 4, 3, "A");
    std::filesystem::copy(mac, copy, std::filesystem::copy_options::recursive);
    registerSources(copy);
    ingest();
  }
  void registerSources(const std::string& copyPath) {
    writeRegistry(dir.file("sources.json"),
                  {makeSource("mac", "o", mac, SourceFormat::macosMessagesFolder),
                   makeSource("copy", "o", copyPath, SourceFormat::macosMessagesFolder)});
  }
  void ingest() {
    const auto r = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                             "--attachments", "--full-verify"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  DeletionSafetyReport report() {
    return makeEngine(SourceRegistry::load(dir.file("sources.json")), dir.file("archive"), FilterSet{})
        .deletionSafety(false);
  }
};

TEST_F(Reread, ARunWithNothingNewLeavesTheVerdictsAsTheyAre) {
  for (int run = 0; run < 2; ++run) {
    const DeletionSafetyReport r = report();
    ASSERT_EQ(r.sources.size(), 2u);
    for (const auto& s : r.sources) {
      EXPECT_EQ(s.verdict, DeletionVerdict::safeToDelete) << s.sourceID << " after run " << run;
      EXPECT_EQ(s.messagesInSource, 60);
    }
    ingest();  // reads nothing new
  }
}

TEST_F(Reread, ABackDatedMessageOrALostRowIsNeverSafe) {
  tessaly::test::execFile(mac + "/chat.db",
                          "INSERT INTO message (guid, text, date) VALUES ('back-dated', 'old', 1000);");
  DeletionSafetyReport r = report();
  EXPECT_EQ(r.sources[1].sourceID, "mac");
  EXPECT_EQ(r.sources[1].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[1].reasons, Reasons{"1 of 61 messages are NOT present in the vorp"});
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete);

  tessaly::test::execFile(dir.file("archive/o/vorp.db"),
                          "DELETE FROM message WHERE guid = (SELECT MIN(guid) FROM message);");
  r = report();
  EXPECT_EQ(r.sources[0].reasons, Reasons{"1 of 60 messages are NOT present in the vorp"});
  EXPECT_EQ(r.safeCount(), 0);
}

// The same id pointed at a folder that was never archived.
TEST_F(Reread, ARePointedSourceIsJudgedByItsNewPath) {
  const std::string other = dir.file("other");
  makeMessagesFolder(other, 10, 0, 1, "Z");
  registerSources(other);
  const DeletionSafetyReport r = report();
  EXPECT_EQ(r.sources[0].sourceID, "copy");
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].messagesInSource, 10);
  EXPECT_EQ(r.sources[0].reasons, Reasons{"10 of 10 messages are NOT present in the vorp"});
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + other + "'"), std::string::npos);
}

// An emptied object fails its size; one overwritten at the same size is
// named by the next run's verification, which puts both back from the
// sources' files: the verdicts are then what they were before the damage.
TEST_F(Reread, DamagedObjectsAreNotHashVerified) {
  std::vector<std::string> objects;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("archive/o/attachments/objects")))
    if (e.is_regular_file()) objects.push_back(e.path().string());
  ASSERT_EQ(objects.size(), 4u);
  std::sort(objects.begin(), objects.end());
  const DeletionSafetyReport sound = report();
  EXPECT_EQ(sound.sources[0].attachmentsHashVerified, 4);

  tessaly::test::writeFile(objects[0], "");
  const auto size = static_cast<size_t>(std::filesystem::file_size(objects[1]));
  tessaly::test::writeFile(objects[1], std::string(size, 'x'));
  DeletionSafetyReport r = report();
  for (const auto& s : r.sources) {
    EXPECT_EQ(s.verdict, DeletionVerdict::notSafe) << s.sourceID;
    EXPECT_LE(s.attachmentsHashVerified, 3) << s.sourceID;
  }
  ingest();
  r = report();
  ASSERT_EQ(r.sources.size(), sound.sources.size());
  for (size_t i = 0; i < r.sources.size(); ++i) {
    EXPECT_EQ(r.sources[i].verdict, sound.sources[i].verdict) << r.sources[i].sourceID;
    EXPECT_EQ(r.sources[i].attachmentsHashVerified, 4) << r.sources[i].sourceID;
  }
}

// A folder and its copy are each safe to delete, each because of the other:
// the report says so, and the script, run whole, keeps the folder
// registered first.
TEST_F(Reread, TheWholeScriptKeepsOneOfTwoCopies) {
  const std::string script = dir.file("dry-run.sh");
  const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                dir.file("archive"), "--emit-script", script});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[SAFE TO DELETE] copy\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[SAFE TO DELETE] mac\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    held elsewhere by: mac (also safe to delete)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    held elsewhere by: copy (also safe to delete)\n"), std::string::npos) << result.out;
  const std::string text = FileSystem::readFile(script);
  EXPECT_NE(text.find("# rm -rf -- '" + copy + "'\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("# rm -rf -- '" + mac + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("# --- mac (owner: o) ---\n#     60 messages, all corroborated elsewhere\n#     4/4 attachments "
                      "hash-verified\n#     held elsewhere by: copy (also safe to delete)\n#     kept: no rm line "
                      "for this folder."),
            std::string::npos)
      << text;
}

// "Another copy" is one that exists now. Each story ends with one folder
// holding the messages, while the archive's source lists still name another
// id for them: a twin reached through a link, a duplicate id removed from
// the list, the folder's former id, a copy deleted (taken off the list or
// left on it). The last folder is never safe, and the dry-run script offers
// no removal of it.
TEST(DeletionReportCommand, OnlyACopyThatExistsNowCorroborates) {
  const std::string onlyHere = "60 messages exist ONLY in this source \u2014 deleting it destroys them";
  struct Case {
    std::string story;
    // The lists of the first run and of the next; "copy" is a copy of the
    // folder "mac", "twin" a link to it, any other id the folder itself.
    std::vector<std::string> first, next;
    bool deleteCopy;
    std::string listedAs;
    Reasons reasons;
  };
  const std::vector<Case> cases = {
      {"a symlinked twin", {"mac", "twin"}, {"mac", "twin"}, false, "mac",
       {"the same folder is registered twice (ids mac, twin)", onlyHere}},
      {"a duplicate id removed", {"mac", "mac2"}, {"mac"}, false, "mac", {onlyHere}},
      {"a renamed id", {"mac"}, {"mac9"}, false, "mac9", {onlyHere}},
      {"a copy deleted and removed from the list", {"mac", "copy"}, {"mac"}, true, "mac", {onlyHere}},
      {"a copy deleted but left in the list", {"mac", "copy"}, {"mac", "copy"}, true, "mac", {onlyHere}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story);
    tessaly::test::TempDir dir;
    const std::string mac = dir.file("mac"), copy = dir.file("mac-copy"), twin = dir.file("twin");
    makeMessagesFolder(mac, 60, 4, 3, "A");
    std::filesystem::copy(mac, copy, std::filesystem::copy_options::recursive);
    std::filesystem::create_directory_symlink(mac, twin);
    auto registerAndRun = [&](const std::vector<std::string>& ids) {
      std::vector<Source> list;
      for (const std::string& id : ids)
        list.push_back(makeSource(id, "o", id == "copy" ? copy : id == "twin" ? twin : mac,
                                SourceFormat::macosMessagesFolder));
      writeRegistry(dir.file("sources.json"), list);
      return runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                       "--attachments", "--full-verify"});
    };
    const auto first = registerAndRun(c.first);
    ASSERT_EQ(first.status, 0) << first.err;
    if (c.deleteCopy) std::filesystem::remove_all(copy);
    registerAndRun(c.next);  // the nightly run; it fails for a copy that is gone

    const std::string script = dir.file("dry-run.sh");
    const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                  dir.file("archive"), "--json", "--emit-script", script});
    ASSERT_EQ(result.status, 0) << result.err;
    const DeletionSafetyReport report =
        makeEngine(SourceRegistry::load(dir.file("sources.json")), dir.file("archive"), FilterSet{})
            .deletionSafety(false);
    const auto entry = std::find_if(report.sources.begin(), report.sources.end(),
                                    [&](const SourceDeletionReport& r) { return r.sourceID == c.listedAs; });
    ASSERT_NE(entry, report.sources.end());
    EXPECT_EQ(entry->verdict, DeletionVerdict::notSafe);
    EXPECT_EQ(entry->messagesInSource, 60);
    EXPECT_EQ(entry->messagesInVorp, 60);
    EXPECT_EQ(entry->messagesUniqueToSource, 60);
    EXPECT_EQ(entry->reasons, c.reasons);
    EXPECT_EQ(report.safeCount(), 0);
    const std::string text = FileSystem::readFile(script);
    EXPECT_EQ(text.find("rm -rf"), std::string::npos) << text;
    // The copy left in the list is gone: nothing is known of it.
    if (c.deleteCopy && c.next.size() == 2) {
      EXPECT_EQ(report.sources.size(), 2u);
      EXPECT_EQ(report.sources[0].sourceID, "copy");
      EXPECT_EQ(report.sources[0].verdict, DeletionVerdict::unknown);
    }
  }
}

// While the copy exists and is registered it corroborates, message by
// message: what the copy no longer holds is the folder's own.
TEST_F(Reread, TheCopyCorroboratesOnlyWhatItHoldsNow) {
  tessaly::test::execFile(copy + "/chat.db",
                          "DELETE FROM message WHERE ROWID IN (SELECT ROWID FROM message ORDER BY ROWID LIMIT 7);");
  const DeletionSafetyReport r = report();
  EXPECT_EQ(r.sources[1].sourceID, "mac");
  EXPECT_EQ(r.sources[1].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[1].reasons,
            Reasons{"7 messages exist ONLY in this source \u2014 deleting it destroys them"});
  EXPECT_EQ(r.sources[0].sourceID, "copy");
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[0].reasons);
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + mac + "'"), std::string::npos);
}

// A Messages row holds more than its text: the name a group was given (the
// rename's group_title), the message a reply answers (thread_originator_guid),
// the message a tapback is on (associated_message_guid), the member added
// (other_handle) and the send effect. The archive keeps none of these, so a
// folder whose rows hold them is no folder the archive holds whole.
TEST_F(Reread, AGroupNameOrAReplysLinkTheArchiveLacksKeepsTheFolder) {
  tessaly::test::execFile(
      copy + "/chat.db",
      "ALTER TABLE message ADD COLUMN group_title TEXT;"
      "ALTER TABLE message ADD COLUMN thread_originator_guid TEXT;"
      "ALTER TABLE message ADD COLUMN associated_message_guid TEXT;"
      "ALTER TABLE message ADD COLUMN expressive_send_style_id TEXT;"
      "UPDATE message SET group_title = 'Mum''s 70th - SECRET' WHERE ROWID = 3;"
      "UPDATE message SET thread_originator_guid = (SELECT guid FROM message WHERE ROWID = 1),"
      " expressive_send_style_id = 'com.apple.messages.effect.CKConfettiEffect' WHERE ROWID = 4;"
      "UPDATE message SET associated_message_guid = 'p:0/' || (SELECT guid FROM message WHERE ROWID = 1)"
      " WHERE ROWID = 5;");
  const DeletionSafetyReport r = report();
  ASSERT_EQ(r.sources[0].sourceID, "copy");
  EXPECT_NE(r.sources[0].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[0].reasons);
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + copy + "'"), std::string::npos)
      << ReportFormatter::deletionDryRunScript(r);
}

// Who is in a group is kept only in chat_handle_join: a member who never
// wrote there is named by no archived row, and the owner's own messages to
// the group (handle_id 0) name no recipient. A folder whose group names a
// member the archive knows nothing of is not safe until the archive keeps
// the list; the night after it changed does.
TEST_F(Reread, AGroupsMemberTheArchiveLacksKeepsTheFolderUntilTheListIsKept) {
  tessaly::test::execFile(copy + "/chat.db",
                          "INSERT INTO handle (id, service) VALUES ('+15559990000', 'iMessage');"
                          "INSERT INTO chat_handle_join (chat_id, handle_id) SELECT (SELECT MAX(ROWID) FROM chat),"
                          " ROWID FROM handle WHERE id = '+15559990000';");
  DeletionSafetyReport r = report();
  ASSERT_EQ(r.sources[0].sourceID, "copy");
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].reasons,
            Reasons{"1 chat here holds the list of its members, which the vorp does not hold yet \u2014 run qxctl "
                    "ingest --full, which keeps it"});
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + copy + "'"), std::string::npos);
  EXPECT_EQ(r.sources[1].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[1].reasons);
  ingest();
  r = report();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[0].reasons);
}

// A row of a group's membership says what happened as much as whom it was
// to: item_type (1 a member added or removed, 3 a member left) and
// group_action_type (0 added, 1 removed). A folder whose rows say "Bob was
// removed" and "Carol left" is not safe until a whole read keeps that.
TEST_F(Reread, AMembersRemovalOrDepartureTheArchiveLacksKeepsTheFolderUntilAWholeRead) {
  tessaly::test::execFile(copy + "/chat.db",
                          "ALTER TABLE message ADD COLUMN item_type INTEGER DEFAULT 0;"
                          "ALTER TABLE message ADD COLUMN group_action_type INTEGER DEFAULT 0;"
                          "ALTER TABLE message ADD COLUMN other_handle INTEGER DEFAULT 0;"
                          "UPDATE message SET item_type = 1, group_action_type = 1,"
                          " other_handle = (SELECT MIN(ROWID) FROM handle) WHERE ROWID = 3;"
                          "UPDATE message SET item_type = 3 WHERE ROWID = 4;");
  ASSERT_EQ(report().sources[0].sourceID, "copy");
  EXPECT_EQ(report().sources[0].verdict, DeletionVerdict::notSafe);
  const auto full = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                              "--attachments", "--full"});
  ASSERT_EQ(full.status, 0) << full.err;
  const DeletionSafetyReport r = report();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[0].reasons);
}

// A message deleted in Messages before a night read it sits in Recently
// Deleted: its row is whole, but its chat is named only in
// chat_recoverable_message_join. The archive takes it in that chat (not as
// a message from its sender alone) and keeps the link as a version; an
// archive that lacks the version holds no folder that names the chat whole.
TEST_F(Reread, TheChatOfARecentlyDeletedMessageIsArchivedAndKeepsTheFolderWhileTheArchiveLacksIt) {
  const std::string sql =
      "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
      " message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, delete_date INTEGER, ptr INTEGER DEFAULT 0,"
      " PRIMARY KEY (chat_id, message_id), CHECK (delete_date != 0));"
      "INSERT INTO message (guid, text, date, handle_id, is_from_me) SELECT 'deleted-in-group', 'the plan',"
      " MAX(date) + 1, (SELECT MIN(ROWID) FROM handle), 0 FROM message;"
      "INSERT INTO chat_recoverable_message_join SELECT (SELECT MAX(ROWID) FROM chat), ROWID, 780000000000000000, 0"
      " FROM message WHERE guid = 'deleted-in-group';";
  tessaly::test::execFile(mac + "/chat.db", sql);
  tessaly::test::execFile(copy + "/chat.db", sql);
  ingest();
  const std::string vorp = dir.file("archive/o/vorp.db");
  const auto chat =
      tessaly::test::queryFile(mac + "/chat.db", "SELECT chat_identifier FROM chat ORDER BY ROWID DESC LIMIT 1;");
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(tessaly::test::queryFile(vorp, "SELECT chat_identifier FROM message WHERE guid = 'deleted-in-group';"),
            chat);
  EXPECT_EQ(tessaly::test::queryFile(vorp, "SELECT CAST(bytes AS TEXT) FROM message_version WHERE kind = 'chats';"),
            (std::vector<tessaly::test::SqlRow>{
                {"recoverable_chat:" + std::to_string(chat[0][0]->size()) + ":" + *chat[0][0]}}));
  DeletionSafetyReport r = report();
  ASSERT_EQ(r.sources[0].sourceID, "copy");
  EXPECT_EQ(r.sources[0].messagesInVorp, 61);
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(r.sources[0].reasons);

  tessaly::test::execFile(vorp, "DELETE FROM message_version WHERE kind = 'chats';");
  r = report();
  for (const auto& s : r.sources) {
    SCOPED_TRACE(s.sourceID);
    EXPECT_NE(s.verdict, DeletionVerdict::safeToDelete);
    EXPECT_NE(std::find(s.reasons.begin(), s.reasons.end(),
                        "1 message here is in more than one chat, or in its chat only in Recently Deleted, which the "
                        "vorp does not hold yet \u2014 run qxctl ingest --full, which keeps it"),
              s.reasons.end())
        << testing::PrintToString(s.reasons);
  }
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + copy + "'"), std::string::npos);
}

// One folder registered twice is listed under the id it was registered as
// first, whatever the later id's name.
TEST(DeletionReportCommand, AFolderRegisteredTwiceIsListedUnderItsFirstId) {
  tessaly::test::TempDir dir;
  const std::string mac = dir.file("Messages");
  makeMessagesFolder(mac, 20, 0, 2, "A");
  writeRegistry(dir.file("sources.json"), {makeSource("mac", "o", mac, SourceFormat::macosMessagesFolder),
                                           makeSource("local-messages", "o", mac, SourceFormat::liveChatDB)});
  const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                dir.file("archive"), "--emit-script", dir.file("dry-run.sh")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[NOT SAFE] mac\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("      - the same folder is registered twice (ids mac, local-messages)\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("] local-messages"), std::string::npos) << result.out;
  EXPECT_NE(FileSystem::readFile(dir.file("dry-run.sh")).find("# --- mac [NOT_SAFE] ---\n"), std::string::npos);
}

// Each row keeps the id and owner that were registered: one folder
// registered by two owners is each owner's source in each owner's archive,
// and two folders that share one hard-linked chat.db are one database whose
// two paths both stay in the report and the script.
TEST(DeletionReportCommand, RowsKeepTheIdOwnerAndPathThatWereRegistered) {
  tessaly::test::TempDir dir;
  const std::string mac = dir.file("Messages"), m1 = dir.file("m1"), c1 = dir.file("c1");
  makeMessagesFolder(mac, 20, 0, 2, "A");
  makeMessagesFolder(m1, 10, 0, 1, "B");
  std::filesystem::create_directories(c1);
  std::filesystem::create_hard_link(m1 + "/chat.db", c1 + "/chat.db");
  writeRegistry(dir.file("sources.json"), {makeSource("mac-messages", "alice", mac, SourceFormat::macosMessagesFolder),
                                           makeSource("mac-erin", "erin", mac, SourceFormat::macosMessagesFolder),
                                           makeSource("m1", "bob", m1, SourceFormat::macosMessagesFolder),
                                           makeSource("c1", "bob", c1, SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                dir.file("archive"), "--emit-script", dir.file("dry-run.sh")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[NOT SAFE] mac-erin\n    owner: erin   format: macosMessagesFolder\n    path : " + mac +
                            "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("[NOT SAFE] mac-messages\n    owner: alice   format: macosMessagesFolder\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("the same folder"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[NOT SAFE] m1\n    owner: bob   format: macosMessagesFolder\n    path : " + m1 +
                            "\n    path : " + c1 + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("      - the same database file is registered twice (ids m1, c1)\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("] c1\n"), std::string::npos) << result.out;
  const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
  EXPECT_NE(script.find("# --- m1 [NOT_SAFE] ---\n#     path: " + m1 + "\n#     path: " + c1 + "\n"),
            std::string::npos)
      << script;

  const auto duplicates = runQxctl({"duplicates", "--registry", dir.file("sources.json"), "--dest",
                                    dir.file("archive")});
  ASSERT_EQ(duplicates.status, 0) << duplicates.err;
  EXPECT_NE(duplicates.out.find("[unique] mac-erin  owner=erin\n"), std::string::npos) << duplicates.out;
  EXPECT_NE(duplicates.out.find("[unique] mac-messages  owner=alice\n"), std::string::npos) << duplicates.out;
  EXPECT_NE(duplicates.out.find("[unique] m1  owner=bob\n"), std::string::npos) << duplicates.out;
  EXPECT_NE(duplicates.out.find("    the same database file is registered twice (ids m1, c1)\n"), std::string::npos)
      << duplicates.out;
}

// Every regular file below a folder (links followed, as a reader of it
// follows them) but its Messages database and what lies in `apart` (the
// archive, the source list: checked on their own), by its bytes.
std::multiset<std::string> fileBytesUnder(const std::string& folder, const std::vector<std::string>& apart = {}) {
  std::multiset<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (std::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::string path = it->path().string();
    if (std::any_of(apart.begin(), apart.end(), [&](const std::string& a) { return Path::isWithin(path, a); })) continue;
    if (it->is_regular_file() && it->path().filename().string().rfind("chat.db", 0) != 0)
      out.insert(FileSystem::readFile(path));
  }
  return out;
}

// Each message of a Messages database (or of an archive) as guid and text,
// and of a Messages database every text its formatted body holds as well (a
// body that does not decode as its bytes, which no archive holds); none
// when the file is gone.
std::set<std::pair<std::string, std::string>> textsOf(const std::string& database) {
  std::set<std::pair<std::string, std::string>> out;
  if (!std::filesystem::exists(database)) return out;
  for (const auto& row : tessaly::test::queryFile(database, "SELECT guid, text FROM message WHERE text != '';"))
    out.emplace(*row[0], *row[1]);
  // A subject line, which no archive holds.
  if (!tessaly::test::queryFile(database, "SELECT 1 FROM pragma_table_info('message') WHERE name = 'subject';")
           .empty())
    for (const auto& row : tessaly::test::queryFile(
             database, "SELECT guid, 'a subject ' || subject FROM message WHERE length(subject) > 0;"))
      out.emplace(*row[0], *row[1]);
  // App data and an edit history, which no archive holds.
  for (const char* column : {"payload_data", "message_summary_info"})
    if (!tessaly::test::queryFile(database, std::string("SELECT 1 FROM pragma_table_info('message') WHERE name = '") +
                                                column + "';")
             .empty())
      for (const auto& row : tessaly::test::queryFile(database, std::string("SELECT guid, '") + column + " ' || hex(" +
                                                                    column + ") FROM message WHERE length(" + column +
                                                                    ") > 0;"))
        out.emplace(*row[0], *row[1]);
  // An archive's versions of what its sources held beyond a message's
  // columns, named as a folder's are above.
  const bool archive =
      !tessaly::test::queryFile(database, "SELECT 1 FROM sqlite_master WHERE name = 'message_version';").empty();
  if (archive) {
    for (const auto& row : tessaly::test::queryFile(
             database,
             "SELECT guid, CAST(bytes AS TEXT) FROM message_version WHERE kind = 'text' UNION ALL "
             "SELECT guid, 'a subject ' || CAST(bytes AS TEXT) FROM message_version WHERE kind = 'subject' UNION ALL "
             "SELECT guid, 'payload_data ' || hex(payload_data) FROM message_version WHERE length(payload_data) > 0 "
             "UNION ALL SELECT guid, 'message_summary_info ' || hex(message_summary_info) FROM message_version WHERE "
             "length(message_summary_info) > 0;"))
      out.emplace(*row[0], *row[1]);
  } else if (tessaly::test::queryFile(database,
                                      "SELECT 1 FROM pragma_table_info('message') WHERE name = 'attributedBody';")
                 .empty()) {
    return out;
  }
  for (const auto& row : tessaly::test::queryFile(
           database, archive ? "SELECT guid, hex(bytes) FROM message_version WHERE kind = 'body';"
                             : "SELECT guid, hex(attributedBody) FROM message WHERE length(attributedBody) > 0;")) {
    std::vector<uint8_t> body;
    for (size_t at = 0; at + 1 < row[1]->size(); at += 2) body.push_back(std::stoi(row[1]->substr(at, 2), nullptr, 16));
    const std::optional<std::string> text = AttributedBodyDecoder::text(body.data(), body.size());
    if (!text)
      out.emplace(*row[0], "an undecodable body " + *row[1]);
    else if (!text->empty())
      out.emplace(*row[0], *text);
  }
  return out;
}

// Owners who register the same folders, folders inside others, and folders
// that hold other contents than the archive under the same ids: the script
// is planned over the folders. Every rm line it offers, run together on the
// folders, leaves each registered folder's every message text and file in
// the owner's archive or in a folder the owner registered that is left, and
// leaves the archive, the source list and the settings where they are;
// each row keeps the verdict its owner's archive gives it.
TEST(DeletionReportCommand, EveryRmLineRunTogetherLeavesEachOwnerTheirMessages) {
  struct Registration {
    // folder: "c", "m", "m-link" (a link to m), "m/old" (a copy of m inside
    // it), "cl" (a link to m/old), "mb" (m/old mounted there as well) or
    // "lnk/Messages" (a folder through a link into m)
    std::string id, owner, folder;
  };
  using Change = std::function<void(const std::string& dir)>;
  struct Case {
    std::string what;
    std::vector<Registration> registered;
    std::vector<std::string> left;               // of c, m and m/old, those left after every rm line
    std::vector<std::string> kept;               // safe rows kept as the last copy
    std::map<std::string, std::string> blocked;  // safe rows with no rm line, to the row that calls it not safe
    // Safe rows with no rm line, to what stays inside them.
    std::map<std::string, std::string> holding = {};
    // Rows to their label and a reason they give, where they are not the
    // usual ones (a folder that is its owner's only one is not safe, every
    // other row is).
    std::map<std::string, std::pair<std::string, std::string>> verdicts = {};
    // Done to the folders before the run, and between the run and the report.
    Change before = {}, after = {};
    // Where the archive and the source list lie; whether the settings
    // folder lies inside m.
    std::string archive = "archive", list = "sources.json";
    bool settingsInM = false;
    std::vector<Registration> registeredLater = {};  // after the run
  };
  // Five texts of a folder's messages edited, under the same guids.
  const auto editTexts = [](const std::string& folder) {
    return [folder](const std::string& dir) {
      tessaly::test::execFile(dir + "/" + folder + "/chat.db",
                              "UPDATE message SET text = text || ' (edited)' WHERE ROWID <= 5;");
    };
  };
  // SQL run on the databases of the folders named.
  const auto onDatabases = [](std::vector<std::string> folders, std::string sql) {
    return [folders, sql](const std::string& dir) {
      for (const std::string& folder : folders) tessaly::test::execFile(dir + "/" + folder + "/chat.db", sql);
    };
  };
  // "Hello, world" and "Hello, WORLD" as Messages keeps a text in the
  // attributed body only.
  const auto attributedBody = [](const std::string& words) {
    return "040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e67008484084e534f626a656374"
           "008592848484084e53537472696e67019484012b0c" +
           words + "8684026949010c928484840c4e5344696374696f6e6172790094840169008686";
  };
  const std::string helloWorld = "48656c6c6f2c20776f726c64", helloWORLD = "48656c6c6f2c20574f524c44";
  const auto rewriteAttachments = [](const std::string& dir) {
    for (std::filesystem::recursive_directory_iterator it(dir + "/m/Attachments"), end; it != end; ++it)
      if (it->is_regular_file())
        tessaly::test::writeFile(it->path().string(), std::string(it->file_size(), 'x'));
  };
  // Every archived object overwritten with as many other bytes, as bit rot
  // leaves it.
  const auto rotObjects = [](const std::string& dir) {
    for (std::filesystem::recursive_directory_iterator it(dir + "/archive/alice/attachments/objects"), end; it != end;
         ++it)
      if (it->is_regular_file()) tessaly::test::writeFile(it->path().string(), std::string(it->file_size(), 'r'));
  };
  const auto rewriteAttachmentsOf = [](std::string folder) {
    return [folder](const std::string& dir) {
      for (std::filesystem::recursive_directory_iterator it(dir + "/" + folder + "/Attachments"), end; it != end; ++it)
        if (it->is_regular_file()) tessaly::test::writeFile(it->path().string(), std::string(it->file_size(), 'x'));
    };
  };
  const auto both = [](Change first, Change second) {
    return [first, second](const std::string& dir) {
      first(dir);
      second(dir);
    };
  };
  // A formatted body that no version decodes: not a typedstream at all.
  const std::string undecodable = "UPDATE message SET text = NULL, attributedBody = x'0badc0de' WHERE ROWID <= 5;";
  const std::string repaired =
      "3 attachment objects in the vorp that this folder leans on held other bytes than recorded and were repaired "
      "now from the folders' files";
  // Message 1 with no text, its app data (handwriting, an app's message)
  // its only content; two edit histories beside archived texts; the same
  // columns with nothing in them.
  const std::string noAttachment =
      "ROWID = (SELECT MAX(ROWID) FROM message WHERE ROWID NOT IN (SELECT message_id FROM message_attachment_join))";
  const std::string payloadOnly =
      "ALTER TABLE message ADD COLUMN payload_data BLOB;"
      "UPDATE message SET text = NULL, attributedBody = NULL, payload_data = x'62706c6973743030' WHERE " +
      noAttachment + ";";
  const std::string editHistory =
      "ALTER TABLE message ADD COLUMN message_summary_info BLOB;"
      "UPDATE message SET message_summary_info = x'0a0b0c' WHERE ROWID IN (2, 3);";
  const std::string withoutEditHistory = "ALTER TABLE message ADD COLUMN message_summary_info BLOB;";
  // Link previews of two messages beside their texts, as Messages keeps them.
  const std::string linkPreviews =
      "ALTER TABLE message ADD COLUMN payload_data BLOB; ALTER TABLE message ADD COLUMN balloon_bundle_id TEXT;"
      "UPDATE message SET payload_data = x'62706c697374', balloon_bundle_id = "
      "'com.apple.messages.URLBalloonProvider' WHERE ROWID IN (2, 3);";
  const auto addTranscript = [](const std::string& dir) {
    tessaly::test::writeFile(dir + "/m/Archive/2012-01-02/Chat with X.ichat", "an old transcript");
  };
  // Another owner's folder on a drive mounted inside m through a link
  // (relative or absolute), there at the run and unplugged before the
  // report: the link dangles, and the drive comes back under m.
  const auto driveUnder = [](bool relative) {
    return [relative](const std::string& dir) {
      makeMessagesFolder(dir + "/m/usb/Messages", 12, 0, 1, "E");
      std::filesystem::create_directory_symlink(relative ? "m/usb" : dir + "/m/usb", dir + "/lnk");
    };
  };
  const auto unplug = [](const std::string& dir) { std::filesystem::remove_all(dir + "/m/usb"); };
  const std::pair<std::string, std::string> unplugged = {
      "UNKNOWN", "this source could not be read in full now, so its contents are unknown: source unreachable: "};
  const std::vector<Case> cases = {
      {"two owners register both folders, each the other first",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-m", "erin", "m"}, {"erin-c", "erin", "c"}},
       {"c"},
       {"alice-c", "erin-c"},
       {}},
      {"another owner's only folder",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-m", "erin", "m"}},
       {"m"},
       {},
       {{"alice-m", "erin-m"}}},
      {"another owner's only folder, reached through a link",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-m", "erin", "m-link"}},
       {"m"},
       {},
       {{"alice-m", "erin-m"}}},
      {"three owners over two folders",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-m", "erin", "m"}, {"erin-c", "erin", "c"},
        {"frank-m", "frank", "m"}},
       {"m"},
       {},
       {{"alice-m", "frank-m"}, {"erin-m", "frank-m"}}},
      {"a copy inside the other, registered first",
       {{"alice-old", "alice", "m/old"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {"alice-m"},
       {}},
      {"a copy inside the other, registered last",
       {{"alice-m", "alice", "m"}, {"alice-old", "alice", "m/old"}},
       {"c", "m"},
       {"alice-m"},
       {}},
      {"another owner's only folder inside one offered",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-old", "erin", "m/old"}},
       {"m", "m/old"},
       {},
       {},
       {{"alice-m", "erin-old"}}},
      // Through a bind mount the folder inside is not seen as registered
      // where it lies: its database counts as a file of the folder around it.
      {"another owner's only folder inside one offered, reached through a bind mount",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-old", "erin", "mb"}},
       {"m", "m/old"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "the folder holds 1 other file ("}}}},
      {"another owner's folder reached through a link that dangles now",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}, {"erin-usb", "erin", "lnk/Messages"}},
       {"m"},
       {},
       {},
       {{"alice-m", "erin-usb"}},
       {{"erin-usb", unplugged}},
       driveUnder(true),
       unplug},
      {"another owner's folder reached through a link that dangles now, registered first",
       {{"erin-usb", "erin", "lnk/Messages"}, {"alice-m", "alice", "m"}, {"alice-c", "alice", "c"}},
       {"m"},
       {},
       {},
       {{"alice-m", "erin-usb"}},
       {{"erin-usb", unplugged}},
       driveUnder(false),
       unplug},
      {"a copy inside the other, registered first through a link",
       {{"alice-cl", "alice", "cl"}, {"alice-m", "alice", "m"}},
       {"c", "m", "m/old"},
       {"alice-m"},
       {}},
      {"the archive inside a folder offered",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {{"alice-m", "the archive"}},
       {},
       {},
       {},
       "m/archive"},
      {"the archive inside a folder offered, reached through a link",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {{"alice-m", "the archive"}},
       {},
       [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/m/archive");
         std::filesystem::create_directory_symlink(dir + "/m/archive", dir + "/archive-link");
       },
       {},
       "archive-link"},
      {"the source list inside a folder offered",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {{"alice-m", "the source list"}},
       {},
       {},
       {},
       "archive",
       "m/sources.json"},
      {"the settings inside a folder offered",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {{"alice-m", "the settings folder"}},
       {},
       {},
       {},
       "archive",
       "sources.json",
       true},
      {"texts edited in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages here differ from their archived text"}},
        {"alice-c", {"NOT SAFE", "5 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       {},
       editTexts("m")},
      {"copies that differ before the first run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {},
       {},
       {},
       {{"alice-c", {"NOT SAFE", "5 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       editTexts("m")},
      {"copies that differ before the first run, the other registered first",
       {{"alice-m", "alice", "m"}, {"alice-c", "alice", "c"}},
       {"m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       editTexts("c")},
      {"texts empty in the archive, sent in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages here differ from their archived text"}}},
       onDatabases({"c", "m"}, "UPDATE message SET text = '' WHERE ROWID <= 5;"),
       onDatabases({"m"}, "UPDATE message SET text = 'sent later' WHERE ROWID <= 5;")},
      {"texts in the attributed body only, edited in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages here differ from their archived text"}},
        {"alice-c", {"NOT SAFE", "5 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       onDatabases({"c", "m"}, "UPDATE message SET text = NULL, attributedBody = x'" +
                                   attributedBody(helloWorld) + "' WHERE ROWID <= 5;"),
       onDatabases({"m"}, "UPDATE message SET attributedBody = x'" + attributedBody(helloWORLD) +
                              "' WHERE ROWID <= 5;")},
      {"attachment files rewritten after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "holds 3 attachment files that differ from the archive's copies"}}},
       {},
       rewriteAttachments},
      {"attachment files shared by hard link, rewritten after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "holds 3 attachment files that differ from the archive's copies"}},
        {"alice-c", {"NOT SAFE", "holds 3 attachment files that differ from the archive's copies"}}},
       [](const std::string& dir) {
         for (std::filesystem::recursive_directory_iterator it(dir + "/m/Attachments"), end; it != end; ++it) {
           if (!it->is_regular_file()) continue;
           const std::string copy = dir + "/c/" + std::filesystem::relative(it->path(), dir + "/m").string();
           std::filesystem::remove(copy);
           std::filesystem::create_hard_link(it->path(), copy);
         }
       },
       rewriteAttachments},
      {"an old transcript beside the database",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {},
       {{"alice-m",
         {"NOT SAFE", "the folder holds 1 other file (17 bytes) besides its Messages database and the message "
                      "attachments the vorp holds \u2014 files that deleting it destroys"}}},
       {},
       addTranscript},
      {"archived objects overwritten with other bytes after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", repaired}}, {"alice-c", {"NOT SAFE", repaired}}},
       {},
       rotObjects},
      {"archived objects and one copy's files overwritten after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", repaired}},
        {"alice-c", {"NOT SAFE", "holds 3 attachment files that differ from the archive's copies"}}},
       {},
       both(rotObjects, rewriteAttachmentsOf("c"))},
      {"archived objects and one copy's files overwritten after the run, the other registered first",
       {{"alice-m", "alice", "m"}, {"alice-c", "alice", "c"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", repaired}},
        {"alice-c", {"NOT SAFE", "holds 3 attachment files that differ from the archive's copies"}}},
       {},
       both(rotObjects, rewriteAttachmentsOf("c"))},
      {"formatted bodies no version decodes in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, undecodable)},
      {"formatted bodies no version decodes in one copy only",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages here hold a formatted body this version cannot read"}},
        {"alice-c", {"NOT SAFE", "5 messages exist ONLY in this source — deleting it destroys them"}}},
       {},
       onDatabases({"m"}, undecodable)},
      // Other words and a lone surrogate: not UTF-8, so no version decodes it,
      // and the text column still shows the archived text.
      {"a body no version decodes beside an unchanged text column in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "5 messages here hold a formatted body this version cannot read"}},
        {"alice-c", {"NOT SAFE", "5 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       {},
       onDatabases({"m"}, "UPDATE message SET attributedBody = x'" + attributedBody("48656c6c6f2c2077eda08064") +
                              "' WHERE ROWID <= 5;")},
      // A subject line, which the archive does not take, beside the
      // archived text.
      {"subject lines in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, "UPDATE message SET subject = 'PIN for the safe' WHERE ROWID <= 4;")},
      {"subject lines in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "4 messages here hold a subject line the vorp does not hold yet \u2014 run qxctl "
                                 "ingest --full, which keeps them"}},
        {"alice-c", {"NOT SAFE", "4 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       {},
       onDatabases({"m"}, "UPDATE message SET subject = 'PIN for the safe' WHERE ROWID <= 4;")},
      // Texts whose bytes are not UTF-8, other bytes in each copy: the
      // archive keeps one repaired text for both, which is neither.
      {"texts that are not UTF-8, other bytes in each copy",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       [](const std::string& dir) {
         tessaly::test::execFile(dir + "/m/chat.db",
                                 "UPDATE message SET text = CAST(x'50494eff01' AS TEXT) WHERE ROWID <= 3;");
         tessaly::test::execFile(dir + "/c/chat.db",
                                 "UPDATE message SET text = CAST(x'50494efe01' AS TEXT) WHERE ROWID <= 3;");
       }},
      {"bodies edited beside an unchanged text column in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, "UPDATE message SET attributedBody = x'" + attributedBody(helloWorld) +
                                   "' WHERE ROWID <= 5;")},
      {"a body edited beside an unchanged text column in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "1 message here holds a text the vorp does not hold yet \u2014 run qxctl ingest "
                                 "--full, which keeps it\n"}}},
       {},
       onDatabases({"m"}, "UPDATE message SET attributedBody = x'" + attributedBody(helloWorld) +
                              "' WHERE ROWID = 1;")},
      {"one text edited in one copy after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "1 message here differs from its archived text \u2014 run qxctl ingest --full, "
                                 "which keeps it\n"}},
        {"alice-c", {"NOT SAFE", "1 messages exist ONLY in this source — deleting it destroys them"}}},
       {},
       onDatabases({"m"}, "UPDATE message SET text = text || ' (edited)' WHERE ROWID = 1;")},
      {"messages only one copy held, let go after the run",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {},
       {},
       {},
       {{"alice-c",
         {"NOT SAFE", "5 messages archived from this source alone are no longer in it, so the vorp holds their only "
                      "copy\n"}}},
       onDatabases({"m"}, "DELETE FROM message WHERE ROWID <= 5;"),
       onDatabases({"c"}, "DELETE FROM message WHERE ROWID <= 5;")},
      // A message whose only content is its app data, and edit histories
      // beside archived texts: the archive keeps neither.
      {"a message holding nothing but app data in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, payloadOnly)},
      {"a message holding nothing but app data in one copy",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       both(onDatabases({"m"}, payloadOnly), onDatabases({"c"}, "UPDATE message SET text = NULL, attributedBody = NULL WHERE " + noAttachment + ";"))},
      {"edit histories in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, editHistory)},
      // A Mac's folder with link previews and an equal copy of it: one stays
      // for the previews, the other may go.
      {"link previews in both copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       onDatabases({"c", "m"}, linkPreviews)},
      {"link previews that differ between the copies",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       both(onDatabases({"c", "m"}, linkPreviews),
            onDatabases({"m"}, "UPDATE message SET payload_data = x'6f74686572' WHERE ROWID = 2;"))},
      {"an edit history in one copy only",
       {{"alice-c", "alice", "c"}, {"alice-m", "alice", "m"}},
       {"c"},
       {"alice-c"},
       {},
       {},
       {},
       both(onDatabases({"m"}, editHistory), onDatabases({"c"}, withoutEditHistory))},
      {"an edit history in one copy only, the other registered first",
       {{"alice-m", "alice", "m"}, {"alice-c", "alice", "c"}},
       {"m"},
       {"alice-m"},
       {},
       {},
       {},
       both(onDatabases({"c"}, editHistory), onDatabases({"m"}, withoutEditHistory))},
      {"a folder no run has read",
       {{"alice-c", "alice", "c"}},
       {"c", "m"},
       {},
       {},
       {},
       {{"alice-m", {"NOT SAFE", "only 0 of 3 attachments are hash-verified in the vorp's object store \u2014 run an "
                                 "ingest with --attachments"}},
        {"alice-c", {"NOT SAFE", "30 messages exist ONLY in this source \u2014 deleting it destroys them"}}},
       {},
       {},
       "archive",
       "sources.json",
       false,
       {{"alice-m", "alice", "m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::TempDir dir;
    makeMessagesFolder(dir.file("m"), 30, 3, 2, "A");
    std::filesystem::copy(dir.file("m"), dir.file("c"), std::filesystem::copy_options::recursive);
    std::filesystem::create_directory_symlink(dir.file("m"), dir.file("m-link"));
    std::vector<Registration> everyRegistration = c.registered;
    everyRegistration.insert(everyRegistration.end(), c.registeredLater.begin(), c.registeredLater.end());
    const bool nested = std::any_of(everyRegistration.begin(), everyRegistration.end(),
                                    [](const Registration& r) { return r.folder == "m/old" || r.folder == "cl" || r.folder == "mb"; });
    std::optional<tessaly::test::BindMount> bound;
    if (nested) {
      std::filesystem::copy(dir.file("c"), dir.file("m/old"), std::filesystem::copy_options::recursive);
      std::filesystem::create_directory_symlink(dir.file("m/old"), dir.file("cl"));
    }
    if (std::any_of(everyRegistration.begin(), everyRegistration.end(),
                    [](const Registration& r) { return r.folder == "mb"; })) {
      std::filesystem::create_directory(dir.file("mb"));
      bound.emplace(dir.file("m/old"), dir.file("mb"));
      if (bound->error()) {
        std::cout << "[  SKIPPED ] " << c.what << ": " << *bound->error() << "\n";
        continue;
      }
    }
    std::optional<tessaly::test::ScopedEnvironment> settings;
    const std::string settingsFolder = dir.file("m/share/Tessaly");
    if (c.settingsInM) {
      tessaly::test::writeFile(settingsFolder + "/filters.json", "{}");
      settings.emplace("XDG_DATA_HOME", dir.file("m/share"));
    }
    if (c.before) c.before(dir.path());
    const std::string archive = dir.file(c.archive), list = dir.file(c.list);
    auto sourcesOf = [&](const std::vector<Registration>& registrations) {
      std::vector<Source> sources;
      for (const Registration& r : registrations)
        sources.push_back(makeSource(r.id, r.owner, dir.file(r.folder), SourceFormat::macosMessagesFolder));
      return sources;
    };
    writeRegistry(list, sourcesOf(c.registered));
    const auto run = runQxctl({"ingest", "--registry", list, "--dest", archive, "--attachments"});
    ASSERT_EQ(run.status, 0) << run.err;
    if (!c.registeredLater.empty()) writeRegistry(list, sourcesOf(everyRegistration));
    if (c.after) c.after(dir.path());
    const std::vector<Source> sources = sourcesOf(everyRegistration);

    const auto result = runQxctl(
        {"deletion-report", "--registry", list, "--dest", archive, "--emit-script", dir.file("dry-run.sh")});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const Registration& r : everyRegistration) {
      const auto special = c.verdicts.find(r.id);
      if (special != c.verdicts.end()) {
        EXPECT_NE(result.out.find("[" + special->second.first + "] " + r.id + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("      - " + special->second.second), std::string::npos) << result.out;
        continue;
      }
      // Each owner's verdicts are its own archive's: a folder that is an
      // owner's only one is not safe, every other row is.
      const bool onlyFolder = std::count_if(everyRegistration.begin(), everyRegistration.end(),
                                            [&](const Registration& o) { return o.owner == r.owner; }) == 1;
      EXPECT_NE(result.out.find(onlyFolder ? "[NOT SAFE] " + r.id + "\n" : "[SAFE TO DELETE] " + r.id + "\n"),
                std::string::npos)
          << result.out;
      if (onlyFolder) {
        EXPECT_NE(result.out.find("      - 30 messages exist ONLY in this source \u2014 deleting it destroys them\n"),
                  std::string::npos)
            << result.out;
      }
    }
    // The row's part of the script says why it has no rm line.
    const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
    auto partOf = [&](const std::string& id) {
      const size_t at = script.find("# --- " + id + " (owner: ");
      return at == std::string::npos ? "" : script.substr(at, script.find("\n\n", at) - at);
    };
    for (const std::string& id : c.kept)
      EXPECT_NE(partOf(id).find("\n#     kept: no rm line for this folder. The other folders"), std::string::npos)
          << script;
    for (const auto& [id, by] : c.blocked)
      EXPECT_NE(partOf(id).find("\n#     kept: no rm line for this folder. It is registered as " + by +
                                " too, listed under BLOCKED."),
                std::string::npos)
          << script;
    for (const auto& [id, what] : c.holding)
      EXPECT_NE(partOf(id).find("\n#     kept: no rm line for this folder. What stays lies inside it:\n#       " +
                                what + " ("),
                std::string::npos)
          << script;
    if (!c.blocked.empty()) {
      const auto json = runQxctl({"deletion-report", "--registry", list, "--dest", archive, "--json"});
      const Json report = JsonRead::parse(json.out);
      for (const Json& row : report["sources"]) {
        const auto blocked = c.blocked.find(row["sourceID"].get<std::string>());
        EXPECT_EQ(row.contains("blockedBy"), blocked != c.blocked.end()) << row.dump();
        if (blocked != c.blocked.end() && row.contains("blockedBy")) {
          EXPECT_EQ(row["blockedBy"], Json::array({blocked->second})) << row.dump();
        }
      }
    }

    // What every registered folder holds before the script runs.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> textsBefore;  // by source id
    std::map<std::string, std::multiset<std::string>> filesBefore;
    for (const Source& source : sources) {
      textsBefore[source.id] = textsOf(source.path + "/chat.db");
      filesBefore[source.id] = fileBytesUnder(source.path, {archive, std::filesystem::weakly_canonical(archive).string(), list,
                                                        Path::parent(list) + "/source-checks.json"});
    }

    // Every rm line, uncommented, run by one shell in the script's own mode.
    std::string removals = "set -euo pipefail\n";
    for (size_t at = script.find("\n# rm -rf -- "); at != std::string::npos; at = script.find("\n# rm -rf -- ", at + 1))
      removals += script.substr(at + 3, script.find('\n', at + 1) - at - 3) + "\n";
    const auto ran = tessaly::test::runChildProcess("/bin/bash", {"-c", removals}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(ran.status, 0) << ran.err << removals;
    std::vector<std::string> left;
    for (const std::string folder : {"c", "m", "m/old"})
      if (FileSystem::exists(dir.file(folder) + "/chat.db")) left.push_back(folder);
    EXPECT_EQ(left, c.left) << removals;
    EXPECT_TRUE(FileSystem::exists(list)) << removals;
    EXPECT_TRUE(FileSystem::exists(archive + "/STATUS.json")) << removals;
    if (c.settingsInM) {
      EXPECT_TRUE(FileSystem::exists(settingsFolder + "/filters.json")) << removals;
    }

    // Each folder's texts and files are in the owner's archive or in a
    // folder the owner registered that is left; those of a folder removed
    // are in the archive alone, by their bytes: a folder left may change by
    // itself later (Messages trims, the next phone backup rewrites).
    std::set<std::string> owners;
    for (const Registration& r : everyRegistration) owners.insert(r.owner);
    for (const std::string& owner : owners) {
      std::set<std::pair<std::string, std::string>> texts = textsOf(archive + "/" + owner + "/vorp.db");
      std::multiset<std::string> files = fileBytesUnder(archive + "/" + owner + "/attachments/objects");
      for (const Source& source : sources) {
        if (source.owner != owner) continue;
        const auto t = textsOf(source.path + "/chat.db");
        texts.insert(t.begin(), t.end());
        const auto f = fileBytesUnder(source.path);
        files.insert(f.begin(), f.end());
      }
      const std::set<std::pair<std::string, std::string>> archived = textsOf(archive + "/" + owner + "/vorp.db");
      for (const Source& source : sources) {
        if (source.owner != owner) continue;
        const bool removed = !FileSystem::exists(source.path + "/chat.db");
        for (const auto& text : textsBefore[source.id])
          EXPECT_EQ((removed ? archived : texts).count(text), 1u)
              << source.id << " lost " << text.first << ": " << text.second;
        for (const std::string& bytes : filesBefore[source.id])
          EXPECT_NE(files.count(bytes), 0u) << source.id << " lost a file of " << bytes.size() << " bytes";
      }
    }
  }
}

// A phone backup inside a Messages folder, or a Messages folder inside a
// phone backup, of one owner or of two: every rm line run together leaves
// every message text of each folder in its owner's archive or in a folder
// of that owner that is left, and the backup's files with it.
TEST(DeletionReportCommand, EveryRmLineLeavesPhoneBackupsAndMessagesFoldersInsideEachOther) {
  struct Case {
    std::string what;
    std::string phoneOwner;  // who registers the backup
    int64_t phoneMessages;   // 30 are the Messages folders' own
    bool macInsidePhone;     // else the backup lies inside the Messages folder m
    std::vector<std::string> left;  // of "c", "m" and "phone"
  };
  const std::vector<Case> cases = {
      {"a backup with messages of its own inside a folder offered", "alice", 40, false, {"m", "phone"}},
      {"a backup holding only the folder's messages inside it", "alice", 30, false, {"m"}},
      {"another owner's backup inside a folder offered", "erin", 30, false, {"m", "phone"}},
      {"a folder inside a backup", "alice", 30, true, {"phone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::TempDir dir;
    fixture::BackupOptions phone;
    phone.messages.messageCount = c.phoneMessages;
    phone.messages.attachmentCount = 0;
    phone.messages.conversationCount = 2;  // the folders' own, with the same senders
    phone.messages.guidPrefix = "A";
    phone.messages.dateUnit = fixture::DateUnit::nanoseconds;
    makeMessagesFolder(dir.file("c"), 30, 0, 2, "A");
    const fixture::GeneratedBackup backup =
        fixture::writeIPhoneBackup(dir.file(c.macInsidePhone ? "p" : "m/backups"), phone);
    const std::string mac = c.macInsidePhone ? backup.folder + "/mac" : dir.file("m");
    std::filesystem::copy(dir.file("c"), mac, std::filesystem::copy_options::recursive);
    const std::vector<Source> sources = {
        makeSource("alice-c", "alice", dir.file("c"), SourceFormat::macosMessagesFolder),
        makeSource("alice-m", "alice", mac, SourceFormat::macosMessagesFolder),
        makeSource(c.phoneOwner + "-phone", c.phoneOwner, backup.folder, SourceFormat::iosDeviceBackup)};
    writeRegistry(dir.file("sources.json"), sources);
    const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                               "--attachments"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                  dir.file("archive"), "--emit-script", dir.file("dry-run.sh")});
    ASSERT_EQ(result.status, 0) << result.err;
    auto databaseOf = [&](const Source& s) {
      return s.format == SourceFormat::iosDeviceBackup ? backup.smsPath : s.path + "/chat.db";
    };
    std::map<std::string, std::set<std::pair<std::string, std::string>>> textsBefore;
    for (const Source& s : sources) textsBefore[s.id] = textsOf(databaseOf(s));
    const std::multiset<std::string> phoneFiles = fileBytesUnder(backup.folder, {mac});

    const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
    std::string removals = "set -euo pipefail\n";
    for (size_t at = script.find("\n# rm -rf -- "); at != std::string::npos; at = script.find("\n# rm -rf -- ", at + 1))
      removals += script.substr(at + 3, script.find('\n', at + 1) - at - 3) + "\n";
    const auto ran = tessaly::test::runChildProcess("/bin/bash", {"-c", removals}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(ran.status, 0) << ran.err << removals;
    std::vector<std::string> left;
    if (FileSystem::exists(dir.file("c/chat.db"))) left.push_back("c");
    if (FileSystem::exists(mac + "/chat.db")) left.push_back("m");
    if (FileSystem::exists(backup.smsPath)) left.push_back("phone");
    EXPECT_EQ(left, c.left) << result.out << removals;
    if (FileSystem::exists(backup.smsPath)) {
      EXPECT_EQ(fileBytesUnder(backup.folder, {mac}), phoneFiles) << removals;
    }
    for (const std::string owner : {"alice", "erin"}) {
      std::set<std::pair<std::string, std::string>> texts = textsOf(dir.file("archive/" + owner + "/vorp.db"));
      for (const Source& s : sources) {
        if (s.owner != owner) continue;
        const auto t = textsOf(databaseOf(s));
        texts.insert(t.begin(), t.end());
      }
      for (const Source& s : sources) {
        if (s.owner != owner) continue;
        for (const auto& text : textsBefore[s.id]) EXPECT_EQ(texts.count(text), 1u) << s.id << " lost " << text.first;
      }
    }
  }
}

// A Messages folder whose chat.db is the phone backup's Messages database
// (a link to it, or a hard link) is one database with the backup: listed
// once, neither vouching for the other, and no rm line takes either folder,
// since the messages would then be left in the archive alone. A copy of the
// database is a copy, and one of the two folders is kept.
TEST(DeletionReportCommand, AMessagesFolderWhoseDatabaseIsThePhoneBackupsIsNeverItsCopy) {
  enum class Chat { link, hardLink, copy };
  struct Case {
    std::string what;
    Chat chat;
    std::vector<std::string> ids;  // the entries listed
    size_t removals;
  };
  const std::vector<Case> cases = {
      {"a link", Chat::link, {"alice-phone"}, 0},
      {"a hard link", Chat::hardLink, {"alice-phone"}, 0},
      {"a copy", Chat::copy, {"alice-mac", "alice-phone"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::TempDir dir;
    fixture::BackupOptions phone;
    phone.messages.messageCount = 30;
    phone.messages.attachmentCount = 0;
    phone.messages.guidPrefix = "A";
    phone.messages.dateUnit = fixture::DateUnit::nanoseconds;
    const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("Phone"), phone);
    const std::string mac = dir.file("Mac");
    const std::string chat = mac + "/chat.db";
    FileSystem::createFolders(mac);
    if (c.chat == Chat::link) std::filesystem::create_symlink(backup.smsPath, chat);
    if (c.chat == Chat::hardLink) std::filesystem::create_hard_link(backup.smsPath, chat);
    if (c.chat == Chat::copy) std::filesystem::copy_file(backup.smsPath, chat);
    const std::vector<Source> sources = {
        makeSource("alice-phone", "alice", backup.folder, SourceFormat::iosDeviceBackup),
        makeSource("alice-mac", "alice", mac, SourceFormat::macosMessagesFolder)};
    writeRegistry(dir.file("sources.json"), sources);
    const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                  dir.file("archive"), "--json", "--emit-script", dir.file("dry-run.sh")});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json json = JsonRead::parse(result.out.substr(0, result.out.find("\n\nDry-run script written to ")));
    std::vector<std::string> ids;
    for (const Json& entry : json["sources"]) ids.push_back(entry["sourceID"]);
    EXPECT_EQ(ids, c.ids) << result.out;
    if (c.ids.size() == 1 && ids == c.ids) {
      const Json& entry = json["sources"][0];
      EXPECT_EQ(entry["verdict"], "NOT_SAFE");
      EXPECT_EQ(entry["reasons"][0], "the same database file is registered twice (ids alice-phone, alice-mac)");
      EXPECT_EQ(entry.value("otherPaths", Json::array()), Json::array({mac}));
    }

    const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
    std::string removals = "set -euo pipefail\n";
    size_t count = 0;
    for (size_t at = script.find("\n# rm -rf -- "); at != std::string::npos; at = script.find("\n# rm -rf -- ", at + 1)) {
      removals += script.substr(at + 3, script.find('\n', at + 1) - at - 3) + "\n";
      ++count;
    }
    EXPECT_EQ(count, c.removals) << removals;
    const std::set<std::pair<std::string, std::string>> texts = textsOf(backup.smsPath);
    ASSERT_EQ(texts.size(), 30u);
    const auto ran = tessaly::test::runChildProcess("/bin/bash", {"-c", removals}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(ran.status, 0) << ran.err << removals;
    // The messages are still in a folder besides the archive.
    std::set<std::pair<std::string, std::string>> left = textsOf(backup.smsPath);
    const auto inMac = textsOf(chat);
    left.insert(inMac.begin(), inMac.end());
    EXPECT_EQ(left, texts) << removals;
  }
}

// A database that repeats a guid (one Messages never wrote, but a damaged or
// hand-made one may) holds a text under each row: the archive keeps one of
// them, and a folder that holds another is never removed for it.
TEST(DeletionReportCommand, ATextUnderARepeatedGuidKeepsItsFolder) {
  tessaly::test::TempDir dir;
  for (const std::string folder : {"c", "m"}) {
    fixture::MessagesDatabase db(dir.file(folder) + "/chat.db", fixture::MessagesSchema::withoutUniqueGuid());
    std::vector<std::pair<std::string, std::string>> rows = {{"G1", "one"}, {"G2", "two"}};
    if (folder == "m") rows.emplace_back("G1", "one, said again");
    int64_t date = 700000000;
    for (const auto& [guid, text] : rows) {
      fixture::MessagesDatabase::Message m;
      m.guid = guid;
      m.text = text;
      m.date = date++;
      db.addMessage(m);
    }
    db.close();
  }
  writeRegistry(dir.file("sources.json"), {makeSource("alice-c", "alice", dir.file("c"), SourceFormat::macosMessagesFolder),
                                           makeSource("alice-m", "alice", dir.file("m"), SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                dir.file("archive"), "--emit-script", dir.file("dry-run.sh")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[NOT SAFE] alice-m\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("      - 1 message here differs from its archived text\n"), std::string::npos)
      << result.out;
  const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
  EXPECT_EQ(script.find("# rm -rf -- '" + dir.file("m") + "'"), std::string::npos) << script;
  const auto duplicates = runQxctl({"duplicates", "--registry", dir.file("sources.json"), "--dest",
                                    dir.file("archive")});
  ASSERT_EQ(duplicates.status, 0) << duplicates.err;
  EXPECT_EQ(duplicates.out.find("Holds exactly the same"), std::string::npos) << duplicates.out;
}

// A text the archive keeps as another version of a message stands for a
// folder's row only when the row is that message: an edit changes the text,
// never the date, the sender or the direction. Another message under the
// same guid keeps its folder, though its text is kept as a version, or is
// the archived text, or is none.
TEST(DeletionReportCommand, AnotherMessageUnderAnArchivedGuidIsNoEditOfIt) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: NULL
    int64_t date;
    const char* handle;
    bool isFromMe;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"the same message", "one", 700000000, "+15550001", false, true},
      {"the same message edited", "one (edited)", 700000000, "+15550001", false, true},
      {"the archived text at another date", "one", 700000999, "+15550001", false, false},
      {"the archived text from another sender", "one", 700000000, "+15550002", false, false},
      {"the archived text the other way", "one", 700000000, "+15550001", true, false},
      {"no text at another date", nullptr, 700000999, "+15550001", false, false},
      {"an empty text from another sender", "", 700000000, "+15550002", false, false},
      {"another date", "another message", 700000999, "+15550001", false, false},
      {"another sender", "another message", 700000000, "+15550002", false, false},
      {"the other direction", "another message", 700000000, "+15550001", true, false},
      {"another date, sender and chat", "another message", 700000999, "+15550002", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::test::TempDir dir;
    for (const std::string folder : {"a", "b"}) {
      const bool other = folder == "b";
      fixture::MessagesDatabase db(dir.file(folder) + "/chat.db");
      // G2 is the same message in both folders: only G1 may differ.
      const int64_t own = db.addHandle("+15550001");
      const int64_t handle = other && std::string(c.handle) != "+15550001" ? db.addHandle(c.handle) : own;
      const int64_t chat = db.addChat(other && std::string(c.name).find("chat") != std::string::npos ? "chat-other"
                                                                                                       : "+15550001");
      fixture::MessagesDatabase::Message first;
      first.guid = "G1";
      first.text = !other ? std::optional<std::string>("one")
                   : c.text ? std::optional<std::string>(c.text)
                            : std::nullopt;
      first.date = other ? c.date : 700000000;
      first.handleRowID = handle;
      first.isFromMe = other && c.isFromMe;
      db.linkChatMessage(chat, db.addMessage(first));
      fixture::MessagesDatabase::Message second;
      second.guid = "G2";
      second.text = "two";
      second.date = 700000100;
      second.handleRowID = own;
      db.linkChatMessage(chat, db.addMessage(second));
      db.close();
    }
    writeRegistry(dir.file("sources.json"),
                  {makeSource("alice-a", "alice", dir.file("a"), SourceFormat::macosMessagesFolder),
                   makeSource("alice-b", "alice", dir.file("b"), SourceFormat::macosMessagesFolder)});
    const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
    ASSERT_EQ(run.status, 0) << run.err;
    // B's other text is kept either way: the archive keeps what it reads.
    const bool otherText = c.text != nullptr && *c.text != '\0' && std::string(c.text) != "one";
    ASSERT_EQ(tessaly::test::queryFile(dir.file("archive") + "/alice/vorp.db",
                                       "SELECT 1 FROM message_version WHERE guid = 'G1' AND kind = 'text';")
                  .size(),
              otherText ? 1u : 0u);
    const auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest",
                                  dir.file("archive"), "--emit-script", dir.file("dry-run.sh")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
    const bool removed = script.find("# rm -rf -- '" + dir.file("b") + "'") != std::string::npos;
    EXPECT_EQ(removed, c.safe) << script;
    if (c.safe) {
      EXPECT_NE(result.out.find("[SAFE TO DELETE] alice-b\n"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(result.out.find("[NOT SAFE] alice-b\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("      - 1 message here differs from its archived text\n"), std::string::npos)
          << result.out;
    }
    // Nor does either folder hold the same as the other.
    const auto duplicates = runQxctl({"duplicates", "--registry", dir.file("sources.json"), "--dest",
                                      dir.file("archive")});
    ASSERT_EQ(duplicates.status, 0) << duplicates.err;
    const bool sameCopy = c.text != nullptr && std::string(c.text) == "one" && c.safe;
    EXPECT_EQ(duplicates.out.find("Holds exactly the same") != std::string::npos, sameCopy) << duplicates.out;
  }
}

// Alice's Messages folder "m" (10 messages, then `sql` run on it) and a copy
// of it "c", both registered; the arguments of the nightly ingest.
std::vector<std::string> aliceFolderAndItsCopy(const tessaly::test::TempDir& dir, const std::string& sql) {
  makeMessagesFolder(dir.file("m"), 10, 0, 1, "A");
  tessaly::test::execFile(dir.file("m") + "/chat.db", sql);
  std::filesystem::copy(dir.file("m"), dir.file("c"), std::filesystem::copy_options::recursive);
  writeRegistry(dir.file("sources.json"),
                {makeSource("alice-m", "alice", dir.file("m"), SourceFormat::macosMessagesFolder),
                 makeSource("alice-c", "alice", dir.file("c"), SourceFormat::macosMessagesFolder)});
  return {"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")};
}

// What a night says as it reads a source whole to bring in what an archive
// made before did not keep.
const std::string kReadWholeOnceForVersions =
    "read whole: the archive now keeps the link previews, edit histories, app data and bodies its sources hold, so "
    "it reads this source whole once to bring them in";

// The deletion report over alice's folder and its copy (aliceFolderAndItsCopy),
// with the dry-run script written beside them.
std::string aliceReport(const tessaly::test::TempDir& dir) {
  const auto r = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                           "--emit-script", dir.file("dry-run.sh")});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Both of alice's folders not safe, with the reason `line` among theirs, and
// neither offered for removal.
void expectBothKeptFor(const tessaly::test::TempDir& dir, const std::string& out, const std::string& line) {
  for (const char* id : {"alice-m", "alice-c"})
    EXPECT_NE(out.find(std::string("[NOT SAFE] ") + id + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      - " + line + "\n"), std::string::npos) << out;
  EXPECT_EQ(FileSystem::readFile(dir.file("dry-run.sh")).find("# rm -rf"), std::string::npos);
}

// An archive made before it kept what a folder holds beyond a message's
// columns brings that in on its next night, reading each source whole once
// and saying so; until then a folder holding link previews is not safe to
// delete, whatever equal copy of it stays, and after it both copies are.
TEST(DeletionReportCommand, AnArchiveMadeBeforeKeepsLinkPreviewsAfterOneNight) {
  tessaly::test::TempDir dir;
  const std::vector<std::string> ingest = aliceFolderAndItsCopy(
      dir, "ALTER TABLE message ADD COLUMN payload_data BLOB; ALTER TABLE message ADD COLUMN "
           "balloon_bundle_id TEXT; UPDATE message SET payload_data = x'62706c697374', "
           "balloon_bundle_id = 'com.apple.messages.URLBalloonProvider' WHERE ROWID IN (2, 3);");
  ASSERT_EQ(runQxctl(ingest).status, 0);
  const std::string vorp = dir.file("archive") + "/alice/vorp.db";
  const std::string previews = "SELECT hex(payload_data) FROM message_version ORDER BY guid;";
  ASSERT_EQ(tessaly::test::queryFile(vorp, previews).size(), 2u);
  // As an earlier build left it.
  tessaly::test::execFile(vorp, "DROP TABLE message_version; DROP TABLE message_version_pending;");
  expectBothKeptFor(dir, aliceReport(dir),
                    "deleting this folder loses 2 link previews, which the vorp does not hold yet \u2014 "
                        "run qxctl ingest --full, which keeps them");
  const std::string& once = kReadWholeOnceForVersions;
  const auto night = runQxctl(ingest);
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_NE(night.out.find(once), std::string::npos) << night.out;
  const auto rows = tessaly::test::queryFile(vorp, previews);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][0], "62706C697374");
  const std::string after = aliceReport(dir);
  EXPECT_NE(after.find("[SAFE TO DELETE] alice-c\n"), std::string::npos) << after;
  const auto next = runQxctl(ingest);
  EXPECT_EQ(next.out.find(once), std::string::npos) << next.out;
}

// An archive made before it kept what a row says of its message beyond its
// text (a group's new name, the message a reply answers) holds none of it:
// a folder holding such rows is not safe to delete, and the reason says
// what brings them in. Its next night reads each source whole once, saying
// so, and keeps them as the source holds them; then a copy is safe.
TEST(DeletionReportCommand, AnArchiveMadeBeforeKeepsAGroupsNameAfterOneNight) {
  tessaly::test::TempDir dir;
  const std::vector<std::string> ingest =
      aliceFolderAndItsCopy(dir, "ALTER TABLE message ADD COLUMN group_title TEXT;"
                                 "ALTER TABLE message ADD COLUMN thread_originator_guid TEXT;"
                                 "UPDATE message SET group_title = 'Mum''s 70th' WHERE ROWID = 3;"
                                 "UPDATE message SET thread_originator_guid = (SELECT guid FROM message WHERE ROWID = 1) "
                                 "WHERE ROWID = 4;");
  ASSERT_EQ(runQxctl(ingest).status, 0);
  const std::string vorp = dir.file("archive") + "/alice/vorp.db";
  const std::string details = "SELECT CAST(bytes AS TEXT) FROM message_version WHERE kind = 'details' ORDER BY bytes;";
  const auto kept = tessaly::test::queryFile(vorp, details);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(*kept[0][0], "group_title:10:Mum's 70th");
  EXPECT_EQ(kept[1][0]->rfind("thread_originator_guid:", 0), 0u) << *kept[1][0];
  // As the build before left it.
  tessaly::test::execFile(vorp, "DELETE FROM message_version WHERE kind = 'details';"
                                "UPDATE archive_info SET value = '4' WHERE key = 'version_kinds';");
  expectBothKeptFor(dir, aliceReport(dir),
                    "2 messages here hold a group's name, the message a reply or tapback is on, a member "
                        "added or removed or a send effect, which the vorp does not hold yet \u2014 run qxctl ingest "
                        "--full, which keeps them");
  const std::string& once = kReadWholeOnceForVersions;
  const auto night = runQxctl(ingest);
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_NE(night.out.find(once), std::string::npos) << night.out;
  EXPECT_EQ(tessaly::test::queryFile(vorp, details), kept);
  const std::string after = aliceReport(dir);
  EXPECT_NE(after.find("[SAFE TO DELETE] alice-c\n"), std::string::npos) << after;
  const auto next = runQxctl(ingest);
  EXPECT_EQ(next.out.find(once), std::string::npos) << next.out;
}

// An archive made before it kept who is in each chat holds no list: a
// folder whose chat names a member who never wrote is not safe to delete.
// Its next night keeps the lists without reading any source whole.
TEST(DeletionReportCommand, AnArchiveMadeBeforeKeepsAChatsMembersAfterOneNight) {
  tessaly::test::TempDir dir;
  const std::vector<std::string> ingest = aliceFolderAndItsCopy(
      dir, "INSERT INTO handle (id, service) VALUES ('+15559990000', 'iMessage');"
           "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, (SELECT MAX(ROWID) FROM handle));");
  ASSERT_EQ(runQxctl(ingest).status, 0);
  const std::string vorp = dir.file("archive") + "/alice/vorp.db";
  const std::string members = "SELECT chat_identifier, CAST(members AS TEXT) FROM chat_member_version;";
  const auto kept = tessaly::test::queryFile(vorp, members);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*kept[0][1], "12:+1555100000012:+15559990000");
  // As an earlier build left it.
  tessaly::test::execFile(vorp, "DROP TABLE chat_member_version; DROP TABLE machine_source_chat_members;");
  expectBothKeptFor(dir, aliceReport(dir),
                    "1 chat here holds the list of its members, which the vorp does not hold yet \u2014 "
                        "run qxctl ingest --full, which keeps it");
  const auto night = runQxctl(ingest);
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_EQ(night.out.find("read whole"), std::string::npos) << night.out;
  EXPECT_EQ(tessaly::test::queryFile(vorp, members), kept);
  const std::string after = aliceReport(dir);
  EXPECT_NE(after.find("[SAFE TO DELETE] alice-c\n"), std::string::npos) << after;
}

// An archive made before it kept a message's chats beyond one (a message in
// two chats, one in Recently Deleted alone) holds neither link: a folder
// holding them is not safe to delete, and the reason says what brings them
// in. Its next night reads each source whole once, keeps the links and
// puts the deleted message in its chat; then a copy is safe.
TEST(DeletionReportCommand, AnArchiveMadeBeforeKeepsAMessagesChatsAfterOneNight) {
  tessaly::test::TempDir dir;
  const std::vector<std::string> ingest = aliceFolderAndItsCopy(
      dir,
      "INSERT INTO chat (guid, chat_identifier, display_name) VALUES ('iMessage;+;chat9', 'chat9', 'Trip');"
      "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date INTEGER,"
      " ptr INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id));"
      "INSERT INTO chat_message_join (chat_id, message_id) SELECT MAX(ROWID), 3 FROM chat;"
      "DELETE FROM chat_message_join WHERE message_id = 4;"
      "INSERT INTO chat_recoverable_message_join SELECT MAX(ROWID), 4, 1, 0 FROM chat;");
  ASSERT_EQ(runQxctl(ingest).status, 0);
  const std::string vorp = dir.file("archive") + "/alice/vorp.db";
  const std::string chats = "SELECT CAST(bytes AS TEXT) FROM message_version WHERE kind = 'chats' ORDER BY bytes;";
  const std::string guid =
      *tessaly::test::queryFile(dir.file("m") + "/chat.db", "SELECT guid FROM message WHERE ROWID = 4;").at(0).at(0);
  const std::string deleted = "SELECT chat_identifier FROM message WHERE guid = '" + guid + "';";
  const auto kept = tessaly::test::queryFile(vorp, chats);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0][0]->find("chat:5:chat9"), kept[0][0]->size() - 12) << *kept[0][0];
  EXPECT_EQ(*kept[1][0], "recoverable_chat:5:chat9");
  EXPECT_EQ(tessaly::test::queryFile(vorp, deleted), (std::vector<tessaly::test::SqlRow>{{"chat9"}}));
  // As the build before left it.
  tessaly::test::execFile(vorp, "DELETE FROM message_version WHERE kind = 'chats';"
                                "UPDATE message SET chat_identifier = NULL, chat_display_name = NULL WHERE guid = '" +
                                    guid +
                                    "';"
                                    "UPDATE archive_info SET value = '5' WHERE key = 'version_kinds';");
  expectBothKeptFor(dir, aliceReport(dir),
                    "2 messages here are in more than one chat, or in their chat only in Recently "
                        "Deleted, which the vorp does not hold yet \u2014 run qxctl ingest --full, which keeps them");
  const auto night = runQxctl(ingest);
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_NE(night.out.find(kReadWholeOnceForVersions), std::string::npos) << night.out;
  EXPECT_EQ(tessaly::test::queryFile(vorp, chats), kept);
  EXPECT_EQ(tessaly::test::queryFile(vorp, deleted), (std::vector<tessaly::test::SqlRow>{{"chat9"}}));
  const std::string after = aliceReport(dir);
  EXPECT_NE(after.find("[SAFE TO DELETE] alice-c\n"), std::string::npos) << after;
}

// An entry of the source list that no command reads (a relative path, or
// an owner whose archive folder is another owner's) is refused on its own:
// the report judges the rest and fails naming it, and the script offers no
// removal of a folder such an entry names, since no one judged it.
TEST(DeletionReportCommand, AnEntryNoCommandReadsIsRefusedAndItsFolderStays) {
  tessaly::test::TempDir dir;
  makeMessagesFolder(dir.file("m"), 5, 0, 1, "A");
  std::filesystem::copy(dir.file("m"), dir.file("c"), std::filesystem::copy_options::recursive);
  makeMessagesFolder(dir.file("x"), 5, 0, 1, "X");
  const std::string relative = "the source \"rel\" has the relative path \"m\"; every path in the source list must be "
                               "absolute (begin with \"/\"), so that it names the same folder wherever a command runs";
  const std::string shared = "the owner \"a_b\" cannot be registered: its archive folder would be the one of the owner "
                             "\"a/b\" (source x)";
  const std::string source = "{\"format\":\"macosMessagesFolder\",\"id\":\"";
  tessaly::test::writeFile(dir.file("sources.json"),
                           "{\"sources\":[" + source + "c\",\"owner\":\"alice\",\"path\":\"" + dir.file("c") + "\"}," +
                               source + "m\",\"owner\":\"alice\",\"path\":\"" + dir.file("m") + "\"}," + source +
                               "rel\",\"owner\":\"alice\",\"path\":\"m\"}," + source + "x\",\"owner\":\"a/b\",\"path\":\"" +
                               dir.file("x") + "\"}," + source + "erin\",\"owner\":\"a_b\",\"path\":\"" + dir.file("m") +
                               "\"}]}");
  const auto ingest = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  EXPECT_EQ(ingest.status, 1);
  EXPECT_NE(ingest.err.find(relative), std::string::npos) << ingest.err;
  EXPECT_NE(ingest.err.find(shared), std::string::npos) << ingest.err;
  EXPECT_FALSE(FileSystem::exists(dir.file("archive/a_b")));

  const auto r = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest", dir.file("archive"),
                           "--emit-script", dir.file("dry-run.sh")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: " + relative + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: " + shared + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[SAFE TO DELETE] c\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[SAFE TO DELETE] m\n"), std::string::npos) << r.out;
  const std::string script = FileSystem::readFile(dir.file("dry-run.sh"));
  EXPECT_EQ(script.find("# rm -rf -- '" + dir.file("m") + "'"), std::string::npos) << script;
  EXPECT_EQ(script.find("# rm -rf -- '" + dir.file("x") + "'"), std::string::npos) << script;
  EXPECT_NE(script.find("# rm -rf -- '" + dir.file("c") + "'"), std::string::npos) << script;
}

// The dry-run script never lands on the archive or the source list, and
// the refusal comes before any report; its own script is replaced quietly,
// another file with a word about it.
TEST_F(Household, TheScriptNeverWritesOverTheArchive) {
  const std::string store = path("archive/bob/vorp.db");
  const std::string storeBytes = FileSystem::readFile(store);
  const std::string registryBytes = FileSystem::readFile(path("sources.json"));
  for (const std::string& target :
       {store, path("archive/STATUS.json"), path("archive/alice/attachments/s.sh"), path("sources.json"),
        path("archive/./bob/../bob/vorp.db")}) {
    const auto r =
        runQxctl({"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script",
                  target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, "") << target;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + target, 0), 0u) << r.err;
  }
  EXPECT_EQ(FileSystem::readFile(store), storeBytes);
  EXPECT_EQ(FileSystem::readFile(path("sources.json")), registryBytes);

  const std::string notes = path("notes.sh");
  tessaly::test::writeFile(notes, "echo mine\n");
  auto r = runQxctl(
      {"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script", notes});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "WARNING: replaced " + notes +
                       ", a file that was already there and that this command had not written (not a dry-run "
                       "script)\n");
  r = runQxctl(
      {"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script", notes});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A copy of a large archive's manifest and another root's attachment
// manifest are known whatever their size, refused, and stay as they were.
TEST_F(Household, TheScriptNeverReplacesALargeManifestOrAnotherRootsAttachmentManifest) {
  tessaly::test::TempDir elsewhere;
  const std::string manifestCopy = elsewhere.file("MANIFEST.json");
  const std::string attachments = elsewhere.file("other-root/bob/attachments/attachments-manifest.json");
  tessaly::test::writeManifestCopy(manifestCopy, size_t{20} * 1024 * 1024);
  tessaly::test::writeAttachmentManifest(attachments);
  for (const std::string& target : {manifestCopy, attachments}) {
    const std::string before = FileSystem::readFile(target);
    const auto r = runQxctl(
        {"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, "") << target;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + target + ": that file is an ", 0), 0u) << r.err;
    EXPECT_EQ(FileSystem::readFile(target), before) << target;
  }
}

// A source list every command reads as one is one to the script too, the
// list in use included.
TEST_F(Household, TheScriptNeverWritesOverASourceListHoweverItIsWritten) {
  tessaly::test::TempDir elsewhere;
  for (const auto& list : test::sourceListsAsWritten(elsewhere.file("mac"))) {
    SCOPED_TRACE(list.what);
    const std::string target = elsewhere.file("lists/sources.json");
    tessaly::test::writeFile(target, list.bytes);
    ASSERT_NO_THROW(SourceRegistry::load(target));
    const auto r = runQxctl(
        {"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: refusing to write " + target +
                         ": that file is a source list (sources.json), which is never replaced; choose another path\n");
    EXPECT_EQ(FileSystem::readFile(target), list.bytes);
  }
}

// Through a bind mount of the archive root the store and STATUS.json are
// still the archive's; a source list that is not the one in use is still a
// source list. Each is refused and stays as it was.
TEST_F(Household, TheScriptNeverWritesOverTheArchiveThroughAMountOrOverASourceList) {
  tessaly::test::TempDir elsewhere;
  const std::string bind = elsewhere.file("bind");
  std::filesystem::create_directories(bind);
  const std::string otherList = elsewhere.file("lists/sources.json");
  tessaly::test::writeFile(otherList, FileSystem::readFile(path("sources.json")));
  const tessaly::test::BindMount mount(path("archive"), bind);
  if (mount.error()) GTEST_SKIP() << *mount.error();
  const std::vector<std::string> kept{path("archive/bob/vorp.db"), path("archive/STATUS.json"), otherList};
  std::vector<std::string> before;
  for (const std::string& file : kept) before.push_back(FileSystem::readFile(file));
  for (const std::string& target : {Path::join(bind, "bob/vorp.db"), Path::join(bind, "STATUS.json"), otherList}) {
    const auto r = runQxctl(
        {"deletion-report", "--registry", path("sources.json"), "--dest", path("archive"), "--emit-script", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, "") << target;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + target, 0), 0u) << r.err;
  }
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(FileSystem::readFile(kept[i]), before[i]) << kept[i];
}

// gaps only looks: an empty vorp.db and a file of another program stay
// byte for byte as they were, and an owner without a vorp.db is not listed.
// Every regular file below a folder, by its path relative to it, with its
// bytes.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (std::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it)
    if (it->is_regular_file())
      out.emplace(std::filesystem::relative(it->path(), folder).string(), FileSystem::readFile(it->path().string()));
  return out;
}

// The archive's drive unplugged while the check reads its objects: its
// folder is then another one (an empty mount point, or a folder put in its
// place). Objects that cannot be read hold no other bytes, and a repair
// writes into the folder the check began with or nowhere.
TEST(DeletionReportCommand, AnArchiveFolderReplacedDuringTheCheckIsNeverWrittenTo) {
  struct Case {
    std::string what;
    bool withObjects;  // the folder in the archive's place holds a copy of it
    DeletionVerdict verdict;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an empty folder", false, DeletionVerdict::unknown,
       "3 attachment objects in the vorp that this folder leans on could not be read now \u2014 if the archive is on "
       "a drive, check that it is connected, then check again"},
      {"a copy of the archive", true, DeletionVerdict::notSafe,
       "3 attachment objects in the vorp that this folder leans on hold other bytes than recorded \u2014 run an "
       "ingest with --attachments --full-verify, which repairs damaged objects from the sources' files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::TempDir dir;
    makeMessagesFolder(dir.file("m"), 30, 3, 2, "A");
    std::filesystem::copy(dir.file("m"), dir.file("c"), std::filesystem::copy_options::recursive);
    const std::string archive = dir.file("archive"), away = dir.file("unplugged");
    writeRegistry(dir.file("sources.json"), {makeSource("alice-c", "alice", dir.file("c"), SourceFormat::macosMessagesFolder),
                                             makeSource("alice-m", "alice", dir.file("m"), SourceFormat::macosMessagesFolder)});
    const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", archive, "--attachments"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Bit rot: each object of its recorded size, with other bytes, which the
    // folders' whole files would repair.
    for (std::filesystem::recursive_directory_iterator it(archive + "/alice/attachments/objects"), end; it != end; ++it)
      if (it->is_regular_file()) tessaly::test::writeFile(it->path().string(), std::string(it->file_size(), 'r'));

    const auto registry = SourceRegistry::load(dir.file("sources.json"));
    const VorpEngine engine = makeEngine(registry, archive, FilterSet{});
    std::mutex reading;
    int reads = 0;
    std::map<std::string, std::string> inItsPlace;
    // Both folders are read (and their counts taken) before the objects are
    // hashed: the second read to end swaps the archive's folder.
    const auto readThenUnplug = [&](const Source& source, const SourceGuidReader::WhileChecked& whileChecked) {
      SourceGuidReader::Contents contents = SourceGuidReader::read(source, whileChecked);
      const std::lock_guard<std::mutex> one(reading);
      if (++reads == 2) {
        std::filesystem::rename(archive, away);
        if (c.withObjects)
          std::filesystem::copy(away, archive, std::filesystem::copy_options::recursive);
        else
          std::filesystem::create_directory(archive);
        inItsPlace = filesUnder(archive + "/alice/attachments");
      }
      return contents;
    };
    const std::map<std::string, std::string> before = filesUnder(archive + "/alice/attachments");
    const DeletionSafetyReport report = DeletionSafetyAnalyzer().analyze(
        *registry, [&](const std::string& owner) { return std::make_shared<VorpStore>(engine.vorpPath(owner), VorpStore::OpenMode::inspect); },
        [&](const std::string& owner) { return engine.attachmentStore(owner); }, std::nullopt, false,
        TimePoint::now(), readThenUnplug);
    ASSERT_EQ(reads, 2);
    ASSERT_EQ(report.sources.size(), 2u);
    for (const SourceDeletionReport& r : report.sources) {
      SCOPED_TRACE(r.sourceID);
      EXPECT_EQ(r.verdict, c.verdict) << testing::PrintToString(r.reasons);
      EXPECT_EQ(r.reasons, Reasons{c.reason});
    }
    // Nothing was written in the folder that took the archive's place, nor
    // in the archive itself.
    EXPECT_TRUE(filesUnder(archive + "/alice/attachments") == inItsPlace);
    EXPECT_FALSE(std::filesystem::exists(archive + "/alice/attachments/damaged"));
    EXPECT_TRUE(filesUnder(away + "/alice/attachments") == before);
  }
}

// The archive's drive not mounted at all: the archive is said to be missing,
// not never ingested.
TEST(DeletionReportCommand, AnArchiveFolderThatIsNotThereIsSaidToBeMissing) {
  tessaly::test::TempDir dir;
  makeMessagesFolder(dir.file("m"), 10, 0, 1, "A");
  writeRegistry(dir.file("sources.json"), {makeSource("alice-m", "alice", dir.file("m"), SourceFormat::macosMessagesFolder),
                                           makeSource("bob-m", "bob", dir.file("m"), SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only alice's folder gone: her sources were read into it before.
  std::filesystem::rename(dir.file("archive/alice"), dir.file("alice-away"));
  auto result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[UNKNOWN] alice-m\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("      - the archive folder " + dir.file("archive/alice") +
                            " is missing \u2014 the drive that holds it may be unplugged, so the vorp of owner 'alice' "
                            "cannot be read\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("nothing has been ingested"), std::string::npos) << result.out;
  // The whole archive gone, as with its drive not mounted.
  std::filesystem::rename(dir.file("archive"), dir.file("archive-away"));
  result = runQxctl({"deletion-report", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const std::string owner : {"alice", "bob"})
    EXPECT_NE(result.out.find("      - the archive folder " + dir.file("archive") +
                              " is missing \u2014 the drive that holds it may be unplugged, so the vorp of owner '" +
                              owner + "' cannot be read\n"),
              std::string::npos)
        << result.out;
  EXPECT_EQ(result.out.find("nothing has been ingested"), std::string::npos) << result.out;
  EXPECT_FALSE(FileSystem::exists(dir.file("archive")));
}

// The run says how many messages hold content the archive does not keep.
// App data and edit histories are kept by the run as the source holds them,
// so its source block counts none as not kept.
TEST(DeletionReportCommand, TheRunKeepsTheAppDataAndEditHistoriesItReads) {
  tessaly::test::TempDir dir;
  makeMessagesFolder(dir.file("m"), 10, 0, 1, "A");
  tessaly::test::execFile(dir.file("m/chat.db"),
                          "ALTER TABLE message ADD COLUMN payload_data BLOB;"
                          "ALTER TABLE message ADD COLUMN message_summary_info BLOB;"
                          "UPDATE message SET text = NULL, attributedBody = NULL, payload_data = x'01' WHERE ROWID = 1;"
                          "UPDATE message SET message_summary_info = x'02' WHERE ROWID IN (2, 3);");
  writeRegistry(dir.file("sources.json"), {makeSource("m", "alice", dir.file("m"), SourceFormat::macosMessagesFolder)});
  const auto run = runQxctl({"ingest", "--registry", dir.file("sources.json"), "--dest", dir.file("archive")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("that the vorp does not keep"), std::string::npos) << run.out;
  const Json status = JsonRead::parse(FileSystem::readFile(dir.file("archive/STATUS.json")));
  EXPECT_FALSE(status["sources"][0].contains("contentNotKept")) << status.dump();
  const auto kept = tessaly::test::queryFile(
      dir.file("archive/alice/vorp.db"),
      "SELECT hex(payload_data), hex(message_summary_info) FROM message_version ORDER BY 1, 2;");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2][0], std::optional<std::string>("01"));
  EXPECT_EQ(kept[0][1], std::optional<std::string>("02"));
}

TEST(AnalysisCommands, GapsOpensStoresOnlyToReadThem) {
  tessaly::test::TempDir tmp;
  tessaly::test::ScopedEnvironment dataHome{"XDG_DATA_HOME", tmp.file("share")};
  const std::string root = tmp.file("archive");
  tessaly::test::writeFile(Path::join(root, "alice/vorp.db"), "");
  writeRegistry(tmp.file("sources.json"), {makeSource("a", "alice", tmp.file("a"), SourceFormat::macosMessagesFolder),
                                           makeSource("b", "bob", tmp.file("b"), SourceFormat::macosMessagesFolder)});
  auto r = runQxctl({"gaps", "--registry", tmp.file("sources.json"), "--dest", root, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json json = JsonRead::parse(r.out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["owner"], "alice");
  EXPECT_EQ(json[0]["totalMessages"], 0);
  EXPECT_EQ(FileSystem::readFile(Path::join(root, "alice/vorp.db")), "");
  EXPECT_FALSE(FileSystem::exists(Path::join(root, "bob")));

  // Another program's database is no archive: the command fails and leaves
  // the file alone.
  const std::string foreign = Path::join(root, "carol/vorp.db");
  tessaly::test::runCommand("mkdir -p '" + Path::join(root, "carol") + "' && sqlite3 '" + foreign +
                            "' 'CREATE TABLE t(x); INSERT INTO t VALUES (1);'");
  const std::string before = FileSystem::readFile(foreign);
  writeRegistry(tmp.file("carol.json"), {makeSource("c", "carol", tmp.file("c"), SourceFormat::macosMessagesFolder)});
  r = runQxctl({"gaps", "--registry", tmp.file("carol.json"), "--dest", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an archive database"), std::string::npos) << r.err;
  EXPECT_EQ(FileSystem::readFile(foreign), before);
  EXPECT_FALSE(FileSystem::exists(foreign + "-wal"));
}

// One owner's unreadable archive hides no other owner's report: every
// readable owner is reported, the unreadable one is named with its reason,
// and the command fails.
TEST(AnalysisCommands, GapsReportsEveryReadableOwnerAndNamesTheUnreadableOne) {
  tessaly::test::TempDir tmp;
  const std::string root = tmp.file("archive");
  {
    VorpStore alice(Path::join(root, "alice/vorp.db"));
    alice.mergeBatch(std::vector<VorpMessage>{tessaly::test::message("g1", "alice", {"a"})});
    VorpStore carol(Path::join(root, "carol/vorp.db"));
  }
  tessaly::test::writeFile(Path::join(root, "bob/vorp.db"), "this is no database, but a note someone left here");
  writeRegistry(tmp.file("sources.json"), {makeSource("a", "alice", tmp.file("a"), SourceFormat::macosMessagesFolder),
                                           makeSource("b", "bob", tmp.file("b"), SourceFormat::macosMessagesFolder),
                                           makeSource("c", "carol", tmp.file("c"), SourceFormat::macosMessagesFolder)});
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"gaps", "--registry", tmp.file("sources.json"), "--dest", root};
    if (json) args.push_back("--json");
    const auto r = runQxctl(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err.rfind("ERROR: could not read the archive of owner 'bob': sqlite: open vorp " +
                              Path::join(root, "bob/vorp.db") + ": ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (json) {
      const Json printed = JsonRead::parse(r.out);
      ASSERT_EQ(printed.size(), 2u);
      EXPECT_EQ(printed[0]["owner"], "alice");
      EXPECT_EQ(printed[0]["totalMessages"], 1);
      EXPECT_EQ(printed[1]["owner"], "carol");
    } else {
      EXPECT_NE(r.out.find("OWNER: alice\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("OWNER: carol\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("OWNER: bob"), std::string::npos) << r.out;
    }
  }
}

TEST(AnalysisCommands, RequiredOptionsComeFirstInTheirOrder) {
  tessaly::test::TempDir tmp;
  for (const std::string command : {"gaps", "deletion-report"}) {
    // Without --dest the registry is never opened, so a missing one is fine.
    const auto r = runQxctl({command, "--registry", tmp.file("missing.json")});
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(r.out, std::string(UsageText::text()) + "\n");
    const auto last = runQxctl({command, "--dest", tmp.path(), "--registry"});
    EXPECT_EQ(last.status, 2) << command;
    const auto failed = runQxctl({command, "--registry", tmp.file("missing.json"), "--dest", tmp.path()});
    EXPECT_EQ(failed.status, 1) << command;
    EXPECT_EQ(failed.err.rfind("ERROR: registry not found: ", 0), 0u) << failed.err;
  }
  // --emit-script as the last word has no value: no script, no sentences.
  writeRegistry(tmp.file("sources.json"), {});
  const auto r =
      runQxctl({"deletion-report", "--registry", tmp.file("sources.json"), "--dest", tmp.path(), "--emit-script"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Dry-run script"), std::string::npos);
  EXPECT_FALSE(FileSystem::exists(Path::join(tmp.path(), "--emit-script")));
}

}  // namespace
}  // namespace tessaly::qxctl
