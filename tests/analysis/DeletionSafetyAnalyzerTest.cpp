// Deletion verdicts: the rules, their order and wording, and the cases in
// which the archive cannot vouch for a source and so it is never safe. The
// evidence is what each source holds now (given here by a stand-in reader),
// never what the last run happened to read.
#include "analysis/DeletionSafetyAnalyzer.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/ReportFormatter.h"
#include "analysis/VorpStatsReader.h"
#include "common/Digest.h"
#include "common/Path.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"
#include "settings/MachineIdentity.h"
#include "run/VorpEngine.h"
#include "support/MessagesFixture.h"
#include "support/StoreFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::attachment;
using test::message;
using Reasons = std::vector<std::string>;

const std::string kNoReadableMessages =
    "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is worth";
const std::string kZero = "zero messages were read from this source \u2014 nothing to compare";

Source source(std::string id, std::string owner, SourceFormat format = SourceFormat::macosMessagesFolder,
              std::string path = "/nowhere") {
  Source s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.format = format;
  s.path = std::move(path);
  return s;
}

SourceCoverage entry(std::string id, std::string owner, int64_t messages, int64_t attachments = 0) {
  SourceCoverage e;
  e.sourceID = std::move(id);
  e.owner = std::move(owner);
  e.format = "macosMessagesFolder";
  e.messagesIngested = messages;
  e.attachmentsSeen = attachments;
  e.reachable = true;
  return e;
}

// One owner folder per owner under a temporary root, each with a store and an
// attachment object store; what each source holds now is set by the test.
class DeletionSafety : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::map<std::string, std::shared_ptr<VorpStore>> stores;
  std::vector<Source> registered;
  std::optional<CoverageReport> lastRun = CoverageReport{};
  std::set<std::string> failingOwners;
  std::map<std::string, SourceGuidReader::Contents> held;  // by source id
  std::map<std::string, std::string> unreadable;           // source id to the read's error
  int opens = 0;
  int reads = 0;
  std::mutex reading;
  SameFolderSources::Examine examine = SameFolderSources::statFile;
  // The accounts' home folders, when a test sets them; otherwise this
  // computer's.
  std::optional<std::vector<std::string>> homes;

  std::shared_ptr<VorpStore> store(const std::string& owner) {
    auto& s = stores[owner];
    if (!s) s = std::make_shared<VorpStore>(Path::join(tmp.path(), owner + "/vorp.db"));
    return s;
  }
  AttachmentStore objects(const std::string& owner) const {
    return AttachmentStore(Path::join(tmp.path(), owner + "/attachments"));
  }
  // An attachment's five bytes, and their hash: the name of its object.
  static std::string bytesOf(const std::string& guid) { return std::string(5 - guid.size(), '_') + guid; }
  static std::string hashOf(const std::string& guid) { return Digest::hex(Digest::Algorithm::md5, bytesOf(guid)); }
  // An attachment row of the source whose bytes are (or are not) stored. A
  // recorded hash with its object present is in the manifest too, with the
  // object's size, stored well before the analysis.
  void addAttachment(const std::string& owner, const std::string& guid, std::vector<std::string> seenIn,
                     bool hashRecorded, bool objectPresent) {
    store(owner)->mergeBatch(std::vector<VorpAttachment>{attachment(guid, owner, std::move(seenIn))});
    const std::string hash = hashOf(guid);
    if (hashRecorded) store(owner)->setAttachmentHash(guid, hash);
    if (objectPresent) test::writeFile(objects(owner).objectPath(hash), bytesOf(guid));
    if (hashRecorded && objectPresent) enterInManifest(owner, guid, 5);
  }
  void enterInManifest(const std::string& owner, const std::string& guid, int64_t size,
                       TimePoint storedAt = TimePoint::fromSeconds(5e8)) {
    AttachmentStore::Manifest manifest = objects(owner).loadManifest();
    manifest.entries[hashOf(guid)] =
        AttachmentStore::Entry{hashOf(guid), size, std::nullopt, std::nullopt, owner, {guid}, storedAt};
    objects(owner).saveManifest(manifest);
  }
  void addMessages(const std::string& owner, const std::string& prefix, int count, std::vector<std::string> seenIn) {
    std::vector<VorpMessage> batch;
    for (int i = 0; i < count; ++i) batch.push_back(message(prefix + std::to_string(i), owner, seenIn));
    store(owner)->mergeBatch(batch);
  }
  // The source holds these messages (and attachments) now.
  void holds(const std::string& id, const std::string& prefix, int count, std::vector<std::string> attachments = {}) {
    for (int i = 0; i < count; ++i) held[id].messageGUIDs.push_back(prefix + std::to_string(i));
    for (std::string& a : attachments) {
      SourceGuidReader::Attachment attachment;
      attachment.guid = std::move(a);
      held[id].attachments.push_back(std::move(attachment));
    }
  }

  DeletionSafetyReport analyze(bool measure = false) {
    SourceRegistry registry(tmp.file("sources.json"), registered);
    return DeletionSafetyAnalyzer().analyze(
        registry,
        [&](const std::string& owner) -> std::shared_ptr<VorpStore> {
          ++opens;
          if (failingOwners.count(owner) != 0) throw std::runtime_error("cannot open");
          auto found = stores.find(owner);
          return found == stores.end() ? nullptr : found->second;
        },
        [&](const std::string& owner) { return objects(owner); }, lastRun, measure, TimePoint::fromSeconds(1e9),
        [&](const Source& source, const SourceGuidReader::WhileChecked& whileChecked) {
          // Two sources are read at once.
          SourceGuidReader::Contents now;
          {
            const std::lock_guard<std::mutex> one(reading);
            ++reads;
            if (unreadable.count(source.id) != 0) throw VorpError::sourceUnreachable(unreadable[source.id]);
            now = held[source.id];
          }
          whileChecked(now);
          return now;
        },
        examine, {}, homes ? MessagesFoldersInUse(*homes) : MessagesFoldersInUse::ofThisComputer());
  }
  const SourceDeletionReport& find(const DeletionSafetyReport& r, const std::string& id) {
    for (const auto& s : r.sources)
      if (s.sourceID == id) return s;
    throw std::runtime_error("no report for " + id);
  }
};

TEST_F(DeletionSafety, NoSourcesGiveOnlyTheNeverDeletesWarning) {
  for (const bool withReport : {false, true}) {
    if (!withReport) lastRun.reset();
    const auto r = analyze();
    EXPECT_TRUE(r.sources.empty());
    EXPECT_EQ(r.globalWarnings, Reasons{DeletionSafetyAnalyzer::neverDeletesWarning});
    EXPECT_EQ(r.generatedAt, TimePoint::fromSeconds(1e9));
  }
}

// The sources themselves are the evidence: no run report is needed to
// judge them, and a missing archive still says so.
TEST_F(DeletionSafety, WithoutAReportSourcesAreJudgedFromWhatTheyHoldNow) {
  lastRun.reset();
  addMessages("alice", "m", 3, {"a", "x"});
  holds("a", "m", 3);
  holds("x", "m", 3);
  // A folder that holds nothing but what the archive stands for.
  std::filesystem::create_directories(tmp.file("a"));
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.file("a")), source("b", "bob"),
                source("x", "alice")};
  const auto r = analyze(true);
  const auto& a = find(r, "a");
  EXPECT_EQ(a.verdict, DeletionVerdict::safeToDelete);
  EXPECT_EQ(a.reasons, Reasons{"all 3 messages and 0 attachments are corroborated elsewhere or verified in the vorp"});
  EXPECT_EQ(a.messagesInSource, 3);
  EXPECT_EQ(a.messagesInVorp, 3);
  EXPECT_TRUE(a.approximateBytes.has_value());
  const auto& b = find(r, "b");
  EXPECT_EQ(b.verdict, DeletionVerdict::unknown);
  EXPECT_EQ(b.reasons, Reasons{"no vorp exists for owner 'bob' \u2014 nothing has been ingested"});
  EXPECT_FALSE(b.approximateBytes.has_value());
  EXPECT_EQ(reads, 2);  // a source without an archive is not read
}

// An owner whose folder is not there though its sources were read into it
// before: the folder is missing, not never ingested.
TEST_F(DeletionSafety, AnOwnersFolderThatWasReadIntoAndIsNotThereIsMissing) {
  Source bob = source("b", "bob");
  bob.lastIngestedAt = TimePoint::fromSeconds(9e8);
  registered = {bob, source("c", "carol")};
  const auto r = analyze();
  EXPECT_EQ(find(r, "b").verdict, DeletionVerdict::unknown);
  EXPECT_EQ(find(r, "b").reasons,
            Reasons{"the archive folder " + tmp.file("bob") +
                    " is missing \u2014 the drive that holds it may be unplugged, so the vorp of owner 'bob' cannot be "
                    "read"});
  EXPECT_EQ(find(r, "c").reasons, Reasons{"no vorp exists for owner 'carol' \u2014 nothing has been ingested"});
}

