// The archive's record of how far it has read each source: replaced per
// source, written all or none, and kept by an archive opened again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/ChildProcess.h"
#include "support/FailingSyncVfs.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using Progress = VorpStore::SourceProgress;

// Each computer's records of one source id stand apart: one computer's write,
// what it kept out and its forgetting never reach another's.
TEST(VorpStoreProgress, EachComputersRecordsStandApart) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.recordSourceProgress("desk", {Progress{"local", 700, 30, "G30", "{}", false, std::vector<std::string>{"K1"}}},
                             TimePoint{1700000000});
  store.recordSourceProgress("laptop", {Progress{"local", 500, 12, "L12", "{}", false, std::vector<std::string>{"K2"}}},
                             TimePoint{1700000100});
  store.recordSourceProgress("desk", {Progress{"local", 800, 31, "G31", "{}", false, std::vector<std::string>{"K3"}}},
                             TimePoint{1700000200});
  EXPECT_EQ(store.sourceProgress("desk").at("local"), (Progress{"local", 800, 31, "G31", "{}", false, std::nullopt}));
  EXPECT_EQ(store.sourceProgress("laptop").at("local"), (Progress{"local", 500, 12, "L12", "{}", false, std::nullopt}));
  EXPECT_EQ(store.keptOutOf("desk", "local"), std::vector<std::string>{"K3"});
  EXPECT_EQ(store.keptOutOf("laptop", "local"), std::vector<std::string>{"K2"});
  EXPECT_EQ(store.everySourceProgress().size(), 2u);
  store.forgetSourceProgress("desk", {"local"});
  EXPECT_TRUE(store.sourceProgress("desk").empty());
  EXPECT_EQ(store.sourceProgress("laptop").at("local").rowIDGuid, "L12");
  EXPECT_EQ(store.sourcesRecorded(), std::set<std::string>{"local"});
  EXPECT_TRUE(store.holdsReadOf("local"));
}

// Each record keeps the mark of the host whose run wrote it: asked with a
// mark, the archive gives only that host's records of the computer, so a
// record another host wrote under the same id, or one that names no host,
// is never read on from. Asked without one, every record of the computer,
// as ever. An archive made before the mark was kept gains it empty.
TEST(VorpStoreProgress, RecordsKeepTheMarkOfTheHostThatWroteThem) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  {
    VorpStore store(path);
    store.recordSourceProgress("mac", {Progress{"local", 700, 30, "G30", "{}"}}, TimePoint{1700000000},
                               std::string("HOST-A"));
    store.recordSourceProgress("mac", {Progress{"phone", 500, 12, "P12", "{}"}}, TimePoint{1700000000});
    EXPECT_EQ(store.sourceProgress("mac", std::string("HOST-A")).size(), 1u);
    EXPECT_EQ(store.sourceProgress("mac", std::string("HOST-A")).at("local").rowIDGuid, "G30");
    EXPECT_TRUE(store.sourceProgress("mac", std::string("HOST-B")).empty());
    EXPECT_EQ(store.sourceProgress("mac").size(), 2u);
    EXPECT_EQ(store.sourceProgress("mac").at("local").hostMark, "HOST-A");
    // Another host's read of the source replaces the record, mark and all.
    store.recordSourceProgress("mac", {Progress{"local", 800, 31, "G31", "{}"}}, TimePoint{1700000100},
                               std::string("HOST-B"));
    EXPECT_TRUE(store.sourceProgress("mac", std::string("HOST-A")).empty());
    EXPECT_EQ(store.everySourceProgress().at("mac").at("local").hostMark, "HOST-B");
  }
  test::execFile(path, "ALTER TABLE machine_source_progress DROP COLUMN host_mark;");
  VorpStore again(path);
  EXPECT_EQ(again.sourceProgress("mac").size(), 2u);
  EXPECT_TRUE(again.sourceProgress("mac", std::string("HOST-B")).empty());
  again.recordSourceProgress("mac", {Progress{"local", 900, 40, "G40", "{}"}}, TimePoint{1700000200},
                             std::string("HOST-B"));
  EXPECT_EQ(again.sourceProgress("mac", std::string("HOST-B")).at("local").rowIDGuid, "G40");
}

