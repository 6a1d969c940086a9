// A run over a source database that fails its integrity check: the rows
// that can be read are merged, the report names the damage, and the
// source's watermark stays where it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "ingest/ChatDBReader.h"
#include "ingest/LiveDatabaseCopy.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

// A persisting run that checks a sample of 50 and copies no attachment files.
VorpEngine::RunOptions checkingFifty() {
  VorpEngine::RunOptions options;
  options.verifySampleLimit = 50;
  options.persist = true;
  return options;
}

// chat.db in `folder` with one flipped bit in its date index.
void writeDamagedChatDB(const std::string& folder) {
  std::filesystem::create_directories(folder);
  fixture::writeDatabaseWithDamagedDateIndex(folder + "/chat.db");
}

TEST(DamagedSourceRunTest, ReadableRowsAreKeptTheDamageReportedAndTheWatermarkKept) {
  test::TempDir dir;
  const std::string folder = dir.file("Messages");
  writeDamagedChatDB(folder);
  auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  Source source = makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder);
  source.lastIngestedWatermark = 5;
  registry->add(source);
  registry->save();
  VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});

  const CoverageReport report = engine.run(checkingFifty());

  ASSERT_EQ(report.sources.size(), 1u);
  const SourceCoverage& entry = report.sources[0];
  ASSERT_TRUE(entry.error.has_value());
  EXPECT_EQ(entry.error->rfind("the database " + folder + "/chat.db is damaged (integrity check: ", 0), 0u)
      << *entry.error;
  EXPECT_NE(entry.error->find("; the rows that could be read were kept and its watermark was not moved"),
            std::string::npos);
  EXPECT_GT(entry.messagesIngested, 0);
  EXPECT_EQ(report.verificationErrors, (std::vector<std::string>{"source mac: " + *entry.error}));
  EXPECT_GT(report.totalUniqueMessages, 40);  // the readable rows were merged
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 5);
}

// The damage is found beside the run's later steps, yet reported where
// the source's read is: before what later sources report.
TEST(DamagedSourceRunTest, TheDamageIsReportedInTheOrderOfTheSources) {
  test::TempDir dir;
  const std::string folder = dir.file("Messages");
  writeDamagedChatDB(folder);
  auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  for (const auto& [id, path] : {std::pair<std::string, std::string>{"mac", folder}, {"gone", dir.file("missing")}})
    registry->add(makeSource(id, "alice", path, SourceFormat::macosMessagesFolder));
  registry->save();
  VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});

  const CoverageReport report = engine.run(checkingFifty());

  ASSERT_EQ(report.sources.size(), 2u);
  ASSERT_TRUE(report.sources[0].error.has_value());
  EXPECT_EQ(report.verificationErrors,
            (std::vector<std::string>{"source mac: " + *report.sources[0].error, "source gone unreachable"}));
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, std::nullopt);
}

