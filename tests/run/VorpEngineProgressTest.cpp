// What a run may skip is decided by the archive's own record of how far it
// read each source, never by the source list: an archive restored, emptied,
// new or left by a cut run, and a database replaced behind a source, are
// read whole, and repeated limited runs take every row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include "analysis/ReportFormatter.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/ChildProcess.h"
#include "support/FailingSyncVfs.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoRecord = "the archive holds no record of this source";

using test::makeSource;

VorpEngine::RunOptions persisting(bool copyAttachments = true) {
  VorpEngine::RunOptions options;
  options.copyAttachments = copyAttachments;
  options.persist = true;
  options.machineID = "lab/mini";
  return options;
}

fixture::MessagesDatabaseOptions folderOptions(int64_t messages, int64_t attachments, const std::string& guidPrefix,
                                               uint64_t seed = 1) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = messages;
  options.conversationCount = 3;
  options.attachmentCount = attachments;
  options.guidPrefix = guidPrefix;
  options.seed = seed;
  return options;
}

// Overwrites the start of the root page of `name` in the archive at `store`,
// which a run leaves with every page in the file itself.
bool mentions(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

void damageRootPage(const std::string& store, const std::string& name) {
  ASSERT_FALSE(fs::exists(store + "-wal"));
  const int64_t pageSize = std::stoll(*test::queryFile(store, "PRAGMA page_size")[0][0]);
  const int64_t page =
      std::stoll(*test::queryFile(store, "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'")[0][0]);
  std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  const std::string garbage(64, '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

void addMessage(const std::string& chatDB, const std::string& guid, int64_t rawDate) {
  test::execFile(chatDB, "INSERT INTO message (guid, text, date, service) VALUES ('" + guid + "', 'later', " +
                             std::to_string(rawDate) + ", 'iMessage');");
}

// Reads through the standard ingesters and raises the stop flag after a
// number of one source's messages: the run stops at its next row, as when
// the app quits during a scan.
class CuttingIngester final : public Ingester {
 public:
  CuttingIngester(SourceFormat format, std::shared_ptr<std::atomic<bool>> flag, std::string sourceID,
                  int64_t afterMessages)
      : format_(format), flag_(std::move(flag)), sourceID_(std::move(sourceID)), afterMessages_(afterMessages) {}

  SourceFormat format() const override { return format_; }

  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override {
    int64_t seen = 0;
    return standard_.ingestStreaming(
        source, from, limit,
        [&](VorpMessage m) {
          if (source.id == sourceID_ && seen++ == afterMessages_) flag_->store(true);
          onMessage(std::move(m));
        },
        onAttachment);
  }

 private:
  SourceFormat format_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::string sourceID_;
  int64_t afterMessages_;
  IngesterRegistry standard_ = IngesterRegistry::standard();
};

class VorpEngineProgressTest : public test::ArchiveRunTest {
 protected:
  // A run into `root` with the list as saved on disk now.
  CoverageReport runIn(const std::string& root, VorpEngine::RunOptions options = persisting(),
                       IngesterRegistry ingesters = IngesterRegistry::standard()) {
    VorpEngine engine(SourceRegistry::load(registryPath), root, std::move(ingesters), nullptr, {});
    return engine.run(options);
  }

  // A run into `root` stopped after `afterMessages` messages of a source.
  void cutRunIn(const std::string& root, const std::string& sourceID, int64_t afterMessages) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto options = persisting();
    options.cancel = flag;
    const IngesterRegistry cutting(
        {std::make_shared<CuttingIngester>(SourceFormat::macosMessagesFolder, flag, sourceID, afterMessages),
         std::make_shared<CuttingIngester>(SourceFormat::iosDeviceBackup, flag, sourceID, afterMessages)});
    try {
      runIn(root, options, cutting);
      ADD_FAILURE() << "the run was not cut";
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::cancelled) << e.what();
    }
  }

  static std::vector<test::SqlRow> messagesOf(const std::string& root) {
    return test::queryFile(root + "/alice/vorp.db", "SELECT guid, seen_in FROM message ORDER BY guid");
  }
};

// A user restores the archive from an older copy: the messages archived
// since that copy are read again, though the list's watermarks lie past them.
TEST_F(VorpEngineProgressTest, AnArchiveRestoredFromAnOlderCopyReadsOnFromItsOwnRecord) {
  const auto generated = fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(30, 3, "M-"));
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 30);
  fs::copy(dest + "/alice", dir.file("older"), fs::copy_options::recursive);

  for (int i = 1; i <= 20; ++i)
    addMessage(dir.file("sources/mac/chat.db"), "NEW-" + std::to_string(i), *generated.lastRawDate + i * 60000000000);
  ASSERT_EQ(runIn(dest).newThisRun, 20);

  fs::remove_all(dest + "/alice");
  fs::copy(dir.file("older"), dest + "/alice", fs::copy_options::recursive);
  const CoverageReport restored = runIn(dest);
  EXPECT_EQ(restored.newThisRun, 20);
  EXPECT_EQ(restored.totalRowsRead, 20);  // on from the copy's own record
  EXPECT_EQ(restored.totalUniqueMessages, 50);
  EXPECT_EQ(restored.sources[0].readWhole, std::nullopt);
  EXPECT_TRUE(restored.verificationErrors.empty()) << testing::PrintToString(restored.verificationErrors);
  EXPECT_EQ(runIn(dest).totalRowsRead, 0);
}