// An archive whose table holds one guid twice (no table this program
// writes, but a damaged or foreign one) must not let the second row stand in
// for a message the source holds and the archive lacks.
TEST_F(DeletionSafety, AGuidTheArchiveHoldsTwiceCountsOnce) {
  addMessages("alice", "m", 1, {"a", "x"});
  holds("a", "m", 1);
  holds("a", "new", 1);  // arrived after the last run: in no archive
  holds("x", "m", 1);
  std::filesystem::create_directories(tmp.file("a"));
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.file("a")), source("x", "alice")};
  ASSERT_EQ(sqlite3_exec(store("alice")->db(),
                         "BEGIN; CREATE TABLE twice AS SELECT * FROM message; "
                         "INSERT INTO twice SELECT * FROM message; DROP TABLE message; "
                         "CREATE TABLE message AS SELECT * FROM twice; DROP TABLE twice; COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const DeletionSafetyReport r = analyze();
  const auto& a = find(r, "a");
  EXPECT_EQ(a.verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(a.messagesInSource, 2);
  EXPECT_EQ(a.messagesInVorp, 1);
  EXPECT_NE(std::find(a.reasons.begin(), a.reasons.end(), "1 of 2 messages are NOT present in the vorp"),
            a.reasons.end())
      << testing::PrintToString(a.reasons);
}

// A copy of an archived object inside a folder is held by the archive too;
// the archive's own object, reached through a link into the folder (its
// objects moved to a larger disk that is that folder), is not: removing the
// folder removes it.
TEST_F(DeletionSafety, TheArchivesOwnObjectsInsideAFolderAreNoCopyOfThem) {
  addMessages("alice", "m", 2, {"a", "x"});
  holds("a", "m", 2);
  holds("x", "m", 2);
  addAttachment("alice", "att", {"x"}, true, true);
  const std::string folder = tmp.file("a");
  std::filesystem::create_directories(folder);
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, folder), source("x", "alice")};
  const std::string objectsDir = objects("alice").objectsDir();
  const std::string object = objects("alice").objectPath(hashOf("att"));

  test::writeFile(folder + "/copy.bin", bytesOf("att"));
  EXPECT_EQ(find(analyze(), "a").verdict, DeletionVerdict::safeToDelete);
  std::filesystem::remove(folder + "/copy.bin");

  std::filesystem::rename(objectsDir, folder + "/.objects");
  std::filesystem::create_directory_symlink(folder + "/.objects", objectsDir);
  ASSERT_TRUE(std::filesystem::exists(object));
  const DeletionSafetyReport r = analyze();
  const SourceDeletionReport& a = find(r, "a");
  EXPECT_EQ(a.verdict, DeletionVerdict::notSafe);
  EXPECT_NE(std::find(a.reasons.begin(), a.reasons.end(),
                      "the folder holds 1 other file (5 bytes) besides its Messages database and the message "
                      "attachments the vorp holds \u2014 files that deleting it destroys"),
            a.reasons.end())
      << testing::PrintToString(a.reasons);
}

// A last run that could not sync the archive to the disk leaves what the
// archive answers now possibly in memory only: no folder is safe to delete
// until a run has synced it.
TEST_F(DeletionSafety, AnArchiveTheLastRunCouldNotSyncVouchesForNothingYet) {
  addMessages("alice", "m", 2, {"a", "x"});
  holds("a", "m", 2);
  holds("x", "m", 2);
  std::filesystem::create_directories(tmp.file("a"));
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.file("a")), source("x", "alice")};
  for (const bool notSynced : {false, true}) {
    SCOPED_TRACE(notSynced);
    lastRun->archiveNotSynced = notSynced;
    const DeletionSafetyReport r = analyze();
    const SourceDeletionReport& a = find(r, "a");
    if (!notSynced) {
      EXPECT_EQ(a.verdict, DeletionVerdict::safeToDelete);
      continue;
    }
    EXPECT_EQ(a.verdict, DeletionVerdict::unknown);
    EXPECT_EQ(a.reasons, Reasons{"the last run could not sync the archive to the disk, so what it stored may not be "
                                 "on the disk \u2014 run an ingest again, which syncs it, before deleting anything"});
  }
}

// Each source's walk of the archive opens a connection of its own; where
// none opens (the file was moved after the store was opened), the walks take
// turns on the store's own and the verdicts are the same.
TEST_F(DeletionSafety, AnArchiveThatCannotBeOpenedAgainIsWalkedOnTheStoresOwnConnection) {
  addMessages("alice", "m", 3, {"a", "x"});
  addMessages("alice", "o", 2, {"a"});
  holds("a", "m", 3);
  holds("a", "o", 2);
  holds("x", "m", 3);
  std::filesystem::create_directories(tmp.file("a"));
  std::filesystem::create_directories(tmp.file("x"));
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.file("a")),
                source("x", "alice", SourceFormat::macosMessagesFolder, tmp.file("x"))};
  const DeletionSafetyReport before = analyze();
  ASSERT_EQ(find(before, "x").verdict, DeletionVerdict::safeToDelete);
  ASSERT_EQ(find(before, "a").verdict, DeletionVerdict::notSafe);

  std::filesystem::rename(tmp.file("alice/vorp.db"), tmp.file("alice/moved.db"));
  const DeletionSafetyReport after = analyze();
  ASSERT_EQ(after.sources.size(), before.sources.size());
  for (size_t at = 0; at < before.sources.size(); ++at) {
    EXPECT_EQ(after.sources[at].verdict, before.sources[at].verdict) << before.sources[at].sourceID;
    EXPECT_EQ(after.sources[at].reasons, before.sources[at].reasons) << before.sources[at].sourceID;
  }
}

TEST_F(DeletionSafety, AStoreThatFailsToOpenLeavesOnlyItsOwnersSourcesUnknown) {
  addMessages("alice", "m", 2, {"a", "x"});
  addMessages("bob", "n", 2, {"b"});
  failingOwners = {"bob"};
  registered = {source("a", "alice"), source("b", "bob", SourceFormat::liveChatDB, tmp.path()),
                source("b2", "bob"), source("x", "alice")};
  holds("a", "m", 2);
  holds("x", "m", 2);
  holds("b", "n", 2);
  const auto r = analyze(true);
  EXPECT_EQ(opens, 2);  // once per owner
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::safeToDelete);
  for (const std::string id : {"b", "b2"}) {
    const auto& b = find(r, id);
    EXPECT_EQ(b.verdict, DeletionVerdict::unknown);
    EXPECT_EQ(b.messagesInVorp, 0);
    EXPECT_FALSE(b.approximateBytes);
  }
}

// What leaves nothing to compare: a source that cannot be read now, and the
// formats that hold no messages (whose last-run error, if any, comes first).
TEST_F(DeletionSafety, UnknownWhenNothingCanBeCompared) {
  addMessages("alice", "m", 5, {"s"});
  struct Case {
    SourceFormat format;
    std::optional<std::string> readError;
    std::optional<std::string> lastRunError;
    Reasons reasons;
  };
  const std::string malformed = "sqlite: database disk image is malformed";
  const std::vector<Case> cases = {
      {SourceFormat::macosMessagesFolder, "/x/chat.db", std::nullopt,
       {"this source could not be read in full now, so its contents are unknown: source unreachable: /x/chat.db"}},
      {SourceFormat::liveChatDB, "/x/chat.db", malformed,
       {"this source could not be read in full now, so its contents are unknown: source unreachable: /x/chat.db"}},
      {SourceFormat::htmlExport, std::nullopt, malformed, {malformed, kNoReadableMessages}},
      {SourceFormat::htmlExport, std::nullopt, std::nullopt, {kNoReadableMessages}},
  };
  for (const Case& c : cases) {
    registered = {source("s", "alice", c.format)};
    unreadable.clear();
    if (c.readError) unreadable["s"] = *c.readError;
    lastRun->sources.clear();
    if (c.lastRunError) {
      lastRun->sources.push_back(entry("s", "alice", 5));
      lastRun->sources.back().error = c.lastRunError;
    }
    const auto r = analyze();
    EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::unknown);
    EXPECT_EQ(r.sources[0].reasons, c.reasons);
    EXPECT_EQ(r.sources[0].messagesInSource, 0);
    EXPECT_EQ(r.sources[0].messagesUniqueToSource, 5);  // evidence is still gathered
  }
}