// What decided each kept-out message is kept beside its guid: a read that
// adds replaces the record of a guid kept out again and forgets the guids
// gone, and one that replaces them all keeps only its own. An archive an
// earlier build made, whose list has no such records, gains the column on
// open, and its guids read back without one.
TEST(VorpStoreProgress, EachKeptOutMessageKeepsWhatDecidedIt) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  using Records = std::vector<std::pair<std::string, std::optional<std::string>>>;
  {
    VorpStore store(path);
    Progress first{"mac", 700, 30, "G30", "{}", false, std::vector<std::string>{"K1", "K2", "K3"}};
    first.keptOutRecords = {{"K1", "1 5 a"}, {"K2", "2 5 a"}};
    store.recordSourceProgress("desk", {first}, TimePoint{1700000000});
    EXPECT_EQ(store.keptOutRecordsOf("desk", "mac"),
              (Records{{"K1", "1 5 a"}, {"K2", "2 5 a"}, {"K3", std::nullopt}}));

    Progress adds{"mac", 800, 31, "G31", "{}", false, std::vector<std::string>{"K2", "K4"}};
    adds.keptOutAdds = true;
    adds.keptOutRecords = {{"K2", "2 6 b"}, {"K4", "4 - c"}};
    adds.keptOutGone = {"K1", "K9"};
    store.recordSourceProgress("desk", {adds}, TimePoint{1700000100});
    EXPECT_EQ(store.keptOutRecordsOf("desk", "mac"),
              (Records{{"K2", "2 6 b"}, {"K3", std::nullopt}, {"K4", "4 - c"}}));

    Progress replaces{"mac", 900, 32, "G32", "{}", false, std::vector<std::string>{"K5"}};
    replaces.keptOutGone = {"K5"};  // only with adds
    store.recordSourceProgress("desk", {replaces}, TimePoint{1700000200});
    EXPECT_EQ(store.keptOutRecordsOf("desk", "mac"), (Records{{"K5", std::nullopt}}));
  }
  // As an earlier build left it.
  test::execFile(path,
                 "CREATE TABLE old AS SELECT machine_id, source_id, guid FROM machine_source_kept_out; DROP TABLE "
                 "machine_source_kept_out; CREATE TABLE machine_source_kept_out (machine_id TEXT NOT NULL, source_id "
                 "TEXT NOT NULL, guid TEXT NOT NULL, PRIMARY KEY (machine_id, source_id, guid)) WITHOUT ROWID; INSERT "
                 "INTO machine_source_kept_out SELECT * FROM old; DROP TABLE old;");
  {
    VorpStore looked(path, VorpStore::OpenMode::inspect);
    EXPECT_EQ(looked.keptOutRecordsOf("desk", "mac"), (Records{{"K5", std::nullopt}}));
  }
  VorpStore store(path);
  Progress adds{"mac", 900, 33, "G33", "{}", false, std::vector<std::string>{"K6"}};
  adds.keptOutAdds = true;
  adds.keptOutRecords = {{"K6", "6 - d"}};
  store.recordSourceProgress("desk", {adds}, TimePoint{1700000300});
  EXPECT_EQ(store.keptOutRecordsOf("desk", "mac"), (Records{{"K5", std::nullopt}, {"K6", "6 - d"}}));
}

// What a read of a source need not take again: a message the archive holds
// as read from that source (another's, or one whose source list a differing
// text left without it, is not). One the rules kept out is not held: its
// ROWID may since hold another message.
TEST(VorpStoreProgress, AMessageIsHeldFromTheSourcesItWasReadFrom) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.mergeBatch({test::message("M1", "alice", {"mac"}, "hi"), test::message("M2", "alice", {"phone", "mac2"}, "yo"),
                    test::message("M3", "alice", {"phone"}, "one")});
  store.mergeBatch({test::message("M3", "alice", {"mac"}, "another")});
  Progress kept{"mac", 700, 30, "G30", "{}", false, std::vector<std::string>{"K1"}};
  store.recordSourceProgress("desk", {kept}, TimePoint{1700000000});
  const std::vector<std::string> asked{"M1", "M2", "M3", "K1", "NEW"};
  EXPECT_EQ(store.holdsFrom("mac", asked), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(store.holdsFrom("phone", asked), (std::vector<bool>{false, true, true, false, false}));
  EXPECT_EQ(store.holdsFrom("mac", {}), std::vector<bool>{});
}

