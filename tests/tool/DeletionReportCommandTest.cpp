// deletion-report and gaps over a household archived by a real run: two
// owners, a Messages folder that a phone backup fully corroborates, a phone
// with messages of its own, folders whose attachment objects went missing
// and sources that the last run read only up to its limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "common/Json.h"
#include "common/Path.h"
#include "ingest/FilterSet.h"
#include "support/MessagesFixture.h"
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
using test::sourceOf;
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
                  {sourceOf("alice_phone", "alice", backupFolder, SourceFormat::iosDeviceBackup),
                   sourceOf("bob_mac", "bob", d + "/bob-mac", SourceFormat::macosMessagesFolder),
                   sourceOf("alice_mac", "alice", d + "/alice-mac", SourceFormat::macosMessagesFolder),
                   sourceOf("bob_big_a", "bob", d + "/bob-big", SourceFormat::macosMessagesFolder),
                   sourceOf("bob_big_b", "bob", d + "/bob-big-copy", SourceFormat::macosMessagesFolder),
                   sourceOf("bob_mac_copy", "bob", d + "/bob-mac-copy", SourceFormat::macosMessagesFolder)});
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

const std::string kLimitReason =
    "the last run read this source with a limit of 150 messages and stopped there, so the rest of it was never "
    "compared \u2014 run a full ingest";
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
      {"bob_big_a", DeletionVerdict::unknown, {kLimitReason}},
      {"bob_big_b", DeletionVerdict::unknown, {kLimitReason}},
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
  EXPECT_EQ(report.sources[2].messagesInSource, 150);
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

// gaps only looks: an empty vorp.db and a file of another program stay
// byte for byte as they were, and an owner without a vorp.db is not listed.
TEST(AnalysisCommands, GapsOpensStoresOnlyToReadThem) {
  tessaly::test::TempDir tmp;
  const std::string root = tmp.file("archive");
  tessaly::test::writeFile(Path::join(root, "alice/vorp.db"), "");
  writeRegistry(tmp.file("sources.json"), {sourceOf("a", "alice", tmp.file("a"), SourceFormat::macosMessagesFolder),
                                           sourceOf("b", "bob", tmp.file("b"), SourceFormat::macosMessagesFolder)});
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
  writeRegistry(tmp.file("carol.json"), {sourceOf("c", "carol", tmp.file("c"), SourceFormat::macosMessagesFolder)});
  r = runQxctl({"gaps", "--registry", tmp.file("carol.json"), "--dest", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an archive database"), std::string::npos) << r.err;
  EXPECT_EQ(FileSystem::readFile(foreign), before);
  EXPECT_FALSE(FileSystem::exists(foreign + "-wal"));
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
