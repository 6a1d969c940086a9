// Deletion verdicts: the rules, their order and wording, and the cases in
// which the archive cannot vouch for a source and so it is never safe.
#include "analysis/DeletionSafetyAnalyzer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "common/Path.h"
#include "run/VorpEngine.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::attachment;
using test::message;
using Reasons = std::vector<std::string>;

const std::string kNotInRun = "this source was not part of the last run, so its contents are unknown";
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
// attachment object store.
class DeletionSafety : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::map<std::string, std::shared_ptr<VorpStore>> stores;
  std::vector<Source> registered;
  std::optional<CoverageReport> lastRun = CoverageReport{};
  std::set<std::string> failingOwners;
  int opens = 0;

  std::shared_ptr<VorpStore> store(const std::string& owner) {
    auto& s = stores[owner];
    if (!s) s = std::make_shared<VorpStore>(Path::join(tmp.path(), owner + "/vorp.db"));
    return s;
  }
  AttachmentStore objects(const std::string& owner) const {
    return AttachmentStore(Path::join(tmp.path(), owner + "/attachments"));
  }
  // An attachment row of the source whose bytes are (or are not) stored.
  void addAttachment(const std::string& owner, const std::string& guid, std::vector<std::string> seenIn,
                     bool hashRecorded, bool objectPresent) {
    store(owner)->mergeBatch(std::vector<VorpAttachment>{attachment(guid, owner, std::move(seenIn))});
    const std::string hash = "ab" + std::string(30, 'c') + guid;
    if (hashRecorded) store(owner)->setAttachmentHash(guid, hash);
    if (objectPresent) test::writeFile(objects(owner).objectPath(hash), "bytes");
  }
  void addMessages(const std::string& owner, const std::string& prefix, int count, std::vector<std::string> seenIn) {
    std::vector<VorpMessage> batch;
    for (int i = 0; i < count; ++i) batch.push_back(message(prefix + std::to_string(i), owner, seenIn));
    store(owner)->mergeBatch(batch);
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
        [&](const std::string& owner) { return objects(owner); }, lastRun, measure, TimePoint::fromSeconds(1e9));
  }
  const SourceDeletionReport& find(const DeletionSafetyReport& r, const std::string& id) {
    for (const auto& s : r.sources)
      if (s.sourceID == id) return s;
    throw std::runtime_error("no report for " + id);
  }
};

TEST_F(DeletionSafety, NoReportAndNoSourcesGiveOnlyTheTwoWarnings) {
  lastRun.reset();
  const auto r = analyze();
  EXPECT_TRUE(r.sources.empty());
  EXPECT_EQ(r.globalWarnings, (Reasons{DeletionSafetyAnalyzer::noCoverageWarning,
                                       DeletionSafetyAnalyzer::neverDeletesWarning}));
  EXPECT_EQ(r.generatedAt, TimePoint::fromSeconds(1e9));
}

TEST_F(DeletionSafety, WithoutAReportEverySourceIsUnknownAndAMissingArchiveSaysSo) {
  lastRun.reset();
  addMessages("alice", "m", 3, {"a"});
  registered = {source("a", "alice", SourceFormat::macosMessagesFolder, tmp.path()), source("b", "bob")};
  const auto r = analyze(true);
  const auto& a = find(r, "a");
  EXPECT_EQ(a.verdict, DeletionVerdict::unknown);
  EXPECT_EQ(a.reasons, Reasons{kNotInRun});
  EXPECT_EQ(a.messagesInVorp, 3);
  EXPECT_TRUE(a.approximateBytes.has_value());
  const auto& b = find(r, "b");
  EXPECT_EQ(b.verdict, DeletionVerdict::unknown);
  EXPECT_EQ(b.reasons, Reasons{"no vorp exists for owner 'bob' \u2014 nothing has been ingested"});
  EXPECT_FALSE(b.approximateBytes.has_value());
}

