// A run over a Messages database that Messages has open (its write-ahead
// log beside it) reads it from one private copy, whatever it asks of it: the
// read, the decision again of what the rules kept out, and every quiet
// window of the coverage. A copy a killed run left is removed by the next
// run; one a running process holds is not.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/CoverageAnalyzer.h"
#include "ingest/IngesterRegistry.h"
#include "ingest/LiveDatabaseCopy.h"
#include "run/VorpEngine.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 86400;
constexpr int64_t kFirstDay = 1672531200;  // 2023-01-01
constexpr int kActiveDays = 6;             // 40 days apart: five silences

std::vector<std::string> copiesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("tessaly-live-", 0) == 0) found.push_back(entry.path().string());
  return found;
}

class LiveSourceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp);
    // Ann writes at 09:00 on six days 40 days apart; a short code writes in
    // the third silence, which the rules keep out.
    fs::create_directories(folder);
    {
      fixture::MessagesDatabase db(folder + "/chat.db");
      const int64_t ann = db.addHandle("ann@example.com");
      const int64_t code = db.addHandle("12345", "SMS");
      const int64_t annChat = db.addChat("ann@example.com", std::nullopt);
      const int64_t codeChat = db.addChat("12345", std::nullopt);
      const auto say = [&](const std::string& guid, int64_t unixSecond, int64_t handle, int64_t chat) {
        fixture::MessagesDatabase::Message m;
        m.guid = guid;
        m.text = "message " + guid;
        m.date = fixture::rawDate(unixSecond - 978307200, fixture::DateUnit::nanoseconds);
        m.handleRowID = handle;
        db.linkChatMessage(chat, db.addMessage(m));
      };
      for (int d = 0; d < kActiveDays; ++d)
        say("A-" + std::to_string(d), kFirstDay + d * 40 * kDay + 9 * 3600, ann, annChat);
      say("CODE-1", kFirstDay + 100 * kDay + 9 * 3600, code, codeChat);
      db.close();
    }
    // Messages has it open: its newest row only in the log, which stays.
    ASSERT_EQ(sqlite3_open((folder + "/chat.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           ("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO message (guid, text, "
                            "date, handle_id) VALUES ('A-log', 'in the log', " +
                            std::to_string(fixture::rawDate(kFirstDay + 3600 - 978307200,
                                                            fixture::DateUnit::nanoseconds)) +
                            ", 1);")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(LiveDatabaseCopy::isNeeded(folder + "/chat.db"));
    registry->add(test::makeSource("mac", "me", folder, SourceFormat::macosMessagesFolder));
    registry->save();
    options.persist = true;
  }
  void TearDown() override { sqlite3_close(writer); }

  VorpEngine engine() const { return VorpEngine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, rules); }

  test::TempDir dir;
  const std::string tmp = dir.file("tmp");
  test::ScopedEnvironment tmpdir{"TMPDIR", tmp};
  const std::string folder = dir.file("sources/mac");
  sqlite3* writer = nullptr;
  std::shared_ptr<SourceRegistry> registry =
      std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  const FilterSet rules{
      {FilterRule{"codes", FilterRule::Kind::shortcode, "", FilterRule::Effect::exclude, std::nullopt, true}}, {}};
  VorpEngine::RunOptions options;
};

// The five silences' verdicts: the third holds the short code's message,
// which the rules keep out; the others are quiet.
void expectVerdicts(const std::vector<CoverageGap>& gaps) {
  std::vector<CoverageGap> inner;
  for (const CoverageGap& g : gaps)
    if (g.kind != GapKind::trailing) inner.push_back(g);
  ASSERT_EQ(inner.size(), static_cast<size_t>(kActiveDays - 1));
  for (size_t i = 0; i < inner.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inner[i].start, TimePoint{static_cast<double>(kFirstDay + static_cast<int64_t>(i) * 40 * kDay)});
    EXPECT_EQ(inner[i].kind, GapKind::quiet);
    EXPECT_EQ(inner[i].notArchived, std::nullopt);
    if (i == 2) {
      EXPECT_EQ(inner[i].keptOut, 1);
      EXPECT_EQ(inner[i].note, CoverageAnalyzer::keptOutNote(1));
    } else {
      EXPECT_EQ(inner[i].keptOut, std::nullopt);
      EXPECT_EQ(inner[i].note, std::string(CoverageAnalyzer::quietNote));
    }
  }
}