// vorp.db emptied to 0 bytes, or deleted while its folder (with the
// attachments) remains: the next run reads every source whole and says why.
TEST_F(VorpEngineProgressTest, AnEmptiedOrDeletedArchiveIsReadWhole) {
  fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(40, 4, "E-"));
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  for (const bool emptied : {true, false}) {
    SCOPED_TRACE(emptied ? "emptied" : "deleted");
    const std::string root = dir.file(emptied ? "emptied" : "deleted");
    const CoverageReport first = runIn(root);
    ASSERT_EQ(first.newThisRun, 40);
    EXPECT_EQ(first.sources[0].readWhole, kNoRecord);
    ASSERT_FALSE(fs::exists(root + "/alice/vorp.db-wal"));
    if (emptied)
      fs::resize_file(root + "/alice/vorp.db", 0);
    else
      fs::remove(root + "/alice/vorp.db");

    const CoverageReport again = runIn(root);
    EXPECT_EQ(again.newThisRun, 40);
    EXPECT_EQ(again.totalUniqueMessages, 40);
    EXPECT_EQ(again.sources[0].readWhole, kNoRecord);
    EXPECT_EQ(again.attachmentsTotal, 4);
    EXPECT_EQ(again.attachmentsMissing, 0);
    EXPECT_EQ(runIn(root).totalRowsRead, 0);
  }
}

// The first run into a new archive root is stopped once vorp.db exists (the
// app quits during its first scan) while the list keeps the watermarks it
// earned in the old root: the next run reads everything, attachments too.
TEST_F(VorpEngineProgressTest, AFirstRunCutShortInANewRootIsCompletedByTheNext) {
  fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(400, 24, "R-"));
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 400);
  ASSERT_TRUE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedRowID.has_value());

  const std::string newRoot = dir.file("new-root");
  cutRunIn(newRoot, "mac", 100);
  ASSERT_TRUE(fs::exists(newRoot + "/alice/vorp.db"));

  const CoverageReport next = runIn(newRoot);
  EXPECT_EQ(next.totalUniqueMessages, 400);
  EXPECT_EQ(next.sources[0].readWhole, kNoRecord);
  EXPECT_EQ(next.attachmentsTotal, 24);
  EXPECT_EQ(next.attachmentsMissing, 0);
  EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
  EXPECT_EQ(runIn(newRoot).totalRowsRead, 0);
}

// The sync that makes a run's commits durable fails (a disk answering EIO):
// the archive's record of how far it read goes, so that the next run reads
// the source whole, as the report says, rather than trust rows the disk may
// not hold.
TEST_F(VorpEngineProgressTest, AnArchiveThatCouldNotBeSyncedIsReadWholeByTheNextRun) {
  const auto generated = fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(30, 0, "M-"));
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 30);
  for (int i = 1; i <= 5; ++i)
    addMessage(dir.file("sources/mac/chat.db"), "NEW-" + std::to_string(i), *generated.lastRawDate + i * 60000000000);

  CoverageReport unsynced;
  {
    test::FailingSyncVfs disk("vorp.db");
    disk.arm(true);
    unsynced = runIn(dest);
    ASSERT_GE(disk.failures(), 1);
  }
  EXPECT_EQ(unsynced.newThisRun, 5);
  EXPECT_TRUE(unsynced.archiveNotSynced);
  ASSERT_EQ(unsynced.verificationErrors.size(), 1u) << testing::PrintToString(unsynced.verificationErrors);
  const std::string& error = unsynced.verificationErrors[0];
  EXPECT_EQ(error.rfind("the archive of alice could not be synced to the disk: ", 0), 0u) << error;
  EXPECT_NE(error.find("; the sources read by this run will be read whole by the next run"), std::string::npos)
      << error;
  EXPECT_EQ(VorpStore(dest + "/alice/vorp.db").sourcesRecorded().count("mac"), 0u);

  const CoverageReport next = runIn(dest);
  EXPECT_EQ(next.totalRowsRead, 35);
  EXPECT_EQ(next.sources[0].readWhole, kNoRecord);
  EXPECT_EQ(next.totalUniqueMessages, 35);
  EXPECT_FALSE(next.archiveNotSynced);
  EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
  EXPECT_EQ(runIn(dest).totalRowsRead, 0);
}

