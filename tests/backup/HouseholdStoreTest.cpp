// household.json on disk and the machines' run reports: round trip, the
// unreadable file that is never overwritten, and the owner and tie rules of
// the reports and their merge.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "platform/FileSystem.h"
#include "backup/HouseholdStore.h"
#include "common/Path.h"
#include "records/CoverageReport.h"
#include "settings/ConfigFile.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::TempDir;
using test::writeFile;

const TimePoint kNow = TimePoint::fromSeconds(1'750'000'000.75);

Household sample() {
  Household h{"Your Macs", {}};
  h.recordRun("sam", "M1", "Studio", kNow, 12);
  h.recordRun("sam", "M2", "Laptop", kNow - 3600.25, 0);
  h.members.push_back(
      Household::Member{"kim", "Kim", Household::Role::host, {ContributingMac{"M3", "Old", "kim", std::nullopt, 0}}});
  return h;
}

TEST(HouseholdStore, RoundTripDropsFractionsAndOmitsAbsentRuns) {
  TempDir dir;
  const Household h = sample();
  HouseholdStore::save(h, dir.path(), false);
  EXPECT_EQ(HouseholdStore::path(dir.path()), Path::join(dir.path(), "household.json"));
  const std::string text = FileSystem::readFile(HouseholdStore::path(dir.path()));
  EXPECT_NE(text.find("\"lastRunAt\" : \"2025-06-15T15:06:40Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"role\" : \"host\""), std::string::npos);
  // Kim's Mac never ran: no lastRunAt key for it, so two in all.
  size_t count = 0;
  for (size_t at = text.find("lastRunAt"); at != std::string::npos; at = text.find("lastRunAt", at + 1)) ++count;
  EXPECT_EQ(count, 2u);

  const HouseholdStore::LoadResult loaded = HouseholdStore::load(dir.path());
  ASSERT_TRUE(loaded.household().has_value());
  Household expected = h;
  expected.members[0].macs[0].lastRunAt = TimePoint::fromSeconds(1'750'000'000);
  expected.members[0].macs[1].lastRunAt = TimePoint::fromSeconds(1'749'996'400);
  EXPECT_EQ(*loaded.household(), expected);
  EXPECT_FALSE(loaded.problem().has_value());
}

TEST(HouseholdStore, AbsentAndUnreadableFiles) {
  TempDir dir;
  EXPECT_EQ(HouseholdStore::load(dir.path()), HouseholdStore::LoadResult::absent());

  const std::string file = HouseholdStore::path(dir.path());
  writeFile(file, "");
  EXPECT_EQ(HouseholdStore::load(dir.path()).problem(), std::string(ConfigFile::emptyFileReason));

  // Tests run as root, which reads any file: a folder at the path is a file
  // that exists and cannot be read.
  TempDir other;
  FileSystem::createFolders(HouseholdStore::path(other.path()));
  EXPECT_EQ(HouseholdStore::load(other.path()).problem(), std::string(ConfigFile::couldNotBeOpenedReason));
}

TEST(HouseholdStore, UndecodableFileIsUnreadableAndNeverOverwritten) {
  TempDir dir;
  const std::string file = HouseholdStore::path(dir.path());
  const std::vector<std::string> bad{
      R"({"name":"Home","members":[{"owner":"a","displayName":"A","role":"admin","macs":[]}]})",
      R"({"name":"Home"})",
      R"({"name":"Home","members":[{"owner":"a","displayName":"A","role":"member","macs":[{"machineID":"m"}]}]})",
      R"({"name":5,"members":[]})",
      "{not json",
  };
  for (const std::string& content : bad) {
    writeFile(file, content);
    const HouseholdStore::LoadResult result = HouseholdStore::load(dir.path());
    ASSERT_TRUE(result.isUnreadable()) << content;
    EXPECT_FALSE(result.problem()->empty());
    try {
      HouseholdStore::save(sample(), dir.path(), result.isUnreadable());
      ADD_FAILURE() << "a blocked save wrote";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "sqlite: refusing to overwrite " + file +
                                           ": the existing file could not be read, so writing would destroy it");
    }
    EXPECT_EQ(FileSystem::readFile(file), content);
  }
}

CoverageReport report(TimePoint at, int64_t newThisRun, std::vector<SourceCoverage> sources) {
  CoverageReport r;
  r.generatedAt = at;
  r.newThisRun = newThisRun;
  r.sources = std::move(sources);
  return r;
}

SourceCoverage source(const std::string& id, const std::string& owner, int64_t messages, bool reachable) {
  SourceCoverage s;
  s.sourceID = id;
  s.owner = owner;
  s.format = "liveChatDB";
  s.messagesIngested = messages;
  s.reachable = reachable;
  return s;
}

void writeStatus(const std::string& root, const std::string& machine, const CoverageReport& r) {
  writeFile(Path::join(Path::join(root, "machines"), machine + ".json"),
            ConfigFile::encode(toJson(r, DateForm::iso8601)));
}

TEST(HouseholdStore, MachineReportsPickTheOwnerByMessagesThenByName) {
  TempDir root;
  const TimePoint at = TimePoint::fromSeconds(1'750'000'000);
  writeStatus(
      root.path(), "aaa-tie",
      report(at, 7, {source("s1", "zoe", 10, true), source("s2", "amy", 10, true), source("s3", "bob", 99, false)}));
  writeStatus(
      root.path(), "bbb-most",
      report(at, 1, {source("s1", "amy", 3, true), source("s2", "zoe", 4, true), source("s3", "zoe", -50, true)}));
  writeStatus(root.path(), "ccc-unreachable",
              report(at, 2, {source("s1", "kim", 0, false), source("s2", "lee", 0, false)}));
  writeStatus(root.path(), "ddd-zero", report(at, 0, {source("s1", "max", 0, true)}));
  writeStatus(root.path(), "eee-nosource", report(at, 3, {}));
  writeStatus(root.path(), "fff-emptyowner", report(at, 3, {source("s1", "", 5, true)}));
  writeFile(Path::join(Path::join(root.path(), "machines"), "ggg-broken.json"), "{");

  std::vector<HouseholdStore::MachineReport> reports = HouseholdStore::machineReports(root.path());
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.machineID < b.machineID; });
  EXPECT_EQ(reports, (std::vector<HouseholdStore::MachineReport>{{"aaa-tie", "amy", at, 7},
                                                                 {"bbb-most", "zoe", at, 1},
                                                                 {"ccc-unreachable", "kim", at, 2, false},
                                                                 {"ddd-zero", "max", at, 0}}));
  EXPECT_TRUE(HouseholdStore::machineReports(Path::join(root.path(), "missing")).empty());
}

TEST(HouseholdStore, MergeAppliesOnlyNewerRunsAndNamesUnknownMacs) {
  const TimePoint at = TimePoint::fromSeconds(1'750'000'000);
  Household h{"Your Macs", {}};
  h.recordRun("sam", "M1", "Studio", at, 4);

  EXPECT_EQ(HouseholdStore::merge({{"M1", "sam", at, 9}}, h, {}), 0);
  EXPECT_EQ(h.members[0].macs[0].lastRunMessages, 4);
  EXPECT_EQ(HouseholdStore::merge({{"M1", "sam", at - 10, 9}}, h, {}), 0);

  EXPECT_EQ(HouseholdStore::merge({{"M1", "sam", at + 60, 9}}, h, {}), 1);
  EXPECT_EQ(h.members[0].macs[0], (ContributingMac{"M1", "Studio", "sam", at + 60, 9}));

  EXPECT_EQ(
      HouseholdStore::merge({{"0123456789abcdef", "kim", at, 2}, {"M9", "kim", at, 1}}, h, {{"M9", "Kim's iMac"}}), 2);
  ASSERT_EQ(h.members.size(), 2u);
  EXPECT_EQ(h.members[1].displayName, "Kim");
  EXPECT_EQ(h.members[1].macs[0].displayName, "Mac 01234567");
  EXPECT_EQ(h.members[1].macs[1].displayName, "Kim's iMac");
  EXPECT_EQ(HouseholdStore::merge({{"M7", "lee", at, 2}}, h, {}), 1);
  EXPECT_EQ(h.members[2].macs[0].displayName, "Mac M7");
}

// A Mac whose night could read none of its sources (its Messages folder
// unreadable: access taken away, the folder gone) archived nothing: the
// household must not call its owner archived today and up to date.
TEST(HouseholdStore, ARunThatReadNoSourceIsNotShownAsArchiving) {
  TempDir root;
  const TimePoint at = TimePoint::fromSeconds(1'750'000'000);
  writeStatus(root.path(), "kim-mac", report(at, 0, {source("s1", "kim", 0, false)}));
  Household h{"Your Macs", {}};
  HouseholdStore::merge(HouseholdStore::machineReports(root.path()), h, {});
  ASSERT_EQ(h.members.size(), 1u);
  EXPECT_NE(h.members[0].statusText(at + 3600, 3), "Archived today");
  EXPECT_TRUE(h.needsAttention(at + 3600, 3)) << h.summary(at + 3600, 3);

  // A Mac that archived before and now reads nothing keeps its last real
  // run, so its silence alert still comes when that run grows old.
  Household known{"Your Macs", {}};
  known.recordRun("kim", "kim-mac", "Kim's Mac", at - 5 * 86400.0, 40);
  EXPECT_EQ(HouseholdStore::merge(HouseholdStore::machineReports(root.path()), known, {}), 0);
  EXPECT_EQ(known.members[0].macs[0].lastRunAt, at - 5 * 86400.0);
  EXPECT_TRUE(known.needsAttention(at, 3));
}

// A run that found its Messages database but could not open or read it
// (access taken away, a damaged or locked file) writes the source as
// reachable with an error: it archived nothing all the same, so the
// household must not call its owner archived today.
TEST(HouseholdStore, ARunWhoseEverySourceFailedToReadIsNotShownAsArchiving) {
  TempDir root;
  const TimePoint at = TimePoint::fromSeconds(1'750'000'000);
  SourceCoverage failed = source("s1", "kim", 0, true);
  failed.error = "unable to open database file";
  writeStatus(root.path(), "kim-mac", report(at, 0, {failed}));
  Household h{"Your Macs", {}};
  HouseholdStore::merge(HouseholdStore::machineReports(root.path()), h, {});
  ASSERT_EQ(h.members.size(), 1u);
  EXPECT_NE(h.members[0].statusText(at + 3600, 3), "Archived today");
  EXPECT_TRUE(h.needsAttention(at + 3600, 3)) << h.summary(at + 3600, 3);

  Household known{"Your Macs", {}};
  known.recordRun("kim", "kim-mac", "Kim's Mac", at - 5 * 86400.0, 40);
  HouseholdStore::merge(HouseholdStore::machineReports(root.path()), known, {});
  EXPECT_EQ(known.members[0].macs[0].lastRunAt, at - 5 * 86400.0);
  EXPECT_TRUE(known.needsAttention(at, 3)) << known.summary(at, 3);
}

// The stored names of computers with no name of their own are shown as
// computers; any other name, even one with "Mac" in it, as it stands.
TEST(HouseholdStore, ShownNamesOfUnnamedComputers) {
  struct Case {
    const char* stored;
    const char* machineID;
    const char* shown;
  };
  for (const Case& c : {Case{"Mac 01234567", "0123456789abcdef", "Computer 01234567"},
                        Case{"Mac M7", "M7", "Computer M7"}, Case{"This Mac", "M1", "This computer"},
                        Case{"Mac 01234567", "fedcba9876543210", "Mac 01234567"},
                        Case{"Kim's iMac", "M9", "Kim's iMac"}, Case{"Mac mini", "M2", "Mac mini"}}) {
    EXPECT_EQ(HouseholdStore::shownMachineName(c.stored, c.machineID), c.shown) << c.stored;
  }
}

// Several processes (threads with their own lock descriptors stand for
// them here) change household.json at once, each from a copy it read
// earlier: every change lands, because each one is applied to the file as
// it is under the lock, not to the copy.
TEST(HouseholdStore, UpdatesAreALockedReadChangeWrite) {
  TempDir dir;
  const Household fresh{"Your Macs", {}};
  const Household stale = fresh;  // what every writer had read before
  std::vector<std::thread> writers;
  for (const std::string owner : {"amy", "ben", "cal"}) {
    writers.emplace_back([&, owner] {
      HouseholdStore::update(
          dir.path(), [&](Household& h) { h.recordRun(owner, "M-" + owner, "Mac", kNow, 1); }, false, stale);
    });
  }
  for (std::thread& t : writers) t.join();
  const std::optional<Household> saved = HouseholdStore::load(dir.path()).household();
  ASSERT_TRUE(saved.has_value());
  std::vector<std::string> owners;
  for (const Household::Member& m : saved->members) owners.push_back(m.owner);
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<std::string>{"amy", "ben", "cal"}));

  // A change made from a copy that no longer matches the file keeps what
  // another process wrote meanwhile.
  Household other = *saved;
  other.recordRun("dee", "M-dee", "Mac", kNow, 1);
  HouseholdStore::save(other, dir.path(), false);
  const Household result = HouseholdStore::update(
      dir.path(), [](Household& h) { h.unlink("amy"); }, false, fresh);
  owners.clear();
  const Household after = *HouseholdStore::load(dir.path()).household();
  for (const Household::Member& m : after.members) owners.push_back(m.owner);
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<std::string>{"ben", "cal", "dee"}));
  EXPECT_EQ(result, after);

  // An unreadable file, or one the caller could not read, is never written.
  EXPECT_ANY_THROW(HouseholdStore::update(dir.path(), [](Household&) {}, true, fresh));
  writeFile(HouseholdStore::path(dir.path()), "{");
  EXPECT_ANY_THROW(HouseholdStore::update(dir.path(), [](Household& h) { h.name = "x"; }, false, fresh));
  EXPECT_EQ(FileSystem::readFile(HouseholdStore::path(dir.path())), "{");
}

}  // namespace
}  // namespace tessaly