TEST_F(DeletionSafety, ZeroMessagesReadIsUnknownUnlessSomethingIsUnique) {
  addMessages("alice", "m", 4, {"a", "b"});
  registered = {source("a", "alice")};
  lastRun->sources = {entry("a", "alice", 4)};  // what the last run read does not count
  auto r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::unknown);
  EXPECT_EQ(r.sources[0].reasons, Reasons{kZero});

  addMessages("alice", "u", 2, {"a"});
  r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  // The source holds none of them now: the archive alone does.
  EXPECT_EQ(r.sources[0].reasons,
            (Reasons{kZero, "2 messages archived from this source alone are no longer in it, so the vorp holds their "
                            "only copy"}));
  EXPECT_EQ(r.sources[0].messagesUniqueToSource, 0);
}

// "Only in this source" counts the rows the source holds now: a guid it
// lists twice counts twice, as its rows do, and what it no longer holds is
// said apart, so that the count never exceeds the rows read.
TEST_F(DeletionSafety, TheUniqueCountSaysWhatTheSourceHoldsNow) {
  addMessages("alice", "m", 5, {"a"});
  registered = {source("a", "alice")};
  holds("a", "m", 3);
  held["a"].messageGUIDs.push_back("m0");
  const auto r = analyze();
  EXPECT_EQ(r.sources[0].messagesInSource, 4);
  EXPECT_EQ(r.sources[0].messagesUniqueToSource, 4);
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].reasons,
            (Reasons{"4 messages exist ONLY in this source \u2014 deleting it destroys them",
                     "2 messages archived from this source alone are no longer in it, so the vorp holds their only "
                     "copy"}));
}

// Two computers of one owner may each read a source under one id. What the
// archive holds under that id alone and this copy no longer holds may then
// have come from the other computer's source: it is not this folder's to
// lose, and nothing is said of it. This computer is known by its identity
// beside the source list; where it has none, by records of two computers.
TEST_F(DeletionSafety, MessagesOfAnIdAnotherComputerReadAreNotSaidToBeOnlyInTheVorp) {
  const std::string alone =
      "2 messages archived from this source alone are no longer in it, so the vorp holds their only copy";
  const std::string elsewhere;
  struct Case {
    const char* name;
    std::optional<std::string> thisComputer;
    std::vector<std::string> recordedBy;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"no record", "desk", {}, alone},
      {"this computer's record alone", "desk", {"desk"}, alone},
      {"another computer's record", "desk", {"laptop"}, elsewhere},
      {"both computers' records", "desk", {"desk", "laptop"}, elsewhere},
      {"one record, this computer unknown", std::nullopt, {"laptop"}, alone},
      {"two computers' records, this computer unknown", std::nullopt, {"desk", "laptop"}, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stores.clear();
    held.clear();
    addMessages("alice", "m", 5, {"a"});
    registered = {source("a", "alice")};
    holds("a", "m", 3);
    store("alice")->exec("DELETE FROM machine_source_progress;");
    for (const std::string& machine : c.recordedBy)
      store("alice")->recordSourceProgress(machine, {{"a", 700, 30, "m2", "{}"}}, TimePoint{1700000000});
    const std::string identity = MachineIdentity::path(tmp.path());
    std::filesystem::remove(identity);
    if (c.thisComputer)
      ConfigFile::save(MachineIdentity::Record{*c.thisComputer, TimePoint{1700000000}}, identity, false);
    const auto r = analyze();
    EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
    Reasons said{"3 messages exist ONLY in this source \u2014 deleting it destroys them"};
    if (!c.said.empty()) said.push_back(c.said);
    EXPECT_EQ(r.sources[0].reasons, said);
  }
}

// A household folder: every message of A's Messages folder is in the
// phone's backup too, and B's computer archives its own folder under the
// same id night after night. A's folder stays safe: B's messages are not
// its to lose.
TEST_F(DeletionSafety, AFolderAllHeldElsewhereStaysSafeAfterAnotherComputersNights) {
  addMessages("alice", "m", 5, {"mac", "phone"});
  registered = {source("mac", "alice"), source("phone", "alice")};
  holds("mac", "m", 5);
  holds("phone", "m", 5);
  ConfigFile::save(MachineIdentity::Record{"desk", TimePoint{1700000000}}, MachineIdentity::path(tmp.path()), false);
  store("alice")->recordSourceProgress("desk", {{"mac", 700, 30, "m4", "{}"}}, TimePoint{1700000000});
  EXPECT_EQ(analyze().sources[0].verdict, DeletionVerdict::safeToDelete);
  for (int night = 0; night < 3; ++night) {
    addMessages("alice", "b" + std::to_string(night) + "-", 20, {"mac"});
    store("alice")->recordSourceProgress("laptop", {{"mac", 800 + night, 40, "b", "{}"}}, TimePoint{1700000100});
    const auto r = analyze();
    const auto& mac = find(r, "mac");
    EXPECT_EQ(mac.verdict, DeletionVerdict::safeToDelete) << night;
    EXPECT_EQ(mac.reasons, Reasons{"all 5 messages and 0 attachments are corroborated elsewhere or verified in the vorp"});
    EXPECT_EQ(mac.messagesInSource, 5);
    EXPECT_EQ(mac.messagesUniqueToSource, 0);
  }
}

TEST_F(DeletionSafety, MissingMessagesAndAttachmentCountsNameTheirFigures) {
  addMessages("alice", "m", 100, {"a", "b"});
  addAttachment("alice", "t1", {"a"}, true, true);
  addAttachment("alice", "t2", {"a"}, true, true);
  addAttachment("alice", "t3", {"a"}, true, false);
  addAttachment("alice", "t4", {"a", "b"}, false, false);
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 120, {"t1", "t2", "t3", "t4", "t5"});
  holds("b", "m", 100);
  const auto r = analyze();
  const auto& a = find(r, "a");
  EXPECT_EQ(a.messagesInSource, 120);
  EXPECT_EQ(a.attachmentsInSource, 5);
  EXPECT_EQ(a.verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(a.attachmentsInVorp, 4);
  EXPECT_EQ(a.attachmentsUniqueToSource, 3);
  EXPECT_EQ(a.attachmentsHashVerified, 2);
  EXPECT_EQ(a.reasons,
            (Reasons{"20 of 120 messages are NOT present in the vorp",
                     "1 attachments exist only here and their bytes are NOT hash-verified in the vorp",
                     "only 2 of 5 attachments are hash-verified in the vorp's object store \u2014 run an ingest "
                     "with --attachments"}));
}

TEST_F(DeletionSafety, ASafeSourceHasExactlyTheCorroboratedReason) {
  addMessages("alice", "m", 7, {"a", "b"});
  addAttachment("alice", "t1", {"a", "b"}, true, true);
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 7, {"t1"});
  holds("b", "m", 7);
  const auto r = analyze();
  EXPECT_EQ(r.safeCount(), 2);
  EXPECT_EQ(find(r, "a").reasons,
            Reasons{"all 7 messages and 1 attachments are corroborated elsewhere or verified in the vorp"});
  EXPECT_EQ(find(r, "b").verdict, DeletionVerdict::safeToDelete);
}

// An object of its recorded size whose bytes rotted is no copy: the folders
// that lean on it are not safe, and say why.
TEST_F(DeletionSafety, AnObjectIsHashedBeforeAFolderIsCalledSafe) {
  addMessages("alice", "m", 7, {"a", "b"});
  addAttachment("alice", "t1", {"a", "b"}, true, true);
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 7, {"t1"});
  holds("b", "m", 7);
  test::writeFile(objects("alice").objectPath(hashOf("t1")), "rot__");
  const auto r = analyze();
  EXPECT_EQ(r.safeCount(), 0);
  EXPECT_EQ(find(r, "a").attachmentsHashVerified, 0);
  EXPECT_EQ(find(r, "a").reasons,
            Reasons{"1 attachment object in the vorp that this folder leans on holds other bytes than recorded \u2014 "
                    "run an ingest with --attachments --full-verify, which repairs damaged objects from the sources' "
                    "files"});
}

TEST_F(DeletionSafety, AHashOnlyInTheManifestCountsButAnUnrecordedHashNever) {
  addAttachment("alice", "t1", {"a", "b"}, false, true);  // object there, hash nowhere
  addAttachment("alice", "t2", {"a", "b"}, false, false);
  addMessages("alice", "m", 1, {"a", "b"});
  AttachmentStore::Manifest manifest;
  const std::string hash = hashOf("t2");
  manifest.entries[hash] = AttachmentStore::Entry{hash, 5, std::nullopt, std::nullopt, "alice", {"t2"}, {}};
  objects("alice").saveManifest(manifest);
  test::writeFile(objects("alice").objectPath(hash), bytesOf("t2"));
  registered = {source("a", "alice")};
  holds("a", "m", 1, {"t1", "t2"});
  const auto r = analyze();
  EXPECT_EQ(r.sources[0].attachmentsHashVerified, 1);
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
}