// A damaged page in the archive's record of how far it read: the run reads
// the sources whole instead of failing, says so in words, and starts the
// record anew, so the run after it reads on from there. A damaged page of the
// record's key, which only its write reaches, is the same case. Either way,
// once the new record is written the damaged part leaves the archive, which
// then passes the quick check again.
TEST_F(VorpEngineProgressTest, ADamagedProgressRecordIsSetAsideAndThenTakenOutOfTheArchive) {
  const struct {
    std::string page;  // whose root page is damaged
    int64_t rowsRead;
    std::string readWhole;
    std::string sentence;
  } cases[] = {
      {"machine_source_progress", 40, "the archive's record of how far it read this source could not be read",
       "the archive of alice could not read its record of how far it read its sources (database disk image is "
       "malformed), so this run reads them whole, writes that record anew and then takes the damaged part out of "},
      {"sqlite_autoindex_machine_source_progress_1", 0, "",
       "the archive of alice found a damaged page in its record of how far it read its sources as it wrote it, so it "
       "wrote that record anew and then takes the damaged part out of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string root = dir.file("archive-" + c.page);
    const std::string folder = dir.file("sources/mac-" + c.page);
    fixture::generateMessagesFolder(folder, folderOptions(40, 0, "D-"));
    registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    ASSERT_EQ(runIn(root).newThisRun, 40);
    const std::string store = root + "/alice/vorp.db";
    damageRootPage(store, c.page);
    ASSERT_EQ(VorpStore::quickCheck(store).verdict, VorpStore::QuickCheck::Verdict::damaged);

    const CoverageReport damaged = runIn(root);
    EXPECT_EQ(damaged.totalRowsRead, c.rowsRead);
    EXPECT_EQ(damaged.totalUniqueMessages, 40);
    EXPECT_EQ(damaged.sources[0].readWhole.value_or(""), c.readWhole);
    ASSERT_EQ(damaged.verificationErrors.size(), 1u) << testing::PrintToString(damaged.verificationErrors);
    EXPECT_EQ(damaged.verificationErrors[0], c.sentence + store);

    const VorpStore::QuickCheck check = VorpStore::quickCheck(store);
    EXPECT_EQ(check.verdict, VorpStore::QuickCheck::Verdict::sound) << check.detail;
    EXPECT_EQ(*test::queryFile(store, "SELECT count(*) FROM message")[0][0], "40");
    EXPECT_EQ(*test::queryFile(store, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%damaged%'")[0][0], "0");

    const CoverageReport next = runIn(root);
    EXPECT_EQ(next.totalRowsRead, 0);
    EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
  }
}

// The disk fails the sync of the commit that sets a damaged record aside, so
// the record is not set aside there. Writing it at the run's end meets the
// damage again and sets it aside then, unless the run has nothing to write
// (its source is away). The run says in one sentence which it was, and fails
// as one that could not sync; the next run reads on from the new record, or
// sets the damaged one aside and reads whole. No message is lost.
TEST_F(VorpEngineProgressTest, AFailedSyncAsADamagedRecordIsSetAsideIsSaidInOneTrueSentence) {
  const struct {
    std::string name;
    bool sourceAway;
    std::vector<std::string> said;  // @ for the archive's path
    int64_t nextRowsRead;
    std::vector<std::string> nextSaid;
  } cases[] = {
      {"written anew at the end", false,
       {"the archive of alice could not read its record of how far it read its sources (database disk image is "
        "malformed), so this run reads them whole, writes that record anew and then takes the damaged part out of "
        "@, though the archive could not be synced to the disk as it first set that record aside (sqlite: exec: disk I/O "
        "error [COMMIT;])"},
       0,
       {}},
      {"nothing written", true,
       {"the archive of alice could not read its record of how far it read its sources (database disk image is "
        "malformed), so this run reads them whole; that record could not be set aside, as the archive could not be "
        "synced to the disk (sqlite: exec: disk I/O error [COMMIT;]), and the next run tries again",
        "source mac unreachable"},
       40,
       {"the archive of alice could not read its record of how far it read its sources (database disk image is "
        "malformed), so this run reads them whole, writes that record anew and then takes the damaged part out of "
        "@"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir.file("archive-" + c.name);
    const std::string folder = dir.file("sources/mac-" + c.name);
    fixture::generateMessagesFolder(folder, folderOptions(40, 0, "F-"));
    registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    ASSERT_EQ(runIn(root).newThisRun, 40);
    const std::string store = root + "/alice/vorp.db";
    damageRootPage(store, "machine_source_progress");
    const auto withPath = [&](std::vector<std::string> texts) {
      for (std::string& text : texts)
        if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, store);
      return texts;
    };

    if (c.sourceAway) fs::rename(folder, folder + "-away");
    CoverageReport report;
    {
      // The log's first sync: the one of the commit that sets the record aside.
      test::FailingSyncVfs disk("vorp.db-wal");
      disk.countEverySync(true);
      disk.failOneSync(0);
      report = runIn(root);
      ASSERT_EQ(disk.failures(), 1);
    }
    if (c.sourceAway) fs::rename(folder + "-away", folder);
    EXPECT_EQ(report.verificationErrors, withPath(c.said));
    EXPECT_TRUE(report.archiveNotSynced);

    const CoverageReport next = runIn(root);
    EXPECT_EQ(next.totalRowsRead, c.nextRowsRead);
    EXPECT_EQ(next.verificationErrors, withPath(c.nextSaid));
    EXPECT_FALSE(next.archiveNotSynced);
    EXPECT_EQ(next.totalUniqueMessages, 40);
    const VorpStore::QuickCheck check = VorpStore::quickCheck(store);
    EXPECT_EQ(check.verdict, VorpStore::QuickCheck::Verdict::sound) << check.detail;
    EXPECT_EQ(runIn(root).totalRowsRead, 0);
  }
}

// A run that takes a damaged record out: each of its syncs failed in turn.
// Whichever fails, the run says the archive could not be synced and fails
// (as its first sync does), and promises no retry of a removal that left
// nothing to do again.
TEST_F(VorpEngineProgressTest, EachFailedSyncOfARunThatTakesADamagedRecordOutIsAFailure) {
  const std::string owing = dir.file("owing");
  const std::string folder = dir.file("sources/mac");
  fixture::generateMessagesFolder(folder, folderOptions(40, 0, "S-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(owing).newThisRun, 40);
  damageRootPage(owing + "/alice/vorp.db", "machine_source_progress");

  int failedSyncs = 0;
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("sync " + std::to_string(n) + " failed");
    const std::string root = dir.file("archive-" + std::to_string(n));
    fs::copy(owing, root, fs::copy_options::recursive);
    CoverageReport report;
    int failures = 0;
    {
      test::FailingSyncVfs disk("vorp.db");
      disk.failOneSync(n);
      report = runIn(root);
      failures = disk.failures();
    }
    if (failures == 0) break;
    ++failedSyncs;
    EXPECT_TRUE(report.archiveNotSynced);
    EXPECT_TRUE(mentions(report.verificationErrors, "the archive of alice could not be synced to the disk: "))
        << testing::PrintToString(report.verificationErrors);
    EXPECT_FALSE(mentions(report.verificationErrors, "the next run tries again"))
        << testing::PrintToString(report.verificationErrors);
    EXPECT_EQ(*test::queryFile(root + "/alice/vorp.db", "SELECT count(*) FROM message")[0][0], "40");
  }
  // The sync after the record was written and the one after the removal,
  // each of the log and the file.
  EXPECT_GE(failedSyncs, 3);
}

// Ends the process as the archive's rebuild begins: a kill in the window
// after a damaged record left the schema and before the file was rebuilt.
int killAtTheRebuild(unsigned type, void*, void*, void* sql) {
  if (type == SQLITE_TRACE_STMT && std::string_view(static_cast<const char*>(sql)).starts_with("VACUUM"))
    ::_exit(test::FailingSyncVfs::killedStatus);
  return 0;
}
int watchEveryConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &killAtTheRebuild, nullptr);
  return SQLITE_OK;
}

// A run killed after it took the damaged record out of the schema, before
// the rebuild that leaves its pages out: the next run rebuilds the file.
TEST_F(VorpEngineProgressTest, ARunKilledBeforeItsRebuildLeavesTheRebuildToTheNextRun) {
  const std::string folder = dir.file("sources/mac");
  fixture::generateMessagesFolder(folder, folderOptions(40, 0, "V-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 40);
  const std::string store = dest + "/alice/vorp.db";
  damageRootPage(store, "machine_source_progress");

  const int status = test::statusOfForked([&] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watchEveryConnection));
    runIn(dest);
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), test::FailingSyncVfs::killedStatus);
  ASSERT_EQ(*test::queryFile(store, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%damaged%'")[0][0], "0");
  ASSERT_EQ(VorpStore::quickCheck(store).verdict, VorpStore::QuickCheck::Verdict::damaged);

  const CoverageReport next = runIn(dest);
  EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
  const VorpStore::QuickCheck check = VorpStore::quickCheck(store);
  EXPECT_EQ(check.verdict, VorpStore::QuickCheck::Verdict::sound) << check.detail;
  EXPECT_EQ(*test::queryFile(store, "SELECT count(*) FROM message")[0][0], "40");
  EXPECT_TRUE(runIn(dest).verificationErrors.empty());
}

// Damage elsewhere in the archive stops the rebuild. A record taken out of
// the schema leaves its pages until a rebuild ends: the run names them and
// the damage, and each run tries again. A record that was dropped leaves
// nothing to try again: the run names the damage, and the next says nothing.
TEST_F(VorpEngineProgressTest, DamageElsewhereThatStopsTheRebuildIsNamedAndTriedAgainOnlyWhileSomethingIsLeft) {
  const struct {
    std::string name;
    bool recordDamaged;  // else the record set aside is sound, and is dropped
    std::string before;  // the run's last sentence, around the damage it names
    std::string after;
    bool triedAgain;
  } cases[] = {
      {"taken out of the schema", true,
       "the archive of alice took the damaged part of its record of how far it read its sources out of its tables, "
       "but could not rebuild @ without its pages, as the archive is damaged elsewhere (",
       "): those pages stay in it until that damage is mended, and each run tries the rebuild again; check @ with "
       "qxctl verify",
       true},
      {"dropped", false,
       "the archive of alice took the damaged part of its record of how far it read its sources out of @, but the "
       "archive is damaged elsewhere (",
       "), which a rebuild could not leave out: check @ with qxctl verify", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir.file("archive-" + c.name);
    const std::string folder = dir.file("sources/mac-" + c.name);
    fixture::generateMessagesFolder(folder, folderOptions(40, 0, "E-"));
    registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    ASSERT_EQ(runIn(root).newThisRun, 40);
    const std::string store = root + "/alice/vorp.db";
    {
      VorpStore archive(store);
      archive.exec("CREATE TABLE elsewhere (note TEXT); INSERT INTO elsewhere VALUES ('kept');");
      if (!c.recordDamaged) archive.setSourceProgressAside();
    }
    if (c.recordDamaged) damageRootPage(store, "machine_source_progress");
    damageRootPage(store, "elsewhere");
    const auto withPath = [&](std::string text) {
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + store.size()))
        text.replace(at, 1, store);
      return text;
    };
    const auto expectNamed = [&](const std::string& said) {
      const std::string before = withPath(c.before);
      const std::string after = withPath(c.after);
      EXPECT_EQ(said.rfind(before, 0), 0u) << said;
      ASSERT_GE(said.size(), before.size() + after.size()) << said;
      EXPECT_EQ(said.substr(said.size() - after.size()), after) << said;
    };

    const CoverageReport first = runIn(root);
    EXPECT_EQ(first.totalUniqueMessages, 40);
    ASSERT_FALSE(first.verificationErrors.empty());
    expectNamed(first.verificationErrors.back());
    EXPECT_EQ(*test::queryFile(store, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%damaged%'")[0][0], "0");

    const CoverageReport next = runIn(root);
    if (c.triedAgain) {
      ASSERT_EQ(next.verificationErrors.size(), 1u) << testing::PrintToString(next.verificationErrors);
      expectNamed(next.verificationErrors[0]);
    } else {
      EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
    }
    EXPECT_EQ(VorpStore::quickCheck(store).verdict, VorpStore::QuickCheck::Verdict::damaged);
    EXPECT_EQ(*test::queryFile(store, "SELECT count(*) FROM message")[0][0], "40");
  }
}

// A run killed after the archive committed its record but before the list
// was saved: the next run, though it finds nothing new, writes the list's
// watermarks from the archive's record, so the list does not say "never".
TEST_F(VorpEngineProgressTest, TheListTakesItsWatermarksFromTheArchivesRecordWhenNothingIsNew) {
  const std::string folder = dir.file("sources/mac");
  fixture::generateMessagesFolder(folder, folderOptions(30, 0, "K-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 30);
  const Source saved = *SourceRegistry::load(registryPath)->source("mac");
  ASSERT_TRUE(saved.lastIngestedWatermark.has_value());
  // The list as it was before the run's save.
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});

  const CoverageReport next = runIn(dest);
  EXPECT_EQ(next.totalRowsRead, 0);
  const Source mirrored = *SourceRegistry::load(registryPath)->source("mac");
  EXPECT_EQ(mirrored.lastIngestedWatermark, saved.lastIngestedWatermark);
  EXPECT_EQ(mirrored.lastIngestedRowID, saved.lastIngestedRowID);
  EXPECT_TRUE(mirrored.lastIngestedAt.has_value());
}

// The database behind a source is replaced by another whose highest ROWID is
// not below the stored one: a re-copied Messages folder, or a phone backup
// made after the phone was restored.
TEST_F(VorpEngineProgressTest, AReplacedDatabaseIsReadWhole) {
  {
    SCOPED_TRACE("a Messages folder");
    const std::string folder = dir.file("sources/mac");
    fixture::generateMessagesFolder(folder, folderOptions(400, 0, "OLD-"));
    registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    ASSERT_EQ(runIn(dest).newThisRun, 400);
    fs::remove_all(folder);
    fixture::generateMessagesFolder(folder, folderOptions(600, 0, "NEW-", 2));
    const CoverageReport replaced = runIn(dest);
    EXPECT_EQ(replaced.newThisRun, 600);
    EXPECT_EQ(replaced.totalUniqueMessages, 1000);
    EXPECT_EQ(replaced.sources[0].readWhole, "the database was replaced");
    EXPECT_EQ(runIn(dest).totalRowsRead, 0);
  }
  {
    SCOPED_TRACE("a phone backup's sms.db");
    const std::string root = dir.file("phone-archive");
    fixture::BackupOptions backup;
    backup.messages = folderOptions(40, 0, "PHONE-");
    const auto phone = fixture::writeIPhoneBackup(dir.file("sources/backups"), backup);
    registryWith({makeSource("phone", "alice", phone.folder, SourceFormat::iosDeviceBackup)});
    ASSERT_EQ(runIn(root).newThisRun, 40);
    fs::remove_all(phone.folder);
    backup.messages = folderOptions(105, 0, "RESTORED-", 3);
    fixture::writeIPhoneBackup(dir.file("sources/backups"), backup);
    const CoverageReport replaced = runIn(root);
    EXPECT_EQ(replaced.newThisRun, 105);
    EXPECT_EQ(replaced.totalUniqueMessages, 145);
    EXPECT_EQ(replaced.sources[0].readWhole, "the database was replaced");
  }
}

// The newest message deleted (or unsent) in Messages: the next night reads
// on from where it was, finding nothing new; of the rest of the stretch of
// ROWIDs that lost the row it reads none, the archive holding every one.
// Another database whose message at the read position and row count up to
// it are those read last is read whole once.
TEST_F(VorpEngineProgressTest, ADeletedNewestMessageNeverMakesAWholeRead) {
  const std::string folder = dir.file("sources/mac");
  fixture::generateMessagesFolder(folder, folderOptions(400, 0, "M-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 400);
  test::execFile(folder + "/chat.db", "DELETE FROM message WHERE ROWID = (SELECT MAX(ROWID) FROM message);");
  for (int night = 0; night < 2; ++night) {
    const CoverageReport after = runIn(dest);
    EXPECT_EQ(after.sources[0].readWhole, std::nullopt) << night;
    EXPECT_EQ(after.newThisRun, 0) << night;
    EXPECT_EQ(after.totalRowsRead, 0) << night;
  }
  // Another database: its first two rows hold messages the archive lacks,
  // the rest (the row at the read position among them) as read last.
  test::execFile(folder + "/chat.db",
                 "UPDATE message SET guid = 'OTHER-1' WHERE ROWID = 1; "
                 "UPDATE message SET guid = 'OTHER-2' WHERE ROWID = 2;");
  const CoverageReport replaced = runIn(dest);
  EXPECT_EQ(replaced.sources[0].readWhole, "the database was replaced");
  EXPECT_EQ(replaced.newThisRun, 2);
}

// Messages rebuilds its database with the same number of messages: one
// archived message gone, one older message come in, the rows between them
// moved to other ROWIDs, and none of the rows the archive recorded with its
// read position touched. The next night reads it whole, once, and brings
// the older message in; the nights after it read on. Messages trimming its
// oldest messages, or deleting a conversation across the history, reads
// nothing: every row left in the stretch of ROWIDs that lost rows is one
// the archive holds. A message that comes in at a freed ROWID beside a
// deletion is read, alone.
TEST_F(VorpEngineProgressTest, ADatabaseRebuiltWithAsManyRowsIsReadWholeOnce) {
  const std::string folder = dir.file("sources/mac");
  fixture::generateMessagesFolder(folder, folderOptions(400, 0, "M-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(dest).newThisRun, 400);
  const std::string chatDB = folder + "/chat.db";
  // Rows 200 ... 204 take the messages of 201 ... 205; 205 holds an older one.
  std::string rebuild = "UPDATE message SET guid = 'was-' || guid WHERE ROWID BETWEEN 200 AND 205;";
  for (int row = 200; row <= 204; ++row)
    rebuild +=
        "UPDATE message SET (guid, text, date) = (SELECT substr(guid, 5), text, date FROM message WHERE ROWID = " +
        std::to_string(row + 1) + ") WHERE ROWID = " + std::to_string(row) + ";";
  rebuild +=
      "UPDATE message SET guid = 'OTHERDEVICE_1', text = 'from before', date = (SELECT MIN(date) FROM message) - 1 "
      "WHERE ROWID = 205;";
  test::execFile(chatDB, rebuild);
  const CoverageReport rebuilt = runIn(dest);
  EXPECT_EQ(rebuilt.sources[0].readWhole, "the database was replaced");
  EXPECT_EQ(rebuilt.totalRowsRead, 400);
  EXPECT_EQ(rebuilt.newThisRun, 1);
  EXPECT_EQ(rebuilt.totalUniqueMessages, 401);
  const struct {
    const char* what;
    std::string change;
    int64_t read;  // and new
  } nights[] = {
      {"nothing new", "", 0},
      {"the oldest trimmed", "DELETE FROM message WHERE ROWID <= 50;", 0},
      {"a conversation deleted", "DELETE FROM message WHERE ROWID % 3 = 1 AND ROWID < 390;", 0},
      // 301 was freed by the conversation.
      {"two deleted, one come in at a freed ROWID beside them",
       "DELETE FROM message WHERE ROWID IN (302, 303); "
       "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) "
       "SELECT 301, 'BESIDE', 'beside', handle_id, service, date, is_from_me FROM message WHERE ROWID = 305; "
       "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, 301 FROM chat_message_join "
       "WHERE message_id = 305;",
       1},
  };
  int64_t archived = 401;
  for (const auto& [what, change, read] : nights) {
    SCOPED_TRACE(what);
    if (!change.empty()) test::execFile(chatDB, change);
    const CoverageReport night = runIn(dest);
    EXPECT_EQ(night.sources[0].readWhole, std::nullopt);
    EXPECT_EQ(night.newThisRun, read);
    EXPECT_EQ(night.totalRowsRead, read);
    archived += read;
    EXPECT_EQ(night.totalUniqueMessages, archived);
    const CoverageReport after = runIn(dest);
    EXPECT_EQ(after.totalRowsRead, 0);
  }
}

// Two sources that share messages: "mac" holds S-0 ... S-5999; "phone" holds
// S-0 ... S-3999 of them, its first 200 replaced by messages of its own
// (P-1 ... P-200), so the message at its ROWID watermark is one the Mac's
// folder also delivers. The list carries the watermarks of another root.
class TwoSharingSources : public VorpEngineProgressTest {
 protected:
  void SetUp() override {
    fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(6000, 12, "S-"));
    fixture::generateMessagesFolder(dir.file("sources/phone"), folderOptions(4000, 0, "S-"));
    test::execFile(dir.file("sources/phone/chat.db"), "UPDATE message SET guid = 'P-' || ROWID WHERE ROWID <= 200;");
    registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
                  makeSource("phone", "alice", dir.file("sources/phone"), SourceFormat::macosMessagesFolder)});
    reference = dir.file("reference");
    seed(reference);
    runIn(reference);
    expected = messagesOf(reference);
    ASSERT_EQ(expected.size(), 6201u);
    listWithOldWatermarks = FileSystem::readFile(registryPath);
  }

  // A new archive that already holds one message of its own, so that its
  // rows are merged (and committed) a batch of 5000 at a time.
  static void seed(const std::string& root) {
    VorpStore store(root + "/alice/vorp.db");
    VorpMessage m;
    m.guid = "SEED";
    m.owner = "alice";
    m.seenIn = {"elsewhere"};
    store.mergeBatch(std::vector<VorpMessage>{m});
  }

  void expectLikeTheReference(const std::string& root) {
    EXPECT_EQ(messagesOf(root), expected);
    EXPECT_EQ(test::queryFile(root + "/alice/vorp.db",
                              "SELECT COUNT(*) FROM attachment WHERE content_hash IS NOT NULL")[0][0],
              "12");
  }

  std::string reference;
  std::vector<test::SqlRow> expected;
  std::string listWithOldWatermarks;
};

TEST_F(TwoSharingSources, ARunCutAnywhereIsCompletedLikeAnUncutRun) {
  const struct {
    const char* name;
    std::string source;
    int64_t afterMessages;
  } cuts[] = {
      {"at the Mac's first message", "mac", 0},
      {"after the Mac's first batch was committed", "mac", 5500},
      {"at the phone's first message, every Mac row read", "phone", 0},
      {"inside the phone", "phone", 2500},
  };
  int n = 0;
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string root = dir.file("cut" + std::to_string(n++));
    FileSystem::writeAtomically(registryPath, listWithOldWatermarks);
    seed(root);
    cutRunIn(root, cut.source, cut.afterMessages);
    const CoverageReport next = runIn(root);
    expectLikeTheReference(root);
    EXPECT_TRUE(next.verificationErrors.empty()) << testing::PrintToString(next.verificationErrors);
    EXPECT_EQ(runIn(root).totalRowsRead, 0);
  }
}

// The same, killed at random moments.
TEST_F(TwoSharingSources, ARunKilledAtARandomMomentIsCompletedLikeAnUncutRun) {
  const std::string timed = dir.file("timed");
  seed(timed);
  FileSystem::writeAtomically(registryPath, listWithOldWatermarks);
  const auto start = std::chrono::steady_clock::now();
  runIn(timed);
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string root = dir.file("killed" + std::to_string(attempt));
    FileSystem::writeAtomically(registryPath, listWithOldWatermarks);
    seed(root);
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, full.count()));
    const long after = delay(rng);
    test::statusOfForked([&] { runIn(root); },
                         [&](pid_t child) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(after));
                           ::kill(child, SIGKILL);
                         });

    SCOPED_TRACE("killed after " + std::to_string(after) + " ms");
    runIn(root);
    expectLikeTheReference(root);
  }
}

