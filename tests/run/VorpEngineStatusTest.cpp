#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

namespace fs = std::filesystem;

CoverageReport reportAt(TimePoint t) {
  CoverageReport r;
  r.generatedAt = t;
  r.filteredOut = 0;
  return r;
}

class VorpEngineStatusTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string root = dir.file("archive");

  VorpEngine engineWith(std::vector<Source> sources) {
    return VorpEngine(std::make_shared<SourceRegistry>(dir.file("sources.json"), std::move(sources)), root,
                      IngesterRegistry::standard(), nullptr, {});
  }
};

TEST_F(VorpEngineStatusTest, WritesAndReadsBackStatusAndMachineFiles) {
  VorpEngine e = engineWith({});
  const CoverageReport r = reportAt(TimePoint::fromSeconds(1714534200));
  e.writeStatus(r, std::nullopt);
  EXPECT_FALSE(fs::exists(root + "/machines"));
  const std::string text = FileSystem::readFile(e.statusPath());
  EXPECT_NE(text.find("\"generatedAt\" : \"2024-05-01T03:30:00Z\""), std::string::npos);
  ASSERT_TRUE(VorpEngine::readStatus(e.statusPath()));

  e.writeStatus(r, std::string(""));  // an empty id is still an id
  EXPECT_TRUE(fs::exists(root + "/machines/.json"));
  e.writeStatus(r, std::string("lab/mini"));
  test::writeFile(root + "/machines/notes.txt", "hello");
  test::writeFile(root + "/machines/broken.json", "{\"generatedAt\":");
  auto listed = VorpEngine::machineStatuses(root);
  std::vector<std::string> ids;
  for (auto& [id, report] : listed) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"", "lab_mini"}));
  EXPECT_TRUE(VorpEngine::machineStatuses(dir.file("nowhere")).empty());
}

TEST_F(VorpEngineStatusTest, DamagedOrMissingStatusReadsAsAbsent) {
  EXPECT_FALSE(VorpEngine::readStatus(dir.file("missing.json")));
  const std::string full = JsonWriter::pretty(toJson(reportAt(TimePoint::fromSeconds(1714534200))));
  test::writeFile(dir.file("truncated.json"), full.substr(0, full.size() / 2));
  EXPECT_FALSE(VorpEngine::readStatus(dir.file("truncated.json")));
  test::writeFile(dir.file("fraction.json"), "{\"generatedAt\":\"2024-05-01T03:30:00.5Z\"}");
  EXPECT_FALSE(VorpEngine::readStatus(dir.file("fraction.json")));
}

TEST_F(VorpEngineStatusTest, StalenessIsStrictlyBeyondMaxAge) {
  const TimePoint now = TimePoint::fromSeconds(1750000000);
  EXPECT_TRUE(VorpEngine::isStale(std::nullopt, 100, now));
  EXPECT_FALSE(VorpEngine::isStale(reportAt(now - 100), 100, now));
  EXPECT_TRUE(VorpEngine::isStale(reportAt(now - 101), 100, now));
  EXPECT_FALSE(VorpEngine::isStale(reportAt(now + 1000), 0, now));
}

TEST_F(VorpEngineStatusTest, CoverageOfOwnersWithAndWithoutStores) {
  auto source = [](std::string id, std::string owner) {
    return makeSource(id, owner, "/nowhere/" + id, SourceFormat::macosMessagesFolder);
  };
  VorpEngine e = engineWith({source("s1", "bob"), source("s2", "alice")});
  {
    VorpStore store(e.vorpPath("alice"));
    VorpMessage m{"G1", "alice", "hi", TimePoint::fromSeconds(1700000000), 1, false, {}, {}, {}, {}, {}, {"s2"}};
    store.mergeBatch(std::vector<VorpMessage>{m});
  }
  // The last report's reachable ranges of alice feed her analysis.
  CoverageReport last = reportAt(TimePoint::fromSeconds(1700000000));
  SourceCoverage s2;
  s2.sourceID = "s2";
  s2.owner = "alice";
  s2.format = "macosMessagesFolder";
  s2.messagesIngested = 1;
  s2.range = DateRange{TimePoint::fromSeconds(1600000000), TimePoint::fromSeconds(1700000000)};
  s2.reachable = true;
  last.sources.push_back(s2);
  e.writeStatus(last, std::nullopt);

  // bob has no archive yet: not listed, and none is made for him.
  const auto coverage = e.coverage(TimePoint::fromSeconds(1700000000 + 86400 * 40));
  ASSERT_EQ(coverage.size(), 1u);
  EXPECT_EQ(coverage[0].owner, "alice");
  EXPECT_EQ(coverage[0].totalMessages, 1);
  ASSERT_FALSE(coverage[0].gaps.empty());
  EXPECT_EQ(coverage[0].gaps.back().kind, GapKind::trailing);
  EXPECT_FALSE(fs::exists(e.vorpPath("bob")));
}

TEST_F(VorpEngineStatusTest, AFarDateOrTextThatIsNotUtf8StillReadsBack) {
  VorpEngine e = engineWith({});
  // A damaged message date far in the future, and an error sentence naming
  // an attachment file whose name is not UTF-8.
  CoverageReport r = reportAt(TimePoint::fromSeconds(316600820645.0));  // year 12002
  r.verificationErrors = {"attachment G1: could not read /b/Sicherung-M\xfcller.jpg"};
  e.writeStatus(r, std::string("mini"));
  for (const std::string& path : {e.statusPath(), root + "/machines/mini.json"}) {
    const auto back = VorpEngine::readStatus(path);
    ASSERT_TRUE(back) << path;
    EXPECT_EQ(back->generatedAt, r.generatedAt);
    EXPECT_EQ(back->verificationErrors,
              std::vector<std::string>{"attachment G1: could not read /b/Sicherung-M\uFFFDller.jpg"});
  }
}

}  // namespace
}  // namespace tessaly
