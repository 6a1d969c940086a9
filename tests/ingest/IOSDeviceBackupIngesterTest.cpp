// Finding and reading the Messages database inside an iPhone backup.
#include "ingest/IOSDeviceBackupIngester.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>

#include "ingest/ChatDBReader.h"
#include "ingest/SourceGuidReader.h"
#include "records/VorpError.h"
#include "store/IOSBackupLayout.h"
#include "support/ArchiveRunTest.h"
#include "support/FolderDigest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

using fixture::BackupLayout;
using fixture::BackupOptions;

// Writes small iPhone backups with a fixture, finds the Messages database in them and reads it
// through the ingester and the GUID reader. Finding goes through the index, Manifest.db, which
// maps a domain and path to a file id, and the id gives the place of the stored file. The reading
// tests take a digest of the backup folder first and compare it afterwards, since reading must not
// change a backup. Failures are compared as exact texts, which this helper obtains by catching the
// exception.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Changes a backup's index after the fixture has written it. The ASSERT macros leave just this
// function, so after a failed statement the test is marked failed but its caller carries on.
void sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The tests below count on these 25 messages, for example when 10 of them are moved to the log and
// 15 remain.
BackupOptions smallBackup() {
  BackupOptions o;
  o.messages.messageCount = 25;
  o.messages.attachmentCount = 3;
  return o;
}

// Ties the constant to the id the fixture derives from domain and path. If the two differed, the
// lookup without an index would miss the files the fixture stores.
TEST(IOSDeviceBackupIngesterTest, KnownHashIsTheFileIdOfTheMessagesDatabase) {
  EXPECT_EQ(fixture::backupFileID("HomeDomain", "Library/SMS/sms.db"), IOSBackupLayout::knownSMSHash);
}

// The flat layout keeps the file directly in the backup folder, the two-level one in a subfolder
// named after the first two characters of the id. Without an index the known hash has to lead to
// the file in both.
TEST(IOSDeviceBackupIngesterTest, FindsTheDatabaseInBothLayouts) {
  for (BackupLayout layout : {BackupLayout::twoLevel, BackupLayout::flat}) {
    for (bool withIndex : {true, false}) {
      SCOPED_TRACE(std::string(layout == BackupLayout::flat ? "flat" : "two-level") + (withIndex ? "" : " no index"));
      test::TempDir dir;
      BackupOptions o = smallBackup();
      o.layout = layout;
      o.writeManifestDb = withIndex;
      const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
      EXPECT_EQ(IOSBackupLayout::locateSMSDatabase(backup.folder), backup.smsPath);
    }
  }
}

TEST(IOSDeviceBackupIngesterTest, TwoLevelLayoutComesFirst) {
  test::TempDir dir;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), smallBackup());
  // Puts a second copy at the flat place, so both candidates exist and the order of the search
  // alone decides.
  std::filesystem::copy_file(backup.smsPath, backup.folder + "/" + backup.smsFileID);
  EXPECT_EQ(IOSBackupLayout::locateSMSDatabase(backup.folder), backup.smsPath);
}