TEST(VorpStoreProgress, RecordsAreReplacedPerSourceAndKeptOnDisk) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  {
    VorpStore store(path);
    EXPECT_TRUE(store.sourceProgress("this-mac").empty());
    store.recordSourceProgress("this-mac", 
        {Progress{"mac", 700, 30, "G30", std::nullopt}, Progress{"phone", std::nullopt, 0, std::nullopt, std::nullopt}},
        TimePoint{1700000000});
    store.recordSourceProgress("this-mac", {Progress{"mac", 900, 41, "G41", "{\"exclude\":[]}"}}, TimePoint{1700000100});
    store.recordSourceProgress("this-mac", {}, TimePoint{1700000200});  // nothing to record: no transaction
  }
  VorpStore again(path);
  const auto recorded = again.sourceProgress("this-mac");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded.at("mac"), (Progress{"mac", 900, 41, "G41", "{\"exclude\":[]}"}));
  EXPECT_EQ(recorded.at("phone"), (Progress{"phone", std::nullopt, 0, std::nullopt, std::nullopt}));
}

TEST(VorpStoreProgress, ARecordThatFailsLeavesEveryRecordAsItWas) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.recordSourceProgress("this-mac", {Progress{"mac", 700, 30, "G30", std::nullopt}}, TimePoint{1700000000});
  store.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON machine_source_progress WHEN NEW.source_id = 'phone' "
      "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  try {
    store.recordSourceProgress("this-mac", 
        {Progress{"mac", 900, 41, "G41", std::nullopt}, Progress{"phone", 5, 6, "P6", std::nullopt}},
        TimePoint{1700000100});
    FAIL() << "recorded";
  } catch (const VorpError& e) {
    EXPECT_STREQ(e.what(), "sqlite: recordSourceProgress step: disk trouble");
  }
  const auto recorded = store.sourceProgress("this-mac");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded.at("mac"), (Progress{"mac", 700, 30, "G30", std::nullopt}));
}