// Containment is by whole list element: "_" is no wildcard and case counts.
TEST_F(DeletionSafety, ASourceIsNotCreditedWithRowsOfALookAlikeId) {
  addMessages("alice", "x", 10, {"iosX1"});
  addMessages("alice", "y", 3, {"IOS_1", "b"});
  addAttachment("alice", "t1", {"iosX1"}, true, true);
  addMessages("alice", "m", 4, {"ios_1", "b"});
  registered = {source("ios_1", "alice", SourceFormat::macosMessagesFolder), source("b", "alice")};
  holds("ios_1", "m", 4);
  holds("b", "m", 4);
  const auto r = analyze();
  const auto& s = find(r, "ios_1");
  EXPECT_EQ(s.messagesInVorp, 4);
  EXPECT_EQ(s.messagesUniqueToSource, 0);
  EXPECT_EQ(s.attachmentsInVorp, 0);
  EXPECT_EQ(s.verdict, DeletionVerdict::safeToDelete);
}

// A source holding many of the archive's messages is compared in one walk
// of the archive, which also yields the store's unique count: it must be
// the store's own, look-alike ids and all. "In vorp" is what the comparison
// found of the source's messages.
TEST_F(DeletionSafety, AWalkCountsPresenceAsTheStoreDoes) {
  addMessages("alice", "x", 3, {"iosX1"});
  addMessages("alice", "y", 3, {"IOS_1", "b"});
  addMessages("alice", "m", 6, {"ios_1", "b"});
  addMessages("alice", "u", 2, {"ios_1"});
  store("alice")->exec("UPDATE message SET seen_in = 'b,ios_1,' WHERE guid = 'm0';");
  registered = {source("ios_1", "alice"), source("b", "alice"), source("iosX1", "alice")};
  for (const std::string prefix : {"x", "y", "m", "u"}) holds("ios_1", prefix, prefix == "u" ? 2 : prefix == "m" ? 6 : 3);
  holds("b", "y", 3);
  holds("b", "m", 6);
  holds("iosX1", "x", 3);
  const auto r = analyze();
  const VorpStore::SourcePresence expected = store("alice")->presence("ios_1");
  EXPECT_EQ(find(r, "ios_1").messagesInVorp, 14);
  EXPECT_EQ(find(r, "ios_1").messagesUniqueToSource, expected.uniqueToSource);
  EXPECT_EQ(expected.present, 8);
  EXPECT_EQ(expected.uniqueToSource, 2);
}

// "In vorp" and the rows found missing come from one comparison, so they
// add up to what the source holds, whatever else names the source.
TEST_F(DeletionSafety, InVorpAndTheMissingRowsComeFromOneComparison) {
  addMessages("alice", "m", 200, {"a", "b"});
  addMessages("alice", "earlier", 400, {"a", "b"});  // named by the source, no longer held by it
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 600);
  holds("b", "m", 200);
  const auto r = analyze();
  const auto& a = find(r, "a");
  EXPECT_EQ(a.messagesInSource, 600);
  EXPECT_EQ(a.messagesInVorp, 200);
  EXPECT_EQ(a.verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(a.reasons, Reasons{"400 of 600 messages are NOT present in the vorp"});
  EXPECT_NE(ReportFormatter::deletionText(r).find("messages    : 600 in source, 200 in vorp, 0 unique to it\n"),
            std::string::npos)
      << ReportFormatter::deletionText(r);
}

// One folder registered under two ids, or reached by a second path through
// a symbolic link, is one source: its ids never corroborate each other, and
// it is listed once, saying so.
TEST_F(DeletionSafety, OneFolderRegisteredTwiceIsOneSourceNeverItsOwnCopy) {
  const std::string folder = tmp.file("Library/Messages");
  test::writeFile(Path::join(folder, "chat.db"), "a database");
  const std::string link = tmp.file("messages-link");
  std::filesystem::create_symlink(folder, link);
  const std::string twice = "the same folder is registered twice (ids a, b)";
  const std::string onlyHere = "250 messages exist ONLY in this source \u2014 deleting it destroys them";
  for (const std::string& second : {folder, link}) {
    SCOPED_TRACE(second);
    stores.clear();
    std::filesystem::remove_all(tmp.file("alice"));
    addMessages("alice", "m", 250, {"a", "b"});
    // (Not read as the live database: the folder in use is never offered.)
    registered = {source("a", "alice", SourceFormat::macosMessagesFolder, folder),
                  source("b", "alice", SourceFormat::macosMessagesFolder, second)};
    holds("a", "m", 250);
    holds("b", "m", 250);
    auto r = analyze();
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].sourceID, "a");
    EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
    EXPECT_EQ(r.sources[0].messagesUniqueToSource, 250);
    EXPECT_EQ(r.sources[0].reasons, (Reasons{twice, onlyHere}));
    EXPECT_EQ(r.sources[0].sameFolderIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.safeCount(), 0);
    std::string script = ReportFormatter::deletionDryRunScript(r);
    EXPECT_EQ(script.find("# rm -rf"), std::string::npos) << script;
    EXPECT_EQ(script.find("# --- b "), std::string::npos) << script;

    // Another source holding every message corroborates the folder: then it
    // is a candidate once, with its line (c, registered first, is the copy
    // the script keeps).
    holds("c", "m", 250);
    registered.insert(registered.begin(), source("c", "alice"));
    addMessages("alice", "m", 250, {"c"});
    r = analyze();
    ASSERT_EQ(r.sources.size(), 2u);
    EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::safeToDelete);
    EXPECT_EQ(find(r, "a").reasons.front(), twice);
    EXPECT_EQ(find(r, "c").verdict, DeletionVerdict::safeToDelete);
    script = ReportFormatter::deletionDryRunScript(r);
    EXPECT_NE(script.find("#     " + twice + "\n"), std::string::npos) << script;
    size_t removals = 0;
    for (size_t at = script.find("# rm -rf -- '" + folder + "'"); at != std::string::npos;
         at = script.find("# rm -rf -- '" + folder + "'", at + 1))
      ++removals;
    EXPECT_EQ(removals, 1u) << script;
    held.clear();
  }
}