// A night with nothing new copies the database once, for the read, the
// decision again of the kept-out message and all five windows; the gaps
// command likewise once. The verdicts are those of every such check, and
// nothing is left in the temporary folder.
TEST_F(LiveSourceRun, ANothingNewNightCopiesALiveSourceOnce) {
  const CoverageReport first = engine().run(options);
  ASSERT_EQ(first.newThisRun, kActiveDays + 1);
  ASSERT_EQ(first.filteredOut, 1);

  const int64_t before = LiveDatabaseCopy::copiesMade();
  const CoverageReport night = engine().run(options);
  EXPECT_EQ(LiveDatabaseCopy::copiesMade() - before, 1);
  EXPECT_EQ(night.newThisRun, 0);
  EXPECT_TRUE(night.verificationErrors.empty()) << night.verificationErrors.front();
  expectVerdicts(night.gaps);
  EXPECT_TRUE(copiesIn(tmp).empty());

  const int64_t beforeGaps = LiveDatabaseCopy::copiesMade();
  const std::vector<OwnerCoverage> coverage = engine().coverage(TimePoint::now());
  EXPECT_EQ(LiveDatabaseCopy::copiesMade() - beforeGaps, 1);
  ASSERT_EQ(coverage.size(), 1u);
  expectVerdicts(coverage[0].gaps);
  EXPECT_TRUE(copiesIn(tmp).empty());
}

// A database that three owners' sources name, one through a link to its
// folder, one through a link to the file itself (its log lies beside the
// file, not the link), is copied once a night too, and each owner's archive
// takes what it holds, the row in the log included; the copy goes with the
// run.
TEST_F(LiveSourceRun, OwnersOfOneDatabaseShareOneCopyANight) {
  const std::string linked = dir.file("sources/linked");
  fs::create_directory_symlink(folder, linked);
  registry->add(test::makeSource("mac-you", "you", linked + "/./", SourceFormat::macosMessagesFolder));
  const std::string fileLinked = dir.file("sources/file-linked");
  fs::create_directories(fileLinked);
  fs::create_symlink(folder + "/chat.db", fileLinked + "/chat.db");
  registry->add(test::makeSource("mac-them", "them", fileLinked, SourceFormat::macosMessagesFolder));
  registry->save();
  const CoverageReport first = engine().run(options);
  ASSERT_EQ(first.newThisRun, 3 * (kActiveDays + 1));

  const int64_t before = LiveDatabaseCopy::copiesMade();
  const CoverageReport night = engine().run(options);
  EXPECT_EQ(LiveDatabaseCopy::copiesMade() - before, 1);
  EXPECT_EQ(night.newThisRun, 0);
  EXPECT_TRUE(night.verificationErrors.empty()) << night.verificationErrors.front();
  EXPECT_TRUE(copiesIn(tmp).empty());
  for (const char* owner : {"me", "you", "them"})
    EXPECT_EQ(test::queryFile(dir.file("archive") + "/" + owner + "/vorp.db",
                              "SELECT COUNT(*) FROM message WHERE guid = 'A-log'")[0][0],
              "1")
        << owner;
}

// A copy a killed run left (its folder unlocked) goes with the next run; a
// copy this process still reads from, and another user's, stay.
TEST_F(LiveSourceRun, TheNextRunRemovesTheCopiesAKilledRunLeft) {
  const std::string stale = tmp + "/tessaly-live-K1ll3d";
  fs::create_directories(stale);
  fs::copy_file(folder + "/chat.db", stale + "/chat.db");
  fs::copy_file(folder + "/chat.db-wal", stale + "/chat.db-wal");
  const std::string others = tmp + "/tessaly-live-0th3rs";
  fs::create_directories(others);
  fs::copy_file(folder + "/chat.db", others + "/chat.db");
  ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  const LiveDatabaseCopy held = LiveDatabaseCopy::take(folder + "/chat.db", tmp);

  const CoverageReport report = engine().run(options);
  EXPECT_EQ(report.newThisRun, kActiveDays + 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(others + "/chat.db"));
  EXPECT_TRUE(fs::exists(held.databasePath()));
  EXPECT_EQ(copiesIn(tmp).size(), 2u);
}

}  // namespace
}  // namespace tessaly