// A run that reads no row of a source file found sound by an earlier run's
// check, and not written since, takes that verdict without checking again
// and reports what a run that checks it again reports; damage written into
// the file since, even with its modification time set back, is still found,
// reported where the read is, and the source's watermark stays. So too for
// a database Messages has open, read from a private copy with its log.
TEST(DamagedSourceRunTest, ARunWithNothingNewFindsDamageWrittenSinceTheLastCheck) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open, with a log beside it" : "in place");
    test::TempDir dir;
    const std::string folder = dir.file("Messages");
    writeDamagedChatDB(folder);
    const std::string chatDB = folder + "/chat.db";
    fixture::toggleDateIndexDamage(chatDB);  // sound
    // A writer in write-ahead-log mode whose row lies in the log only, on a
    // page of its own, so that the log holds no page of the date index.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> writer(nullptr, sqlite3_close);
    if (open) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(chatDB.c_str(), &db), SQLITE_OK);
      writer.reset(db);
      ASSERT_EQ(sqlite3_exec(db,
                             "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE note (x); "
                             "INSERT INTO note VALUES (1);",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      ASSERT_TRUE(std::filesystem::exists(chatDB + "-wal"));
    }
    auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
    registry->add(makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder));
    registry->save();
    VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});
    const VorpEngine::RunOptions options = checkingFifty();

    const CoverageReport first = engine.run(options);
    EXPECT_EQ(first.newThisRun, 50);
    EXPECT_TRUE(first.verificationErrors.empty());
    // The files found sound are kept beside the source list.
    const Json kept = JsonRead::parse(FileSystem::readFile(dir.file("settings/source-checks.json")));
    ASSERT_EQ(kept.at("files").size(), 1u);
    EXPECT_EQ(kept.at("files")[0].at("path"), chatDB);
    const std::string identity = kept.at("files")[0].at("identity");
    if (open)
      EXPECT_EQ(identity.rfind("database " + *LiveDatabaseCopy::identityText(chatDB) + "; log ", 0), 0u) << identity;
    else
      EXPECT_EQ(identity, *ChatDBReader::DeferredChecks::identityOf(chatDB));

    const int64_t checksBefore = ChatDBReader::checksMade();
    const CoverageReport second = engine.run(options);
    EXPECT_EQ(ChatDBReader::checksMade(), checksBefore);
    EXPECT_EQ(second.newThisRun, 0);
    ASSERT_EQ(second.sources.size(), 1u);
    EXPECT_EQ(second.sources[0].error, std::nullopt);
    EXPECT_TRUE(second.verificationErrors.empty());
    // Its report is that of a run that checks the files again.
    std::filesystem::remove(dir.file("settings/source-checks.json"));
    const CoverageReport checkedAgain = engine.run(options);
    EXPECT_EQ(ChatDBReader::checksMade(), checksBefore + 1);
    auto withoutTimes = [](const CoverageReport& r) {
      Json j = toJson(r);
      j.erase("generatedAt");
      j.erase("gaps");  // the trailing gap ends at the run's time
      return j;
    };
    EXPECT_EQ(withoutTimes(second), withoutTimes(checkedAgain));
    EXPECT_EQ(second.gaps.size(), checkedAgain.gaps.size());
    EXPECT_TRUE(std::filesystem::exists(dir.file("settings/source-checks.json")));

    struct stat before {};
    ASSERT_EQ(::stat(chatDB.c_str(), &before), 0);
    fixture::toggleDateIndexDamage(chatDB);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, chatDB.c_str(), times, 0), 0);
    const CoverageReport third = engine.run(options);
    EXPECT_EQ(third.newThisRun, 0);
    ASSERT_EQ(third.sources.size(), 1u);
    const std::optional<std::string>& error = third.sources[0].error;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("the database " + chatDB + " is damaged (integrity check: ", 0), 0u) << *error;
    EXPECT_EQ(third.verificationErrors, (std::vector<std::string>{"source mac: " + *error}));
    EXPECT_NE(error->find("; the rows that could be read were kept and its watermark was not moved"),
              std::string::npos);
  }
}

// A chat.db whose writer was killed in the middle of a write in
// rollback-journal mode: the archive holds what was committed, every row
// with its committed text, and the source's files stay as they were.
TEST(DamagedSourceRunTest, AnInterruptedWriteIsArchivedAsCommitted) {
  test::TempDir dir;
  const std::string folder = dir.file("Messages");
  std::filesystem::create_directories(folder);
  const std::map<std::string, std::string> committed = fixture::writeInterruptedWrite(folder + "/chat.db");
  const std::string journalBefore = test::sha256OfFile(folder + "/chat.db-journal");
  auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  registry->add(makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder));
  registry->save();
  VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});

  const CoverageReport report = engine.run(checkingFifty());

  EXPECT_TRUE(report.verificationErrors.empty());
  EXPECT_EQ(report.newThisRun, 60);
  std::map<std::string, std::string> archived;
  for (const test::SqlRow& row : test::queryFile(engine.vorpPath("alice"), "SELECT guid, text FROM message"))
    archived[row[0].value_or("")] = row[1].value_or("");
  EXPECT_EQ(archived, committed);
  EXPECT_EQ(test::sha256OfFile(folder + "/chat.db-journal"), journalBefore);
}

}  // namespace
}  // namespace tessaly