// A message is held elsewhere only when another folder of the owner that is
// registered now holds it now, each source read once; what its list
// remembers of other ids counts for nothing else.
TEST_F(DeletionSafety, AMessageIsHeldElsewhereOnlyWhenAnotherFolderHoldsItNow) {
  addMessages("alice", "m", 10, {"a", "b"});
  const std::string onlyHere = " messages exist ONLY in this source \u2014 deleting it destroys them";
  struct Case {
    std::string what;
    std::optional<Source> b;  // how b is registered, if at all
    int holds;                // of the ten, the first ones b holds now
    bool unreadable;
    int64_t unique;
  };
  const std::vector<Case> cases = {
      {"holds them all", source("b", "alice"), 10, false, 0},
      {"holds six", source("b", "alice"), 6, false, 4},
      {"cannot be read", source("b", "alice"), 10, true, 10},
      {"not registered", std::nullopt, 10, false, 10},
      {"holds no Messages database", source("b", "alice", SourceFormat::htmlExport), 10, false, 10},
      {"now another owner's", source("b", "bob"), 10, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held.clear();
    unreadable.clear();
    reads = 0;
    holds("a", "m", 10);
    holds("b", "m", c.holds);
    if (c.unreadable) unreadable["b"] = "/b/chat.db";
    registered = {source("a", "alice")};
    if (c.b) registered.push_back(*c.b);
    const auto r = analyze();
    const auto& a = find(r, "a");
    EXPECT_EQ(a.messagesInVorp, 10);
    EXPECT_EQ(a.messagesUniqueToSource, c.unique);
    EXPECT_EQ(a.verdict, c.unique == 0 ? DeletionVerdict::safeToDelete : DeletionVerdict::notSafe);
    if (c.unique > 0) { EXPECT_EQ(a.reasons, Reasons{std::to_string(c.unique) + onlyHere}); }
    EXPECT_EQ(reads, c.b && c.b->owner == "alice" && c.b->format != SourceFormat::htmlExport ? 2 : 1);
  }
}

// A folder registered twice is listed under its first id, with the gravest
// verdict of its registrations and the first id's path.
TEST_F(DeletionSafety, AFolderRegisteredTwiceIsListedUnderItsFirstIdWithItsGravestVerdict) {
  const std::string folder = tmp.file("Messages");
  test::writeFile(Path::join(folder, "chat.db"), "a database");
  addMessages("alice", "m", 5, {"zeta", "alpha", "c"});
  registered = {source("zeta", "alice", SourceFormat::macosMessagesFolder, folder),
                source("alpha", "alice", SourceFormat::liveChatDB, Path::join(folder, "chat.db")),
                source("c", "alice")};
  holds("zeta", "m", 5);
  holds("alpha", "m", 5);
  held["alpha"].messageGUIDs.push_back("late");  // read a moment later
  holds("c", "m", 5);
  const auto r = analyze();
  ASSERT_EQ(r.sources.size(), 2u);
  const auto& listed = find(r, "zeta");
  EXPECT_EQ(listed.path, folder);
  EXPECT_EQ(listed.format, "macosMessagesFolder");
  EXPECT_EQ(listed.verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(listed.reasons, (Reasons{"the same folder is registered twice (ids zeta, alpha)",
                                     "1 of 6 messages are NOT present in the vorp"}));
  EXPECT_EQ(listed.sameFolderIDs, (std::vector<std::string>{"zeta", "alpha"}));
}

// Advice is judged as a whole: each folder safe to delete says which other
// folders hold its messages, and the dry-run script run to its end still
// leaves every message in a registered folder besides the vorp, keeping one
// folder of each set that holds messages no other folder does.
TEST_F(DeletionSafety, TheWholeScriptNeverLeavesTheVorpAsTheOnlyCopy) {
  struct Messages {
    std::string prefix;
    std::vector<std::string> heldBy;
  };
  struct Case {
    std::string what;
    std::vector<std::string> ids;  // in registration order
    std::vector<Messages> messages;
    std::vector<std::string> kept;
    std::map<std::string, std::string> heldElsewhere;  // id to its line
  };
  const std::string alsoSafe = " (also safe to delete)";
  const std::vector<Case> cases = {
      {"two copies", {"m1", "c1"}, {{"x", {"m1", "c1"}}}, {"m1"},
       {{"m1", "held elsewhere by: c1" + alsoSafe}, {"c1", "held elsewhere by: m1" + alsoSafe}}},
      {"three copies", {"b", "a", "c"}, {{"x", {"a", "b", "c"}}}, {"b"},
       {{"a", "held elsewhere by: b" + alsoSafe + ", c" + alsoSafe}}},
      // A leans on B, B on A and C, C on B: B alone keeps everything.
      {"a chain", {"A", "B", "C"}, {{"x", {"A", "B"}}, {"y", {"B", "C"}}}, {"B"},
       {{"B", "held elsewhere by: A" + alsoSafe + ", C" + alsoSafe}}},
      // A folder that is not safe to delete stays anyway.
      {"leaning on a folder that stays", {"a", "b"}, {{"x", {"a", "b"}}, {"u", {"b"}}}, {},
       {{"a", "held elsewhere by: b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stores.clear();
    std::filesystem::remove_all(tmp.file("alice"));
    held.clear();
    registered.clear();
    for (const std::string& id : c.ids)
      registered.push_back(source(id, "alice", SourceFormat::macosMessagesFolder, "/f/" + id));
    for (const Messages& m : c.messages) {
      addMessages("alice", m.prefix, 3, m.heldBy);
      for (const std::string& id : m.heldBy) holds(id, m.prefix, 3);
    }
    const auto r = analyze();
    for (const std::string& id : c.ids) {
      const auto& entry = find(r, id);
      const bool kept = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
      EXPECT_EQ(entry.keptAsLastCopy, kept) << id;
      if (entry.verdict == DeletionVerdict::safeToDelete) {
        EXPECT_EQ(entry.reasons.size(), 1u) << id;  // each verdict stays as it was
      }
    }
    const std::string text = ReportFormatter::deletionText(r);
    const std::string script = ReportFormatter::deletionDryRunScript(r);
    for (const auto& [id, line] : c.heldElsewhere) {
      EXPECT_NE(text.find("[SAFE TO DELETE] " + id + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\n    " + line + "\n"), std::string::npos) << text;
      EXPECT_NE(script.find("\n#     " + line + "\n"), std::string::npos) << script;
    }
    for (const std::string& id : c.kept)
      EXPECT_NE(script.find("# --- " + id + " (owner: alice) ---\n"), std::string::npos) << script;
    if (!c.kept.empty()) {
      EXPECT_NE(script.find("#     kept: no rm line for this folder."), std::string::npos) << script;
    }
    // Run whole: every message is still in a folder that no line removes.
    for (const Messages& m : c.messages)
      EXPECT_TRUE(std::any_of(m.heldBy.begin(), m.heldBy.end(), [&](const std::string& id) {
        return script.find("# rm -rf -- '/f/" + id + "'") == std::string::npos;
      })) << m.prefix;
    // And every other folder safe to delete is offered.
    for (const std::string& id : c.ids)
      if (find(r, id).verdict == DeletionVerdict::safeToDelete &&
          std::find(c.kept.begin(), c.kept.end(), id) == c.kept.end()) {
        EXPECT_NE(script.find("# rm -rf -- '/f/" + id + "'\n"), std::string::npos) << id << script;
      }
  }
}

// A folder reached a second time through a mirror that shows another
// device number is that folder: it never corroborates itself. Two true
// copies on another device stay two, each corroborating the other.
TEST_F(DeletionSafety, AMirrorOfAFolderIsThatFolderButTrueCopiesStayTwo) {
  const std::string folder = tmp.file("Library/Messages");
  test::writeFile(Path::join(folder, "chat.db"), "a database");
  const std::string mount = tmp.file("mnt");
  std::filesystem::create_directories(Path::join(mount, "copy"));
  std::filesystem::create_directory_symlink(folder, Path::join(mount, "mirror"));
  std::filesystem::copy_file(Path::join(folder, "chat.db"), Path::join(mount, "copy/chat.db"));
  struct stat st {};
  ASSERT_EQ(::stat(Path::join(folder, "chat.db").c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path::join(mount, "copy/chat.db").c_str(), times, 0), 0);
  // Everything under mnt shows another device, as a FUSE mirror does.
  examine = [mount](const std::string& path) {
    std::optional<SameFolderSources::FileFacts> facts = SameFolderSources::statFile(path);
    if (facts && path.rfind(mount, 0) == 0) facts->device += 1000;
    return facts;
  };
  addMessages("alice", "m", 30, {"mac", "second"});
  holds("mac", "m", 30);
  holds("second", "m", 30);
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror" : "true copy");
    registered = {source("mac", "alice", SourceFormat::macosMessagesFolder, folder),
                  source("second", "alice", SourceFormat::macosMessagesFolder,
                         Path::join(mount, mirror ? "mirror" : "copy"))};
    const auto r = analyze();
    if (mirror) {
      ASSERT_EQ(r.sources.size(), 1u);
      EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
      EXPECT_EQ(r.sources[0].reasons,
                (Reasons{"the same folder is registered twice (ids mac, second)",
                         "30 messages exist ONLY in this source \u2014 deleting it destroys them"}));
      EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("# rm -rf"), std::string::npos);
    } else {
      ASSERT_EQ(r.sources.size(), 2u);
      EXPECT_EQ(r.safeCount(), 2);
    }
  }
}

// Two owners are two archives: one folder registered by each is judged in
// each owner's archive under the id that owner registered.
TEST_F(DeletionSafety, OneFolderUnderTwoOwnersIsListedUnderEachOwnersId) {
  const std::string folder = tmp.file("Library/Messages");
  test::writeFile(Path::join(folder, "chat.db"), "a database");
  addMessages("alice", "m", 5, {"mac-messages"});
  addMessages("erin", "m", 5, {"mac-erin"});
  holds("mac-messages", "m", 5);
  holds("mac-erin", "m", 5);
  registered = {source("mac-messages", "alice", SourceFormat::macosMessagesFolder, folder),
                source("mac-erin", "erin", SourceFormat::liveChatDB, folder)};
  const auto r = analyze();
  ASSERT_EQ(r.sources.size(), 2u);
  const std::string onlyHere = "5 messages exist ONLY in this source \u2014 deleting it destroys them";
  EXPECT_EQ(find(r, "mac-messages").owner, "alice");
  EXPECT_EQ(find(r, "mac-erin").owner, "erin");
  for (const auto& s : r.sources) {
    EXPECT_EQ(s.reasons, Reasons{onlyHere}) << s.sourceID;
    EXPECT_TRUE(s.sameFolderIDs.empty()) << s.sourceID;
  }
}

// Two folders whose chat.db is one hard-linked file are one database: they
// never corroborate each other, the entry says it is the same database file,
// and both paths stay in the report and the script.
TEST_F(DeletionSafety, FoldersSharingAHardLinkedDatabaseKeepBothPaths) {
  const std::string m1 = tmp.file("m1"), c1 = tmp.file("c1");
  test::writeFile(Path::join(m1, "chat.db"), "a database");
  std::filesystem::create_directories(c1);
  ASSERT_EQ(::link(Path::join(m1, "chat.db").c_str(), Path::join(c1, "chat.db").c_str()), 0);
  addMessages("alice", "m", 4, {"m1", "c1", "x"});
  holds("m1", "m", 4);
  holds("c1", "m", 4);
  holds("x", "m", 4);
  const std::string line = "the same database file is registered twice (ids m1, c1)";
  for (const bool corroborated : {true, false}) {
    SCOPED_TRACE(corroborated ? "another folder holds them" : "no other folder");
    registered = {source("m1", "alice", SourceFormat::macosMessagesFolder, m1),
                  source("c1", "alice", SourceFormat::macosMessagesFolder, c1)};
    if (corroborated) registered.insert(registered.begin(), source("x", "alice"));
    const auto r = analyze();
    ASSERT_EQ(r.sources.size(), corroborated ? 2u : 1u);
    const auto& entry = find(r, "m1");
    EXPECT_EQ(entry.reasons.front(), line);
    EXPECT_EQ(entry.otherPaths, std::vector<std::string>{c1});
    EXPECT_EQ(entry.verdict, corroborated ? DeletionVerdict::safeToDelete : DeletionVerdict::notSafe);
    const std::string text = ReportFormatter::deletionText(r);
    EXPECT_NE(text.find("    path : " + m1 + "\n    path : " + c1 + "\n"), std::string::npos) << text;
    const std::string script = ReportFormatter::deletionDryRunScript(r);
    if (corroborated) {
      EXPECT_NE(script.find("#     " + line + "\n"), std::string::npos) << script;
      EXPECT_NE(script.find("# rm -rf -- '" + m1 + "'\n# rm -rf -- '" + c1 + "'\n"), std::string::npos) << script;
    } else {
      EXPECT_NE(script.find("#     path: " + m1 + "\n#     path: " + c1 + "\n"), std::string::npos) << script;
    }
  }
}

// The faults of judging by the last run's counts: a message that came into
// the source after it (or below its watermark), a row the archive lost
// although two sources held it, a source re-pointed at another folder under
// the same id, and a run that read nothing new. Each is judged by what the
// source holds now.
TEST_F(DeletionSafety, VerdictsRestOnWhatTheSourceHoldsNow) {
  addMessages("alice", "m", 400, {"a", "b"});
  registered = {source("a", "alice"), source("b", "alice")};
  lastRun->sources = {entry("a", "alice", 0), entry("b", "alice", 0)};  // a run with nothing new
  holds("a", "m", 400);
  holds("b", "m", 400);
  auto r = analyze();
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::safeToDelete);
  EXPECT_EQ(find(r, "a").messagesInSource, 400);

  held["a"].messageGUIDs.push_back("backdated");
  lastRun->sources = {entry("a", "alice", 1), entry("b", "alice", 0)};
  r = analyze();
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "a").reasons, Reasons{"1 of 401 messages are NOT present in the vorp"});
  EXPECT_EQ(find(r, "b").verdict, DeletionVerdict::safeToDelete);

  held["a"].messageGUIDs.pop_back();
  store("alice")->exec("DELETE FROM message WHERE guid = 'm7';");
  r = analyze();
  for (const std::string id : {"a", "b"}) {
    EXPECT_EQ(find(r, id).verdict, DeletionVerdict::notSafe) << id;
    EXPECT_EQ(find(r, id).reasons, Reasons{"1 of 400 messages are NOT present in the vorp"}) << id;
  }

  // Re-pointed: same id, another folder whose messages were never archived.
  held["a"] = {};
  holds("a", "other", 12);
  r = analyze();
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "a").reasons, Reasons{"12 of 12 messages are NOT present in the vorp"});
}