TEST(IOSDeviceBackupIngesterTest, IndexRowsAndFallbacks) {
  test::TempDir dir;
  {
    SCOPED_TRACE("no HomeDomain row, but a relative path ending in sms.db");
    BackupOptions o = smallBackup();
    o.smsDomain = "AppDomainGroup-group.com.apple.messages";
    o.smsRelativePath = "Library/Messages/sms.db";
    o.udid = "like";
    const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
    // Rules out the fallback: this file is not stored under the known hash, so finding it proves
    // that the index row was used.
    EXPECT_NE(backup.smsFileID, IOSBackupLayout::knownSMSHash);
    EXPECT_EQ(IOSBackupLayout::locateSMSDatabase(backup.folder), backup.smsPath);
  }
  {
    SCOPED_TRACE("no Files table: the known hash");
    BackupOptions o = smallBackup();
    o.manifestFilesTable = false;
    o.udid = "nofiles";
    const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
    EXPECT_EQ(IOSBackupLayout::locateSMSDatabase(backup.folder), backup.smsPath);
  }
  {
    SCOPED_TRACE("the index names an id that is not stored: the error names it");
    BackupOptions o = smallBackup();
    // Forty letters a form a valid id, so the lookup gets past the format check and fails because
    // nothing is stored there. It must not turn to the known hash instead.
    o.smsFileID = std::string(40, 'a');
    o.storeSMSDatabase = false;
    o.udid = "missing";
    const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
    EXPECT_EQ(errorText([&] { IOSBackupLayout::locateSMSDatabase(backup.folder); }),
              "blob missing: sms.db blob " + std::string(40, 'a') + " not found under " + backup.folder);
  }
  {
    SCOPED_TRACE("no backup folder at all");
    const std::string none = dir.file("none");
    EXPECT_EQ(
        errorText([&] { IOSBackupLayout::locateSMSDatabase(none); }),
        "blob missing: sms.db blob " + std::string(IOSBackupLayout::knownSMSHash) + " not found under " + none);
  }
}

TEST(IOSDeviceBackupIngesterTest, RefusesFileIdsThatAreNotPlainHex) {
  // The samples break the rule in different ways: path steps, upper-case digits, 39 digits instead
  // of 40, and a text of exactly 40 characters that contains slashes and dots, which a check of
  // the length alone would let through.
  for (const std::string bad :
       {"../../../../etc/passwd", "3DAAFD303EAE9074FFDCFA1624A3E890B20D593B", "3d834f8e9ff7eb1a9ac83e48f2956f3cdfb6bc4",
        "3d/../3d0d7e5fb2ce288813306e4d4636395e04"}) {
    SCOPED_TRACE(bad);
    test::TempDir dir;
    BackupOptions o = smallBackup();
    const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
    // The index names the bad id; the real file is still stored under the
    // known hash, and must not be used in its place either.
    sql(backup.folder + "/Manifest.db",
        "UPDATE Files SET fileID = '" + bad + "' WHERE relativePath = 'Library/SMS/sms.db';");
    const std::string text = errorText([&] { IOSBackupLayout::locateSMSDatabase(backup.folder); });
    EXPECT_EQ(text, "blob missing: the sms.db file id in " + backup.folder +
                        "/Manifest.db is not 40 lower-case hexadecimal digits; refusing to read it");
  }
  EXPECT_TRUE(IOSBackupLayout::isValidFileID(IOSBackupLayout::knownSMSHash));
}

TEST(IOSDeviceBackupIngesterTest, OnlyRegularFilesCount) {
  test::TempDir dir;
  BackupOptions o = smallBackup();
  o.storeSMSDatabase = false;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
  // A link at the two-level place and a folder at the flat place.
  fixture::generateMessagesDatabase(dir.file("elsewhere.db"), o.messages);
  std::filesystem::create_directories(std::filesystem::path(backup.smsPath).parent_path());
  // The link leads to a genuine Messages database, so a lookup that followed links would succeed
  // here and fail the test.
  std::filesystem::create_symlink(dir.file("elsewhere.db"), backup.smsPath);
  std::filesystem::create_directory(backup.folder + "/" + backup.smsFileID);
  EXPECT_EQ(errorText([&] {
              IOSBackupLayout::locateSMSDatabase(backup.folder);
            }).rfind("blob missing: sms.db blob ", 0),
            0u);
}

// An index that is present but cannot be read is an error, unlike one that is absent or has no
// Files table: there is no fallback to the known hash. The expected text includes the query, so
// rewording that query changes it.
TEST(IOSDeviceBackupIngesterTest, EncryptedIndexFailsWithTheSqliteError) {
  test::TempDir dir;
  BackupOptions o = smallBackup();
  o.encrypted = true;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
  const std::string text = errorText([&] { IOSBackupLayout::locateSMSDatabase(backup.folder); });
  EXPECT_EQ(text,
            "sqlite: prepare: file is not a database [SELECT 1 FROM sqlite_master WHERE type='table' AND "
            "name=? LIMIT 1;]");
}

