// A run over a source database that fails its integrity check: the rows
// that can be read are merged, the report names the damage, and the
// source's watermark stays where it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "ingest/VorpEngine.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// chat.db in `folder` with one flipped bit in its date index: its ordered
// read repeats one row and misses another, without any SQLite error.
void writeDamagedChatDB(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/chat.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA page_size=4096;"
                         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE, text TEXT, "
                         "date INTEGER);"
                         "CREATE INDEX message_idx_date ON message(date);"
                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50) "
                         "INSERT INTO message (guid, text, date) "
                         "SELECT 'g' || x, 't' || x, 700000000000000000 + x * 60000000000 FROM c;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const int64_t root =
      *ReadOnlyDatabase(path).scalarInt("SELECT rootpage FROM sqlite_master WHERE name = 'message_idx_date'");
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg((root - 1) * 4096 + 4058);  // the size byte of the index page's third cell
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte ^ 0x10);
  file.seekp((root - 1) * 4096 + 4058);
  file.write(&byte, 1);
}

TEST(DamagedSourceRunTest, ReadableRowsAreKeptTheDamageReportedAndTheWatermarkKept) {
  test::TempDir dir;
  const std::string folder = dir.file("Messages");
  writeDamagedChatDB(folder);
  auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  Source source{"mac", "alice", folder, SourceFormat::macosMessagesFolder, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt};
  source.lastIngestedWatermark = 5;
  registry->add(source);
  registry->save();
  VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});

  const CoverageReport report =
      engine.run(VorpEngine::RunOptions{std::nullopt, false, false, 50, true, std::nullopt});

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

}  // namespace
}  // namespace tessaly