// A Messages database whose message table may hand a deleted row's ROWID to
// a new one (no AUTOINCREMENT), and one whose table does not: repeated runs
// with a row limit archive every row, a back-dated one that came in between
// them too.
TEST_F(VorpEngineProgressTest, RepeatedLimitedRunsArchiveEveryRow) {
  for (const bool autoincrement : {true, false}) {
    SCOPED_TRACE(autoincrement ? "AUTOINCREMENT" : "ROWIDs may be reused");
    const std::string folder = dir.file(autoincrement ? "sources/grow" : "sources/reuse");
    const std::string root = dir.file(autoincrement ? "archive-grow" : "archive-reuse");
    const auto generated = fixture::generateMessagesFolder(folder, folderOptions(30, 0, "L-"));
    if (!autoincrement)
      test::execFile(folder + "/chat.db",
                     "PRAGMA writable_schema = ON;"
                     "UPDATE sqlite_master SET sql = replace(sql, 'AUTOINCREMENT', '') WHERE name = 'message';"
                     "PRAGMA writable_schema = OFF;");
    registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    auto limited = persisting(false);
    limited.limitPerSource = 7;

    int64_t archived = 0;
    for (int run = 0; run < 20 && archived < 32; ++run) {
      if (run == 2) {
        // Earlier history comes in, dated long before the watermark, and a
        // new message.
        addMessage(folder + "/chat.db", "OLDER", *generated.firstRawDate + 1);
        addMessage(folder + "/chat.db", "NEWER", *generated.lastRawDate + 60000000000);
      }
      archived = runIn(root, limited).totalUniqueMessages;
    }
    EXPECT_EQ(archived, 32);
    EXPECT_EQ(test::queryFile(root + "/alice/vorp.db", "SELECT COUNT(*) FROM message WHERE guid = 'OLDER'")[0][0],
              "1");
    if (autoincrement) {
      EXPECT_EQ(runIn(root, limited).totalRowsRead, 0);
    }
  }
}

