#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// What a run could not keep of the files it writes last is said in the
// report it still returns (with what else it did and owes), never silent:
// STATUS.json that cannot be replaced, and the folder of the source list or
// of STATUS.json that cannot be synced after the rename. A folder that
// cannot be synced is one its writer may write but not read, so the run
// takes place as the unprivileged "nobody" that owns it.
TEST_F(VorpEngineStatusTest, WhatARunCouldNotKeepOfItsListOrStatusIsSaid) {
  ::chmod(dir.path().c_str(), 0755);
  const std::string settings = dir.file("settings");
  fs::create_directories(settings);
  fs::create_directories(root);
  const std::string listPath = settings + "/sources.json";
  const std::string statusPath = root + "/STATUS.json";
  struct Case {
    std::string what;
    std::string unwritable;  // a folder made unreadable ("" for none)
    bool statusIsAFolder;
    std::string said;        // the start of the sentence
  };
  const std::vector<Case> cases = {
      {"STATUS.json cannot be replaced", "", true, "the status of this run could not be written: "},
      {"the source list's folder cannot be synced", settings, false, "the new content of " + listPath + " was written"},
      {"the status file's folder cannot be synced", root, false, "the new content of " + statusPath + " was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(statusPath);
    if (c.statusIsAFolder) fs::create_directories(statusPath + "/held");
    // 0: said and flagged; 1: not flagged; 2: not said; 3: the run failed.
    const auto runAndJudge = [&]() -> int {
      try {
        VorpEngine e(std::make_shared<SourceRegistry>(listPath, std::vector<Source>{}), root,
                     IngesterRegistry::standard(), nullptr, {});
        VorpEngine::RunOptions options;
        options.persist = true;
        const CoverageReport r = e.run(options);
        if (!r.listOrStatusNotSynced) return 1;
        const bool said = std::any_of(r.verificationErrors.begin(), r.verificationErrors.end(),
                                      [&](const std::string& e) { return e.rfind(c.said, 0) == 0; });
        return said ? 0 : 2;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the run failed: %s\n", e.what());
        return 3;
      }
    };
    if (c.unwritable.empty()) {
      EXPECT_EQ(runAndJudge(), 0);
      continue;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a folder's failed sync needs root to hand it to another account";
    for (const std::string& folder : {settings, root}) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ::chmod(c.unwritable.c_str(), 0300);  // write and search, no read
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
      ::_exit(runAndJudge());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(c.unwritable.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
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