// Rows without a guid can never be archived; rows archived under no source
// at all are corroborated by none.
TEST_F(DeletionSafety, MessagesTheArchiveCannotVouchForAreNeverSafe) {
  addMessages("alice", "m", 3, {"a", "b"});
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 3);
  holds("b", "m", 3);
  held["a"].messagesWithoutGUID = 2;
  auto r = analyze();
  EXPECT_EQ(find(r, "a").messagesInSource, 5);
  EXPECT_EQ(find(r, "a").reasons, Reasons{"2 of 5 messages are NOT present in the vorp"});

  held["a"].messagesWithoutGUID = 0;
  store("alice")->exec("UPDATE message SET seen_in = '' WHERE guid = 'm0';");
  r = analyze();
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "a").reasons,
            Reasons{"1 messages of this source are in the vorp without any source named for them, so no other source "
                    "corroborates them"});
}

// An object counts as holding an attachment's bytes only when it exists, has
// its stored size, and the last verification after its storing did not find
// it missing or damaged.
TEST_F(DeletionSafety, OnlySoundObjectsCountAsHashVerified) {
  addMessages("alice", "m", 1, {"a", "b"});
  addAttachment("alice", "t", {"a", "b"}, true, true);
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 1, {"t"});
  holds("b", "m", 1);
  const std::string object = objects("alice").objectPath(hashOf("t"));
  struct Case {
    std::string what;
    std::string bytes;
    std::vector<std::string> damaged;  // named by the last run
    std::vector<std::string> errors;   // the last run's verification errors
    TimePoint storedAt;
    bool verified;
  };
  const TimePoint before = TimePoint::fromSeconds(1e8), after = TimePoint::fromSeconds(9e8);
  lastRun->generatedAt = TimePoint::fromSeconds(5e8);
  const std::vector<Case> cases = {
      {"sound", bytesOf("t"), {}, {}, before, true},
      {"emptied", "", {}, {}, before, false},
      {"shortened", bytesOf("t").substr(0, 3), {}, {}, before, false},
      {"found damaged", bytesOf("t"), {hashOf("t")}, {"verification: 0 missing, 1 corrupt"}, before, false},
      {"another was damaged", bytesOf("t"), {hashOf("x")}, {"verification: 0 missing, 1 corrupt"}, before, true},
      {"stored again after the verification", bytesOf("t"), {hashOf("t")}, {"verification: 0 missing, 1 corrupt"}, after,
       true},
      {"damage of an older report, unnamed", bytesOf("t"), {}, {"verification: 1 missing, 0 corrupt"}, before, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(object, c.bytes);
    enterInManifest("alice", "t", 5, c.storedAt);
    lastRun->damagedAttachmentObjects = c.damaged;
    lastRun->verificationErrors = c.errors;
    const auto r = analyze();
    EXPECT_EQ(find(r, "a").attachmentsHashVerified, c.verified ? 1 : 0);
    EXPECT_EQ(find(r, "a").verdict, c.verified ? DeletionVerdict::safeToDelete : DeletionVerdict::notSafe);
  }
}

// A verified attachment from an earlier run must not hide one of the last
// run whose copy failed.
TEST_F(DeletionSafety, EveryArchivedAttachmentRowMustHaveItsBytes) {
  addMessages("alice", "m", 3, {"a", "b"});
  addAttachment("alice", "old1", {"a", "b"}, true, true);
  addAttachment("alice", "old2", {"a", "b"}, true, true);
  addAttachment("alice", "new1", {"a", "b"}, false, false);
  registered = {source("a", "alice"), source("b", "alice")};
  holds("a", "m", 3, {"old1"});
  holds("b", "m", 3);
  const auto r = analyze();
  EXPECT_EQ(find(r, "a").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "a").reasons,
            Reasons{"1 of 3 archived attachments of this source are NOT hash-verified in the vorp's object store "
                    "\u2014 run an ingest with --attachments"});
}

// Round last-run counts once hinted at a limited read; the verdicts no
// longer rest on the last run's reads, so nothing is said about them.
TEST_F(DeletionSafety, LastRunCountsBringNoWarnings) {
  for (const std::vector<int64_t>& counts : std::vector<std::vector<int64_t>>{{500, 0}, {500, 1234}, {0, 0}, {}}) {
    lastRun->sources.clear();
    for (size_t i = 0; i < counts.size(); ++i)
      lastRun->sources.push_back(entry("unregistered" + std::to_string(i), "x", counts[i]));
    EXPECT_EQ(analyze().globalWarnings, Reasons{DeletionSafetyAnalyzer::neverDeletesWarning});
  }
}