// An archive made before this build kept every kind of version reads its
// sources whole once; a user whose nightly runs carry a row limit must still
// see the reads go on past that limit night after night, and a new message
// come in, rather than the same oldest rows read whole again each night.
TEST_F(VorpEngineProgressTest, LimitedNightsAfterAnUpdateReadOnPastTheWholeRead) {
  const std::string folder = dir.file("sources/mac");
  const std::string root = dir.file("archive");
  const auto generated = fixture::generateMessagesFolder(folder, folderOptions(30, 0, "U-"));
  registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runIn(root, persisting(false)).totalUniqueMessages, 30);
  // As a build that kept fewer kinds of version left it.
  test::execFile(root + "/alice/vorp.db", "UPDATE archive_info SET value = '4' WHERE key = 'version_kinds';");
  addMessage(folder + "/chat.db", "NEW", *generated.lastRawDate + 60000000000);
  auto limited = persisting(false);
  limited.limitPerSource = 7;
  CoverageReport night;
  for (int run = 0; run < 10; ++run) night = runIn(root, limited);
  EXPECT_EQ(night.totalUniqueMessages, 31);
  EXPECT_EQ(test::queryFile(root + "/alice/vorp.db", "SELECT COUNT(*) FROM message WHERE guid = 'NEW'")[0][0], "1");
  ASSERT_EQ(night.sources.size(), 1u);
  EXPECT_EQ(night.sources[0].readWhole, std::nullopt);
}