TEST_F(DeletionSafety, AStoreThatFailsToOpenLeavesOnlyItsOwnersSourcesUnknown) {
  addMessages("alice", "m", 2, {"a", "x"});
  addMessages("bob", "n", 2, {"b"});
  failingOwners = {"bob"};
  registered = {source("a", "alice"), source("b", "bob", SourceFormat::liveChatDB, tmp.path()),
                source("b2", "bob")};
  lastRun->sources = {entry("a", "alice", 2), entry("b", "bob", 2)};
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

// The rules that end the judgement, in their order.
TEST_F(DeletionSafety, OutrightUnknownRules) {
  addMessages("alice", "m", 5, {"s"});
  struct Case {
    std::optional<SourceCoverage> lastEntry;
    SourceFormat format;
    Reasons reasons;
  };
  SourceCoverage unreachable = entry("s", "alice", 0);
  unreachable.reachable = false;
  unreachable.error = "unreachable: /x";
  SourceCoverage errored = entry("s", "alice", 5);
  errored.error = "sqlite: database disk image is malformed";
  const std::vector<Case> cases = {
      {std::nullopt, SourceFormat::macosMessagesFolder, {kNotInRun}},
      {unreachable, SourceFormat::macosMessagesFolder,
       {"source was unreachable on the last run \u2014 contents could not be read"}},
      {errored, SourceFormat::iosBackupNoMessages,
       {"sqlite: database disk image is malformed",
        "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is "
        "worth"}},
      {errored, SourceFormat::htmlExport,
       {"sqlite: database disk image is malformed",
        "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is "
        "worth"}},
      {errored, SourceFormat::macosMessagesFolder, {"last run errored: sqlite: database disk image is malformed"}},
  };
  for (const Case& c : cases) {
    registered = {source("s", "alice", c.format)};
    lastRun->sources.clear();
    if (c.lastEntry) lastRun->sources.push_back(*c.lastEntry);
    const auto r = analyze();
    EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::unknown);
    EXPECT_EQ(r.sources[0].reasons, c.reasons);
    EXPECT_EQ(r.sources[0].messagesUniqueToSource, 5);  // evidence is still gathered
  }
}

TEST_F(DeletionSafety, ZeroMessagesReadIsUnknownUnlessSomethingIsUnique) {
  addMessages("alice", "m", 4, {"a", "b"});
  registered = {source("a", "alice")};
  lastRun->sources = {entry("a", "alice", 0)};
  auto r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::unknown);
  EXPECT_EQ(r.sources[0].reasons, Reasons{kZero});

  addMessages("alice", "u", 2, {"a"});
  r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].reasons,
            (Reasons{kZero, "2 messages exist ONLY in this source \u2014 deleting it destroys them"}));
}

TEST_F(DeletionSafety, MissingMessagesAndAttachmentCountsNameTheirFigures) {
  addMessages("alice", "m", 100, {"a", "b"});
  addAttachment("alice", "t1", {"a"}, true, true);
  addAttachment("alice", "t2", {"a"}, true, true);
  addAttachment("alice", "t3", {"a"}, true, false);
  addAttachment("alice", "t4", {"a", "b"}, false, false);
  registered = {source("a", "alice")};
  lastRun->sources = {entry("a", "alice", 120, 5)};
  const auto r = analyze();
  const auto& a = r.sources[0];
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
  lastRun->sources = {entry("a", "alice", 7, 1), entry("b", "alice", 7, 0)};
  const auto r = analyze();
  EXPECT_EQ(r.safeCount(), 2);
  EXPECT_EQ(find(r, "a").reasons,
            Reasons{"all 7 messages and 1 attachments are corroborated elsewhere or verified in the vorp"});
  EXPECT_EQ(find(r, "b").verdict, DeletionVerdict::safeToDelete);
}

TEST_F(DeletionSafety, AHashOnlyInTheManifestCountsButAnUnrecordedHashNever) {
  addAttachment("alice", "t1", {"a", "b"}, false, true);  // object there, hash nowhere
  addAttachment("alice", "t2", {"a", "b"}, false, false);
  addMessages("alice", "m", 1, {"a", "b"});
  AttachmentStore::Manifest manifest;
  const std::string hash = "ab" + std::string(30, 'c') + "t2";
  manifest.entries[hash] = AttachmentStore::Entry{hash, 5, std::nullopt, std::nullopt, "alice", {"t2"}, {}};
  objects("alice").saveManifest(manifest);
  test::writeFile(objects("alice").objectPath(hash), "bytes");
  registered = {source("a", "alice")};
  lastRun->sources = {entry("a", "alice", 1, 2)};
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
  registered = {source("ios_1", "alice", SourceFormat::iosDeviceBackup)};
  lastRun->sources = {entry("ios_1", "alice", 4)};
  const auto r = analyze();
  const auto& s = r.sources[0];
  EXPECT_EQ(s.messagesInVorp, 4);
  EXPECT_EQ(s.messagesUniqueToSource, 0);
  EXPECT_EQ(s.attachmentsInVorp, 0);
  EXPECT_EQ(s.verdict, DeletionVerdict::safeToDelete);
}