// A phone backup holds the whole phone: while its folder holds anything but
// its bookkeeping, its Messages database and archived attachments, it is
// never safe, and the dry-run script offers no removal of it.
TEST_F(DeletionSafety, APhoneBackupFolderWithOtherFilesIsNotSafe) {
  fixture::BackupOptions options;
  options.messages.messageCount = 3;
  options.messages.attachmentCount = 0;
  const std::string folder = fixture::writeIPhoneBackup(tmp.file("backups"), options).folder;
  addMessages("alice", "m", 3, {"phone", "mac"});
  registered = {source("phone", "alice", SourceFormat::iosDeviceBackup, folder), source("mac", "alice")};
  holds("phone", "m", 3);
  holds("mac", "m", 3);
  auto r = analyze();
  EXPECT_EQ(find(r, "phone").verdict, DeletionVerdict::safeToDelete);

  test::writeFile(Path::join(folder, "ff/ff00000000000000000000000000000000000000"), std::string(2048, 'p'));
  test::writeFile(Path::join(folder, "12/1200000000000000000000000000000000000000"), std::string(100, 'a'));
  r = analyze();
  EXPECT_EQ(find(r, "phone").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "phone").reasons,
            Reasons{"the backup folder holds 2 other files (2148 bytes) besides its bookkeeping, its Messages "
                    "database and the message attachments the vorp holds \u2014 photos, app data and settings that "
                    "deleting it destroys"});
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(r).find("rm -rf -- '" + folder), std::string::npos);

  // A backup without readable messages is judged by its folder as well.
  registered[0].format = SourceFormat::iosBackupNoMessages;
  r = analyze();
  EXPECT_EQ(find(r, "phone").verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(find(r, "phone").reasons.size(), 2u);
  EXPECT_EQ(find(r, "phone").reasons[0], kNoReadableMessages);
}

// A file the source holds for an archived attachment counts as the
// archive's copy only with its bytes: of the archived size, a phone backup
// (as a Messages folder) whose file holds other bytes is not safe; a file
// longer than the archived object, or one still being written, neither.
TEST_F(DeletionSafety, AnAttachmentFileIsTheArchivedCopyOnlyWithItsBytes) {
  fixture::BackupOptions options;
  options.messages.messageCount = 3;
  options.messages.attachmentCount = 0;
  const std::string folder = fixture::writeIPhoneBackup(tmp.file("backups"), options).folder;
  const std::string recorded = "~/Library/SMS/Attachments/ab/11/IMG_0002.jpeg";
  const std::string id = fixture::backupFileID("HomeDomain", "Library/SMS/Attachments/ab/11/IMG_0002.jpeg");
  const std::string file = Path::join(folder, id.substr(0, 2) + "/" + id);
  addMessages("alice", "m", 3, {"phone", "mac"});
  store("alice")->mergeBatch(std::vector<VorpAttachment>{attachment("t", "alice", {"phone", "mac"})});
  test::writeFile(tmp.file("stored"), "the bytes");
  const std::string hash = AttachmentStore::md5(tmp.file("stored"));
  store("alice")->setAttachmentHash("t", hash);
  test::writeFile(objects("alice").objectPath(hash), "the bytes");
  AttachmentStore::Manifest manifest;
  manifest.entries[hash] =
      AttachmentStore::Entry{hash, 9, std::nullopt, std::nullopt, "alice", {"t"}, TimePoint::fromSeconds(5e8)};
  objects("alice").saveManifest(manifest);
  registered = {source("phone", "alice", SourceFormat::iosDeviceBackup, folder), source("mac", "alice")};
  holds("mac", "m", 3, {"t"});
  struct Case {
    std::string what, bytes;
    std::optional<bool> finished;
    DeletionVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"the archived bytes", "the bytes", true, DeletionVerdict::safeToDelete},
      {"other bytes of the archived size", "THE BYTES", true, DeletionVerdict::notSafe},
      {"longer than the archived object", "the bytes and more", true, DeletionVerdict::notSafe},
      {"still being written", "the bytes", false, DeletionVerdict::notSafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(file, c.bytes);
    held["phone"] = {};
    holds("phone", "m", 3);
    held["phone"].attachments.push_back(SourceGuidReader::Attachment{"t", recorded, c.finished, "m0"});
    const auto r = analyze();
    EXPECT_EQ(find(r, "phone").verdict, c.verdict) << testing::PrintToString(find(r, "phone").reasons);
    const Reasons& reasons = find(r, "phone").reasons;
    if (c.verdict == DeletionVerdict::notSafe && c.finished == true) {
      EXPECT_NE(
          std::find(reasons.begin(), reasons.end(), "holds 1 attachment file that differs from the archive's copy"),
          reasons.end())
          << testing::PrintToString(reasons);
    }
  }
}

TEST_F(DeletionSafety, SourcesComeOutSortedById) {
  addMessages("alice", "m", 1, {"c"});
  registered = {source("c", "alice"), source("a", "alice"), source("b", "zed")};
  const auto r = analyze();
  ASSERT_EQ(r.sources.size(), 3u);
  EXPECT_EQ(r.sources[0].sourceID, "a");
  EXPECT_EQ(r.sources[1].sourceID, "b");
  EXPECT_EQ(r.sources[2].sourceID, "c");
  EXPECT_EQ(r.safeCount(), 0);
}

// The size attribute of a path's own entry, links not followed.
int64_t sizeAttribute(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int64_t>(st.st_size);
}

TEST(DeletionSafetyBytes, MeasuresFilesAndFolders) {
  test::TempDir tmp;
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("absent")), std::nullopt);
  test::writeFile(tmp.file("one.bin"), std::string(1234, 'x'));
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("one.bin")), 1234);
  FileSystem::createFolders(tmp.file("empty"));
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("empty")), 0);
}

// A source's size is what its entries say they hold: every entry below the
// folder, hidden ones included, each by its size attribute (a sparse file by
// its length, a folder and a link by their own), unlike the archive's size
// figure, which skips hidden entries and counts allocated blocks.
TEST(DeletionSafetyBytes, AddsTheSizeOfEveryEntryHiddenOnesIncluded) {
  test::TempDir tmp;
  const std::string source = tmp.file("source");
  const std::string sparse = Path::join(source, "chat.db");
  test::writeFile(sparse, "");
  ASSERT_EQ(::truncate(sparse.c_str(), 1 << 30), 0);
  test::writeFile(Path::join(source, "Attachments/ab/photo.jpg"), std::string(5000, 'p'));
  test::writeFile(Path::join(source, ".hidden"), std::string(50000, 'h'));
  test::writeFile(Path::join(source, ".cache/blob"), std::string(700, 'c'));
  std::filesystem::create_symlink("Attachments/ab/photo.jpg", Path::join(source, "link"));

  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(sparse), int64_t{1} << 30);
  int64_t folders = 0;
  for (const std::string f : {"Attachments", "Attachments/ab", ".cache"})
    folders += sizeAttribute(Path::join(source, f));
  const int64_t link = sizeAttribute(Path::join(source, "link"));
  const int64_t expected = (int64_t{1} << 30) + 5000 + 50000 + 700 + link + folders;
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(source), expected);
  EXPECT_NE(DeletionSafetyAnalyzer::measureSourceBytes(source), VorpStatsReader::directoryBytes(source));
}

TEST(DeletionSafetyEngine, AReportNeverCreatesAnArchive) {
  test::TempDir tmp;
  const std::string root = tmp.file("archive");
  auto registry = std::make_shared<SourceRegistry>(tmp.file("sources.json"), std::vector<Source>{source("a", "alice")});
  VorpEngine engine(registry, root, IngesterRegistry(), nullptr, FilterSet{});
  const DeletionSafetyReport r = engine.deletionSafety(false);
  ASSERT_EQ(r.sources.size(), 1u);
  // No archive folder at all: what an unplugged drive leaves.
  EXPECT_EQ(r.sources[0].reasons,
            Reasons{"the archive folder " + root +
                    " is missing \u2014 the drive that holds it may be unplugged, so the vorp of owner 'alice' cannot "
                    "be read"});
  EXPECT_FALSE(FileSystem::exists(root));

  // An empty file, as an interrupted first open leaves, holds no archive.
  test::writeFile(Path::join(root, "alice/vorp.db"), "");
  EXPECT_EQ(engine.deletionSafety(false).sources[0].verdict, DeletionVerdict::unknown);
  EXPECT_EQ(FileSystem::readFile(Path::join(root, "alice/vorp.db")), "");
}