TEST(IOSDeviceBackupIngesterTest, StreamsTheBackupsMessagesAndLeavesItUntouched) {
  test::TempDir dir;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), smallBackup());
  const auto before = test::folderDigest(backup.folder);
  const Source s = makeSource("ios-x", "bob", backup.folder, SourceFormat::iosDeviceBackup);
  std::vector<VorpMessage> messages;
  // The limit of 10 stops the read short of the 25 stored messages; the ingest below without a
  // limit returns them all.
  const IngestStats stats = IOSDeviceBackupIngester().ingestStreaming(
      s, std::nullopt, 10, [&](VorpMessage m) { messages.push_back(std::move(m)); }, [](VorpAttachment) {});
  EXPECT_EQ(stats.sourceID, "ios-x");
  EXPECT_EQ(stats.messagesRead, 10);
  EXPECT_EQ(messages[0].owner, "bob");
  EXPECT_EQ(IOSDeviceBackupIngester().ingest(s, std::nullopt, std::nullopt).messages.size(), 25u);
  EXPECT_EQ(test::folderDigest(backup.folder), before);

  // A missing backup fails before any callback.
  bool called = false;
  const Source gone = makeSource("ios-y", "bob", dir.file("gone"), SourceFormat::iosDeviceBackup);
  EXPECT_THROW(IOSDeviceBackupIngester().ingestStreaming(
                   gone, std::nullopt, std::nullopt, [&](VorpMessage) { called = true; }, [](VorpAttachment) {}),
               VorpError);
  EXPECT_FALSE(called);
}

// A phone backs up a database it had not checkpointed with its write-ahead
// log stored under an id of its own: the newest messages are only there, and
// every reader of the backup reads them, from a private copy, leaving the
// backup as it was.
TEST(IOSDeviceBackupIngesterTest, ReadsTheMessagesOnlyInTheWriteAheadLog) {
  test::TempDir dir;
  BackupOptions o = smallBackup();
  o.messages.attachmentCount = 0;
  // Of the 25 messages, 10 are left in the write-ahead log and 15 in the database file, so a
  // reader that overlooks the log comes out 10 short without any error.
  o.messagesOnlyInLog = 10;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
  ASSERT_TRUE(std::filesystem::exists(backup.logPath));
  const auto before = test::folderDigest(backup.folder);
  const Source s = makeSource("ios-x", "bob", backup.folder, SourceFormat::iosDeviceBackup);

  const IOSBackupLayout::StoredDatabase stored = IOSBackupLayout::locateSMSFiles(backup.folder);
  EXPECT_EQ(stored.files.database, backup.smsPath);
  EXPECT_EQ(stored.files.log, backup.logPath);
  EXPECT_EQ(stored.sharedMemory, backup.sharedMemoryPath);

  // The file alone holds the older 15.
  fixture::generateMessagesDatabase(dir.file("whole.db"), o.messages);
  // The same options written as one complete database give the reference. Pairs of guid and text
  // are compared, since a count alone would not notice wrong contents.
  std::set<std::string> whole;
  for (const VorpMessage& m : ChatDBReader().read(dir.file("whole.db"), "w", "bob", std::nullopt, std::nullopt).messages)
    whole.insert(m.guid + "|" + m.text.value_or(""));
  // SQLite looks for a log beside the database under the same name plus "-wal". Here the log is
  // stored under an id of its own, so opening the file directly misses it.
  EXPECT_EQ(ChatDBReader().read(backup.smsPath, "f", "bob", std::nullopt, std::nullopt).messages.size(), 15u);

  std::set<std::string> read;
  for (const VorpMessage& m : IOSDeviceBackupIngester().ingest(s, std::nullopt, std::nullopt).messages)
    read.insert(m.guid + "|" + m.text.value_or(""));
  EXPECT_EQ(read, whole);
  EXPECT_EQ(SourceGuidReader::read(s).messageGUIDs.size(), 25u);
  EXPECT_EQ(test::folderDigest(backup.folder), before);

  // A log the index lists but the backup lacks is said, never read past.
  std::filesystem::remove(backup.logPath);
  const std::string logID = std::filesystem::path(backup.logPath).filename().string();
  const std::string missing = "blob missing: sms.db-wal blob " + logID + " not found under " + backup.folder;
  EXPECT_EQ(errorText([&] { IOSDeviceBackupIngester().ingest(s, std::nullopt, std::nullopt); }), missing);
  EXPECT_EQ(errorText([&] { SourceGuidReader::read(s); }), missing);
}

