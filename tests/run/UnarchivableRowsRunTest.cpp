// What a run cannot archive of a source is said in that source's block of
// the report: message rows without a guid, and a phone backup that is
// encrypted, however it was registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ReportFormatter.h"
#include "common/PlatformWords.h"
#include "ingest/DeviceBackupScanner.h"
#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

class UnarchivableRowsRunTest : public test::ArchiveRunTest {
 protected:
  CoverageReport run(const std::vector<Source>& sources) {
    VorpEngine e(registryWith(sources), dest, IngesterRegistry::standard(), nullptr, {});
    VorpEngine::RunOptions options;
    options.persist = true;
    options.verifySampleLimit = 50;
    return e.run(options);
  }
};

TEST_F(UnarchivableRowsRunTest, RowsWithoutAGuidAreCountedInTheSourcesBlock) {
  struct Case {
    int withoutGuid;
    std::string line;
  };
  for (const Case& c : {Case{2, "        2 rows have no id and were not archived\n"},
                        Case{1, "        1 row has no id and was not archived\n"}, Case{0, ""}}) {
    SCOPED_TRACE(c.withoutGuid);
    dest = dir.file("archive-" + std::to_string(c.withoutGuid));
    test::TempDir sources;
    const std::string folder = sources.file("Messages");
    std::filesystem::create_directories(folder);
    {
      fixture::MessagesDatabase db(folder + "/chat.db");
      for (int i = 1; i <= 5 + c.withoutGuid; ++i) {
        fixture::MessagesDatabase::Message m;
        if (i <= 5) m.guid = "G" + std::to_string(i);
        m.text = "row " + std::to_string(i);
        m.date = fixture::rawDate(700000000 + i * 60, fixture::DateUnit::nanoseconds);
        db.addMessage(m);
      }
    }
    const CoverageReport report = run({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    ASSERT_EQ(report.sources.size(), 1u);
    EXPECT_EQ(report.sources[0].messagesIngested, 5);
    EXPECT_EQ(report.sources[0].rowsWithoutGuid, c.withoutGuid);
    EXPECT_EQ(report.sources[0].error, std::nullopt);
    const std::string text = ReportFormatter::text(report);
    const std::string block = "        messages read: 5   attachments: 0\n" + c.line + "        period: ";
    EXPECT_NE(text.find(block), std::string::npos) << text;
    // The status file keeps the count.
    EXPECT_EQ(fromJson<CoverageReport>(toJson(report)).sources[0].rowsWithoutGuid, c.withoutGuid);
  }
}

// An encrypted backup registered from a scan (no readable messages) or by
// hand (as a backup with messages) says it is encrypted in its FAIL line.
TEST_F(UnarchivableRowsRunTest, AnEncryptedBackupSaysSo) {
  fixture::BackupOptions options;
  options.encrypted = true;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("backups"), options);
  const std::string sentence = PlatformWords::text(
      "This backup is encrypted, and Penwold cannot read an encrypted backup. In Finder, select your iPhone, untick "
      "\"Encrypt local backup\", and back up again.");
  EXPECT_EQ(DeviceBackupScanner::encryptedProblem(backup.folder), sentence);

  const CoverageReport report = run({makeSource("scanned", "alice", backup.folder, SourceFormat::iosBackupNoMessages),
                                     makeSource("by-hand", "alice", backup.folder, SourceFormat::iosDeviceBackup)});
  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[0].error, "registered, holds no readable messages (iosBackupNoMessages): " + sentence);
  EXPECT_EQ(report.sources[1].error, "source unreachable: " + sentence);
  const std::string text = ReportFormatter::text(report);
  EXPECT_NE(text.find("[FAIL] scanned"), std::string::npos) << text;
  EXPECT_NE(text.find("[FAIL] by-hand"), std::string::npos) << text;

  // One that is not encrypted is not said to be.
  options.encrypted = false;
  EXPECT_EQ(DeviceBackupScanner::encryptedProblem(fixture::writeIPhoneBackup(dir.file("plain"), options).folder),
            std::nullopt);
}

}  // namespace
}  // namespace tessaly