// What a folder holds of a message beyond the archive's columns (a link
// preview, an edit history, app data) counts as held only where the archive
// keeps that version: another folder holding it alike vouches for nothing,
// since Messages trims the folder in use and the next backup rewrites a
// phone's. Equal copies are both NOT SAFE until a read brings the versions
// in; then both go, and a copy's own version keeps it alone.
TEST_F(DeletionSafety, WhatAFolderHoldsBeyondTheColumnsCountsOnlyWhereTheArchiveKeepsIt) {
  using NotKept = SourceGuidReader::Contents::NotKept;
  const std::vector<std::string> payloads{"p0", "p1", "e2", "d3"};
  const auto version = [](const std::string& payload) { return MessageVersion::ofContent(payload, "", ""); };
  const auto copy = [&](const std::string& id, std::vector<std::string> own) {
    held[id] = {};
    holds(id, "m", 4);
    held[id].messageTexts.assign(4, "text");
    held[id].contentNotKept = {0, 1, 2, 3};
    held[id].contentNotKeptKinds = {NotKept::linkPreview, NotKept::linkPreview, NotKept::editHistory,
                                    NotKept::appData};
    for (uint32_t place = 0; place < 4; ++place) {
      const std::string digest = version(own[place]).digest;
      held[id].contentNotKeptDigests.push_back(digest);
      held[id].versions.push_back({place, MessageVersion::Kind::content, digest});
    }
  };
  const std::string remedy = " \u2014 run qxctl ingest --full, which keeps ";
  // App data is named by its conversation and day.
  const Reasons all{"deleting this folder loses the app data of 1 message (in Book club, 2023-03-08), which the vorp "
                    "does not hold yet" + remedy + "it",
                    "deleting this folder loses the edit history of 1 message, which the vorp does not hold yet" +
                        remedy + "it",
                    "deleting this folder loses 2 link previews, which the vorp does not hold yet" + remedy + "them"};
  const Reasons none{"all 4 messages and 0 attachments are corroborated elsewhere or verified in the vorp"};
  const Reasons ownPreview{"deleting this folder loses 1 link preview, which the vorp does not hold yet" + remedy + "it"};
  std::vector<VorpMessage> batch;
  for (int i = 0; i < 4; ++i) batch.push_back(message("m" + std::to_string(i), "alice", {"a", "b"}, "text"));
  batch[3].chatDisplayName = "Book club";
  batch[3].date = TimePoint::fromSeconds(1678233600);
  store("alice")->mergeBatch(batch);
  struct Case {
    const char* name;
    bool archiveKeeps;
    std::vector<std::string> bHolds;
    Reasons a, b;
  };
  const std::vector<Case> cases = {
      {"equal copies, the archive lacks them", false, payloads, all, all},
      {"equal copies, the archive keeps them", true, payloads, none, none},
      {"a preview of its own", true, {"p0", "other", "e2", "d3"}, none, ownPreview},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.archiveKeeps) {
      for (int i = 0; i < 4; ++i) batch[i].versions = {version(payloads[i])};
      store("alice")->mergeBatch(batch);
    }
    copy("a", payloads);
    copy("b", c.bHolds);
    registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.file("a")),
                  source("b", "alice", SourceFormat::macosMessagesFolder, tmp.file("b"))};
    const auto r = analyze();
    EXPECT_EQ(find(r, "a").reasons, c.a);
    EXPECT_EQ(find(r, "b").reasons, c.b);
    EXPECT_EQ(find(r, "a").verdict, c.a == none ? DeletionVerdict::safeToDelete : DeletionVerdict::notSafe);
    EXPECT_EQ(find(r, "b").verdict, c.b == none ? DeletionVerdict::safeToDelete : DeletionVerdict::notSafe);
  }
}

// The Messages folder in use is never offered for removal: Messages writes
// there all day, so what arrives after the check would be in no archive.
// An older copy or a phone's backup of the same messages is offered instead.
TEST_F(DeletionSafety, TheMessagesFolderInUseIsNeverRemoved) {
  test::TempDir home;
  test::ScopedEnvironment env{"HOME", home.path()};
  const std::string live = Path::join(home.path(), "Library/Messages");
  test::writeFile(Path::join(live, "chat.db"), "live");
  test::writeFile(tmp.file("old/chat.db"), "old");
  test::writeFile(tmp.file("phone/Manifest.db"), "");
  addMessages("alice", "m", 3, {"live", "other"});
  holds("live", "m", 3);
  holds("other", "m", 3);
  struct Case {
    const char* name;
    std::vector<Source> registered;
    bool otherOffered;
  };
  const Source liveFolder = source("live", "alice", SourceFormat::macosMessagesFolder, live);
  const Source liveDatabase = source("live", "alice", SourceFormat::liveChatDB, tmp.file("elsewhere"));
  const Source older = source("other", "alice", SourceFormat::macosMessagesFolder, tmp.file("old"));
  const Source backup = source("other", "alice", SourceFormat::iosDeviceBackup, tmp.file("phone"));
  const std::vector<Case> cases = {
      {"live first", {liveFolder, older}, true},
      {"older copy first", {older, liveFolder}, true},
      {"read as the live database", {older, liveDatabase}, true},
      {"beside a full backup", {backup, liveFolder}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registered = c.registered;
    const auto r = analyze();
    const auto& mine = find(r, "live");
    const auto& other = find(r, "other");
    ASSERT_EQ(mine.verdict, DeletionVerdict::safeToDelete) << mine.reasons.front();
    EXPECT_TRUE(mine.inUse);
    EXPECT_FALSE(other.inUse);
    EXPECT_FALSE(other.keptAsLastCopy);
    const std::string script = ReportFormatter::deletionDryRunScript(r);
    EXPECT_EQ(script.find("# rm -rf -- '" + mine.path + "'"), std::string::npos) << script;
    if (c.otherOffered) {
      EXPECT_EQ(other.verdict, DeletionVerdict::safeToDelete) << other.reasons.front();
      EXPECT_NE(script.find("# rm -rf -- '" + other.path + "'"), std::string::npos) << script;
    }
    EXPECT_NE(script.find("#     kept: no rm line for this folder: this is the Messages folder in use: what arrives "
                          "after this check is in no archive \u2014 remove older copies and backups instead"),
              std::string::npos)
        << script;
  }
}

// The Messages folder of another account of this computer is in use just
// the same: a check run under another HOME (sudo, a second account) offers
// no removal of it, however it was registered, nor of a folder around it.
TEST_F(DeletionSafety, AnotherAccountsMessagesFolderIsNeverRemoved) {
  test::TempDir mine, alice;
  test::ScopedEnvironment env{"HOME", mine.path()};
  homes = std::vector<std::string>{alice.path()};
  const std::string live = Path::join(alice.path(), "Library/Messages");
  test::writeFile(Path::join(live, "chat.db"), "live");
  test::writeFile(tmp.file("old/chat.db"), "old");
  std::filesystem::create_directory_symlink(live, tmp.file("link"));
  addMessages("alice", "m", 3, {"live", "other"});
  holds("live", "m", 3);
  holds("other", "m", 3);
  const Source older = source("other", "alice", SourceFormat::macosMessagesFolder, tmp.file("old"));
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{{"as it lies", live}, {"through a link", tmp.file("link")}}) {
    SCOPED_TRACE(c.name);
    registered = {older, source("live", "alice", SourceFormat::macosMessagesFolder, c.path)};
    const auto r = analyze();
    const auto& in = find(r, "live");
    ASSERT_EQ(in.verdict, DeletionVerdict::safeToDelete) << in.reasons.front();
    EXPECT_TRUE(in.inUse);
    const std::string script = ReportFormatter::deletionDryRunScript(r);
    EXPECT_EQ(script.find("# rm -rf -- '" + c.path + "'"), std::string::npos) << script;
    EXPECT_NE(script.find("# rm -rf -- '" + older.path + "'"), std::string::npos) << script;
  }
}

// Why attachments lack verified bytes, where no ingest helps: those of
// messages the filter rules keep out, and objects on a drive pulled during
// the check.
TEST_F(DeletionSafety, AttachmentsNoIngestBringsInSayWhy) {
  addMessages("alice", "m", 2, {"a"});
  registered = {source("a", "alice")};
  holds("a", "m", 2, {"t0"});
  held["a"].attachments[0].messageGUID = "kept-out";
  store("alice")->recordSourceProgress("desk", {{"a", 700, 30, "m1", "{}", false, std::vector<std::string>{"kept-out"}}},
                                       TimePoint{1700000000});
  auto r = analyze();
  EXPECT_EQ(r.sources[0].reasons.back(),
            "only 0 of 1 attachments are hash-verified in the vorp's object store \u2014 1 attachment file belongs to a "
            "message your filter rules keep out, which no ingest stores while the rules stand");

  held["a"].attachments[0].messageGUID = "m0";
  addAttachment("alice", "t0", {"a"}, true, true);
  std::filesystem::remove_all(objects("alice").root);
  r = analyze();
  EXPECT_EQ(r.sources[0].reasons.back(),
            "only 0 of 1 attachments are hash-verified in the vorp's object store \u2014 1 attachment object could not "
            "be read now: the archive's attachment folder " + objects("alice").root +
                " is not there \u2014 if the archive is on a drive, check that it is connected, then check again");
}

}  // namespace
}  // namespace tessaly