// A phone backed up in the middle of a write in rollback-journal mode
// stores the journal under an id of its own: every reader of the backup
// reads what was committed, leaving the backup as it was; a journal the
// index lists but the backup lacks is said, never read past.
TEST(IOSDeviceBackupIngesterTest, ReadsWhatWasCommittedBeforeAnInterruptedWrite) {
  test::TempDir dir;
  BackupOptions o = smallBackup();
  o.messages.attachmentCount = 0;
  const auto backup = fixture::writeIPhoneBackup(dir.path(), o);
  // Replaces the fixture's database with one cut off in the middle of a write. The returned map of
  // guid to text holds the committed state, which is what the readers must give back.
  std::filesystem::remove(backup.smsPath);
  const std::map<std::string, std::string> committed = fixture::writeInterruptedWrite(backup.smsPath);
  const std::string journalID = fixture::backupFileID("HomeDomain", "Library/SMS/sms.db-journal");
  // The journal goes where a two-level backup would keep it, under the first two characters of its
  // id. The index row added below is what tells the lookup that it exists.
  const std::string journal = backup.folder + "/" + journalID.substr(0, 2) + "/" + journalID;
  std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
  std::filesystem::rename(backup.smsPath + "-journal", journal);
  sql(backup.folder + "/Manifest.db", "INSERT INTO Files VALUES ('" + journalID +
                                          "', 'HomeDomain', 'Library/SMS/sms.db-journal', 1, NULL);");
  // Taken after the set-up is complete, so that any difference later comes from the readers.
  const auto before = test::folderDigest(backup.folder);
  const Source s = makeSource("ios-x", "bob", backup.folder, SourceFormat::iosDeviceBackup);

  EXPECT_EQ(IOSBackupLayout::locateSMSFiles(backup.folder).files.journal, journal);
  std::map<std::string, std::string> read;
  for (const VorpMessage& m : IOSDeviceBackupIngester().ingest(s, std::nullopt, std::nullopt).messages)
    read[m.guid] = m.text.value_or("");
  // Comparing whole maps also catches messages or texts from the unfinished write, which must not
  // appear.
  EXPECT_EQ(read, committed);
  // The 60 messages come from the interrupted database, not from the 25 of smallBackup, whose file
  // was removed.
  EXPECT_EQ(SourceGuidReader::read(s).messageGUIDs.size(), 60u);
  EXPECT_EQ(test::folderDigest(backup.folder), before);

  // Without its journal the database may hold half of a transaction, and nothing in the file
  // itself can undo it, so both readers have to stop with an error.
  std::filesystem::remove(journal);
  const std::string missing = "blob missing: sms.db-journal blob " + journalID + " not found under " + backup.folder;
  EXPECT_EQ(errorText([&] { IOSDeviceBackupIngester().ingest(s, std::nullopt, std::nullopt); }), missing);
  EXPECT_EQ(errorText([&] { SourceGuidReader::read(s); }), missing);
}

}  // namespace
}  // namespace tessaly