// Two computers of one owner that register their Messages folders under one
// id share the archive; after an update each computer's folder must be read
// whole once for the kinds of version the archive now keeps, not only the
// folder of the computer that runs first.
TEST_F(VorpEngineProgressTest, AfterAnUpdateEachComputersFolderUnderOneIdIsReadWholeOnce) {
  const std::string root = dir.file("archive");
  const std::string folderA = dir.file("sources/a");
  const std::string folderB = dir.file("sources/b");
  fixture::generateMessagesFolder(folderA, folderOptions(20, 0, "A-"));
  fixture::generateMessagesFolder(folderB, folderOptions(20, 0, "B-"));
  auto onA = persisting(false);
  onA.machineID = "home/mac-a";
  auto onB = persisting(false);
  onB.machineID = "home/mac-b";
  const auto night = [&](const std::string& folder, const VorpEngine::RunOptions& options) {
    registryWith({makeSource("local-messages", "alice", folder, SourceFormat::macosMessagesFolder)});
    return runIn(root, options);
  };
  night(folderA, onA);
  ASSERT_EQ(night(folderB, onB).totalUniqueMessages, 40);
  // As a build that kept fewer kinds of version left it.
  test::execFile(root + "/alice/vorp.db", "UPDATE archive_info SET value = '4' WHERE key = 'version_kinds';");
  const CoverageReport a = night(folderA, onA);
  ASSERT_EQ(a.sources.size(), 1u);
  EXPECT_NE(a.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(a.sources[0].messagesIngested, 20);
  const CoverageReport b = night(folderB, onB);
  ASSERT_EQ(b.sources.size(), 1u);
  EXPECT_NE(b.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(b.sources[0].messagesIngested, 20);
}

// A run that a row limit stops says so in its source block, and the next
// run reads on; a limit the source does not reach says nothing.
TEST_F(VorpEngineProgressTest, ALimitedRunSaysThatItStoppedAtTheLimit) {
  fixture::generateMessagesFolder(dir.file("sources/mac"), folderOptions(6, 0, "S-"));
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string line = "\n        stopped at the limit of 2 messages; the next run reads on from there\n";
  auto limited = persisting(false);
  limited.limitPerSource = 2;
  const CoverageReport first = runIn(dir.file("archive"), limited);
  ASSERT_EQ(first.sources.size(), 1u);
  EXPECT_EQ(first.sources[0].messagesIngested, 2);
  EXPECT_TRUE(first.sources[0].stoppedAtLimit);
  EXPECT_NE(ReportFormatter::text(first).find(line), std::string::npos) << ReportFormatter::text(first);
  const auto status = VorpEngine::readStatus(dir.file("archive/STATUS.json"));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->sources[0].stoppedAtLimit);

  limited.limitPerSource = 100;
  const CoverageReport rest = runIn(dir.file("archive"), limited);
  EXPECT_GE(rest.sources[0].messagesIngested, 4);  // from where the first stopped
  EXPECT_FALSE(rest.sources[0].stoppedAtLimit);
  EXPECT_EQ(ReportFormatter::text(rest).find("stopped at the limit"), std::string::npos);
  EXPECT_EQ(rest.totalUniqueMessages, 6);

  // A trial run keeps nothing: no next run reads on from where it stopped.
  auto trial = limited;
  trial.persist = false;
  trial.limitPerSource = 2;
  EXPECT_FALSE(runIn(dir.file("archive"), trial).sources[0].stoppedAtLimit);
}

}  // namespace
}  // namespace tessaly