TEST_F(DeletionSafety, AReadStoppedAtItsLimitIsNeverSafe) {
  addMessages("alice", "m", 500, {"a", "b"});
  registered = {source("a", "alice")};
  SourceCoverage limited = entry("a", "alice", 500);
  limited.rowLimit = 500;
  lastRun->sources = {limited};
  auto r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::unknown);
  EXPECT_EQ(r.sources[0].reasons,
            Reasons{"the last run read this source with a limit of 500 messages and stopped there, so the rest of it "
                    "was never compared \u2014 run a full ingest"});

  // Unique messages still make it NOT_SAFE, with both reasons.
  addMessages("alice", "u", 1, {"a"});
  r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].reasons.size(), 2u);

  // A limited read that ran out of rows before its limit read everything.
  lastRun->sources[0].rowLimit = 10000;
  lastRun->sources[0].messagesIngested = 501;
  addMessages("alice", "v", 1, {"a", "b"});
  store("alice")->exec("UPDATE message SET seen_in='a,b' WHERE guid='u0';");
  r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::safeToDelete);
}

// A verified attachment from an earlier run must not hide one of the last
// run whose copy failed.
TEST_F(DeletionSafety, EveryArchivedAttachmentRowMustHaveItsBytes) {
  addMessages("alice", "m", 3, {"a", "b"});
  addAttachment("alice", "old1", {"a", "b"}, true, true);
  addAttachment("alice", "old2", {"a", "b"}, true, true);
  addAttachment("alice", "new1", {"a", "b"}, false, false);
  registered = {source("a", "alice")};
  lastRun->sources = {entry("a", "alice", 3, 1)};
  const auto r = analyze();
  EXPECT_EQ(r.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_EQ(r.sources[0].reasons,
            Reasons{"1 of 3 archived attachments of this source are NOT hash-verified in the vorp's object store "
                    "\u2014 run an ingest with --attachments"});
}

TEST_F(DeletionSafety, LimitedRunWarningNeedsRoundCountsAndSomethingRead) {
  struct Case {
    std::vector<int64_t> counts;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{{500, 0}, true}, {{500, 1234}, false}, {{0, 0}, false}, {{}, false}}) {
    lastRun->sources.clear();
    for (size_t i = 0; i < c.counts.size(); ++i)
      lastRun->sources.push_back(entry("unregistered" + std::to_string(i), "x", c.counts[i]));
    const auto r = analyze();
    const Reasons expected = c.warned ? Reasons{DeletionSafetyAnalyzer::limitedRunWarning,
                                                DeletionSafetyAnalyzer::neverDeletesWarning}
                                      : Reasons{DeletionSafetyAnalyzer::neverDeletesWarning};
    EXPECT_EQ(r.globalWarnings, expected);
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

TEST(DeletionSafetyBytes, MeasuresFilesAndFolders) {
  test::TempDir tmp;
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("absent")), std::nullopt);
  test::writeFile(tmp.file("one.bin"), std::string(1234, 'x'));
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("one.bin")), 1234);
  FileSystem::createFolders(tmp.file("empty"));
  EXPECT_EQ(DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("empty")), 0);
  test::writeFile(tmp.file("tree/a/b.bin"), std::string(10, 'x'));
  const auto sum = DeletionSafetyAnalyzer::measureSourceBytes(tmp.file("tree"));
  ASSERT_TRUE(sum);
  EXPECT_GE(*sum, 10);  // the file plus the folder entry "a"
}

TEST(DeletionSafetyEngine, AReportNeverCreatesAnArchive) {
  test::TempDir tmp;
  const std::string root = tmp.file("archive");
  auto registry = std::make_shared<SourceRegistry>(tmp.file("sources.json"), std::vector<Source>{source("a", "alice")});
  VorpEngine engine(registry, root, IngesterRegistry(), nullptr, FilterSet{});
  const DeletionSafetyReport r = engine.deletionSafety(false);
  ASSERT_EQ(r.sources.size(), 1u);
  EXPECT_EQ(r.sources[0].reasons, Reasons{"no vorp exists for owner 'alice' \u2014 nothing has been ingested"});
  EXPECT_FALSE(FileSystem::exists(root));

  // An empty file, as an interrupted first open leaves, holds no archive.
  test::writeFile(Path::join(root, "alice/vorp.db"), "");
  EXPECT_EQ(engine.deletionSafety(false).sources[0].verdict, DeletionVerdict::unknown);
  EXPECT_EQ(FileSystem::readFile(Path::join(root, "alice/vorp.db")), "");
}

}  // namespace
}  // namespace tessaly