// Overwrites the start of the root page of `name` in the file at `path`
// with bytes no page begins with.
void damageRootPage(const std::string& path, const std::string& name) {
  int64_t page = 0;
  int64_t pageSize = 0;
  {
    VorpStore store(path);
    store.exec("PRAGMA journal_mode=DELETE;");  // every page in the file itself
    page = std::stoll(test::queryValue(store.db(), "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "';"));
    pageSize = std::stoll(test::queryValue(store.db(), "PRAGMA page_size;"));
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  const std::string garbage(64, '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// A record with a damaged page, of its rows or of its key: set aside (on
// read or on write), written anew, and then taken out of the archive with
// its damaged pages; the messages stay and the archive checks sound.
// Whether an archive, opened only to look, holds a read of a source: by its
// record, or by a run it logged of it where no record was kept; one whose
// record cannot tell (set aside as damaged, or made before the record was
// kept) may have read it.
TEST(VorpStoreProgress, AnArchiveHoldsAReadOfASourceByItsRecordOrItsLoggedRun) {
  const struct {
    const char* name;
    std::function<void(VorpStore&)> make;
    bool holds;
  } cases[] = {
      {"a new archive", [](VorpStore&) {}, false},
      {"a record of it",
       [](VorpStore& s) { s.recordSourceProgress("this-mac", {Progress{"mac", 700, 30, "G30", std::nullopt}}, TimePoint{1}); },
       true},
      {"another source's record and run",
       [](VorpStore& s) {
         s.recordSourceProgress("this-mac", {Progress{"phone", 700, 30, "G30", std::nullopt}}, TimePoint{1});
         s.recordRun("phone", TimePoint{1}, TimePoint{2}, 3, std::nullopt, true, std::nullopt);
       },
       false},
      {"a logged run of it and no record",
       [](VorpStore& s) { s.recordRun("mac", TimePoint{1}, TimePoint{2}, 3, std::nullopt, true, std::nullopt); },
       true},
      {"a record set aside",
       [](VorpStore& s) {
         s.recordSourceProgress("this-mac", {Progress{"phone", 700, 30, "G30", std::nullopt}}, TimePoint{1});
         s.setSourceProgressAside();
       },
       true},
      {"made before the record was kept", [](VorpStore& s) { s.exec("DROP TABLE machine_source_progress;"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string path = tmp.file("vorp.db");
    {
      VorpStore store(path);
      c.make(store);
    }
    VorpStore looked(path, VorpStore::OpenMode::inspect);
    EXPECT_EQ(looked.holdsReadOf("mac"), c.holds);
  }
}

TEST(VorpStoreProgress, ADamagedRecordSetAsideLeavesTheArchiveOnceWrittenAnew) {
  const struct {
    std::string page;
    bool readFails;
  } cases[] = {{"machine_source_progress", true}, {"sqlite_autoindex_machine_source_progress_1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    test::TempDir tmp;
    const std::string path = tmp.file("vorp.db");
    {
      VorpStore store(path);
      std::vector<VorpMessage> batch;
      for (int i = 0; i < 500; ++i)
        batch.push_back(test::message("g" + std::to_string(i), "ann", {"mac"}, "text", 1700000000 + i));
      store.mergeBatch(batch);
      store.recordSourceProgress("this-mac", {Progress{"mac", 700, 30, "G30", std::nullopt}}, TimePoint{1700000000});
    }
    damageRootPage(path, c.page);
    ASSERT_EQ(VorpStore::quickCheck(path).verdict, VorpStore::QuickCheck::Verdict::damaged);

    VorpStore store(path);
    bool setAsideOnWrite = false;
    if (c.readFails) {
      EXPECT_THROW(store.sourceProgress("this-mac"), VorpError);
      store.setSourceProgressAside();
      EXPECT_FALSE(store.recordSourceProgress("this-mac", {Progress{"mac", 900, 41, "G41", std::nullopt}}, TimePoint{1700000100}));
    } else {
      EXPECT_EQ(store.sourceProgress("this-mac").size(), 1u);  // its rows read without the key
      setAsideOnWrite =
          store.recordSourceProgress("this-mac", {Progress{"mac", 900, 41, "G41", std::nullopt}}, TimePoint{1700000100});
      EXPECT_TRUE(setAsideOnWrite);
    }
    EXPECT_EQ(store.setAsideSourceProgress(), std::vector<std::string>{"source_progress_damaged"});
    EXPECT_EQ(store.quickCheck().verdict, VorpStore::QuickCheck::Verdict::damaged);

    store.removeSetAsideSourceProgress();
    EXPECT_TRUE(store.setAsideSourceProgress().empty());
    const VorpStore::QuickCheck check = store.quickCheck();
    EXPECT_EQ(check.verdict, VorpStore::QuickCheck::Verdict::sound) << check.detail;
    EXPECT_EQ(store.sourceProgress("this-mac"),
              (std::map<std::string, Progress>{{"mac", Progress{"mac", 900, 41, "G41", std::nullopt}}}));
    EXPECT_EQ(test::queryValue(store.db(), "SELECT count(*) FROM message;"), "500");
    store.removeSetAsideSourceProgress();  // nothing left: nothing done
    EXPECT_EQ(VorpStore::quickCheck(path).verdict, VorpStore::QuickCheck::Verdict::sound);
  }
}

// An archive of 50 messages whose record had a damaged page: set aside and
// written anew, and waiting to be removed, which takes it out of the schema
// and rebuilds the file. In its own folder.
std::string archiveOwingRemoval(const std::string& path) {
  {
    VorpStore store(path);
    std::vector<VorpMessage> batch;
    for (int i = 0; i < 50; ++i)
      batch.push_back(test::message("g" + std::to_string(i), "ann", {"mac"}, "text", 1700000000 + i));
    store.mergeBatch(batch);
    store.recordSourceProgress("this-mac", {Progress{"mac", 700, 30, "G30", std::nullopt}}, TimePoint{1700000000});
  }
  damageRootPage(path, "machine_source_progress");
  VorpStore store(path);
  store.setSourceProgressAside();
  store.recordSourceProgress("this-mac", {Progress{"mac", 900, 41, "G41", std::nullopt}}, TimePoint{1700000100});
  return path;
}

// The names of the schema's objects, in order.
std::string schemaNames(sqlite3* db) {
  return test::queryValue(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name);");
}

// The archive holds the new record and the messages, nothing of the old
// record nor of its removal (the objects of a new archive), and checks sound.
void expectRemoved(const std::string& path, const std::string& newArchiveNames) {
  const VorpStore::QuickCheck check = VorpStore::quickCheck(path);
  EXPECT_EQ(check.verdict, VorpStore::QuickCheck::Verdict::sound) << check.detail;
  VorpStore store(path);
  EXPECT_EQ(schemaNames(store.db()), newArchiveNames);
  EXPECT_EQ(store.sourceProgress("this-mac"),
            (std::map<std::string, Progress>{{"mac", Progress{"mac", 900, 41, "G41", std::nullopt}}}));
  EXPECT_EQ(test::queryValue(store.db(), "SELECT count(*) FROM message;"), "50");
}

// Rewrites an archive that owes its rebuild as an older build left one: the
// owed rebuild marked by a table of its own instead of the file header, and
// that table's page damaged. False when nothing is owed.
bool markOwedTheOlderWayAndDamageTheMark(const std::string& path) {
  {
    VorpStore store(path);
    if (!store.rebuildOwed()) return false;
    store.exec("PRAGMA user_version = 0; CREATE TABLE source_progress_rebuild_owed (owed INTEGER);");
  }
  damageRootPage(path, "source_progress_rebuild_owed");
  return true;
}

// The removal is killed before each change it makes to the files (and once
// not at all): the next removal, as the next run makes it, finishes it, also
// when what marks the rebuild as owed has a damaged page of its own.
TEST(VorpStoreProgress, ARemovalKilledAtAnyMomentIsFinishedByTheNext) {
  test::TempDir tmp;
  const std::string owing = archiveOwingRemoval(tmp.file("owing/vorp.db"));
  const std::string newArchiveNames = schemaNames(VorpStore(tmp.file("new/vorp.db")).db());
  for (const bool olderDamagedMark : {false, true}) {
    SCOPED_TRACE(olderDamagedMark ? "an older build's mark of the owed rebuild, its page damaged" : "as killed");
    bool finished = false;
    bool marked = false;
    int at = 0;
    for (; !finished && at < 2000; ++at) {
      SCOPED_TRACE("killed before change " + std::to_string(at));
      const std::string folder = tmp.file("killed");
      fs::create_directories(folder);
      fs::copy_file(owing, folder + "/vorp.db");
      const int status = test::statusOfForked([&] {
        test::FailingSyncVfs disk("vorp.db");
        VorpStore store(folder + "/vorp.db");
        disk.killAtChange(at);
        store.removeSetAsideSourceProgress();
      });
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == test::FailingSyncVfs::killedStatus)
          << WEXITSTATUS(status);
      finished = WEXITSTATUS(status) == 0;
      if (olderDamagedMark && markOwedTheOlderWayAndDamageTheMark(folder + "/vorp.db")) marked = true;
      VorpStore(folder + "/vorp.db").removeSetAsideSourceProgress();
      expectRemoved(folder + "/vorp.db", newArchiveNames);
      EXPECT_FALSE(VorpStore(folder + "/vorp.db").rebuildOwed());
      if (HasFailure()) return;
      fs::remove_all(folder);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(at, 10);  // the removal wrote that many times at least
    EXPECT_EQ(marked, olderDamagedMark);
  }
}

// The same with a disk that fills up at each change: the removal fails, or
// ends when the disk had room for it all, and the next one finishes it.
TEST(VorpStoreProgress, ARemovalStoppedByAFullDiskAtAnyChangeIsFinishedByTheNext) {
  test::TempDir tmp;
  const std::string owing = archiveOwingRemoval(tmp.file("owing/vorp.db"));
  const std::string newArchiveNames = schemaNames(VorpStore(tmp.file("new/vorp.db")).db());
  bool failed = true;
  for (int at = 0; failed && at < 2000; ++at) {
    SCOPED_TRACE("the disk full from change " + std::to_string(at));
    const std::string path = tmp.file("full/vorp.db");
    fs::create_directories(tmp.file("full"));
    fs::copy_file(owing, path);
    {
      test::FailingSyncVfs disk("vorp.db");
      VorpStore store(path);
      disk.failChangesFrom(at);
      try {
        store.removeSetAsideSourceProgress();
        failed = false;
      } catch (const VorpError&) {
      }
      disk.failChangesFrom(-1);
    }
    VorpStore(path).removeSetAsideSourceProgress();
    expectRemoved(path, newArchiveNames);
    if (HasFailure()) return;
    fs::remove_all(tmp.file("full"));
  }
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tessaly
