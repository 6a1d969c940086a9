// qxctl verify: the counts line and its status, the sample limit, and the
// failures that must never look like a clean check.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "store/VorpStore.h"
#include "support/ChildProcess.h"
#include "support/FailingSyncVfs.h"
#include "support/NamedPipe.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using test::QxctlResult;
using test::runQxctl;

class VerifyCommandTest : public testing::Test {
 protected:
  tessaly::test::TempDir root_;
  tessaly::test::TempDir sources_;
  int rowsMade_ = 0;

  std::string ownerFolder(const std::string& folder) const { return Path::join(root_.path(), folder); }

  // An archive for the owner with `objects` attachment objects; returns their
  // hashes in ascending order (the order the check takes them in).
  std::vector<std::string> writeArchive(const std::string& owner, const std::string& folder, int objects) {
    VorpStore store(Path::join(ownerFolder(folder), "vorp.db"));
    const AttachmentStore attachments(Path::join(ownerFolder(folder), "attachments"));
    AttachmentStore::Manifest manifest;
    for (int i = 0; i < objects; ++i) {
      const std::string file = sources_.file(folder + "-" + std::to_string(i) + ".bin");
      tessaly::test::writeFile(file, "attachment bytes " + std::to_string(i));
      attachments.store(file, "att-" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpeg", "image/jpeg", owner,
                        manifest);
    }
    attachments.saveManifest(manifest);
    std::vector<std::string> hashes;
    for (const auto& [hash, entry] : manifest.entries) hashes.push_back(hash);
    return hashes;
  }

  // Objects copied into the owner's attachment store that the manifest does
  // not list (a manifest put back from before they were copied); returns
  // their hashes in ascending order.
  std::vector<std::string> storeUnlisted(const std::string& owner, const std::string& folder, int objects) {
    const AttachmentStore attachments(Path::join(ownerFolder(folder), "attachments"));
    AttachmentStore::Manifest unsaved;
    for (int i = 0; i < objects; ++i) {
      const std::string file = sources_.file(folder + "-later-" + std::to_string(i) + ".bin");
      tessaly::test::writeFile(file, "later attachment bytes " + std::to_string(i));
      attachments.store(file, "later-" + std::to_string(i), std::nullopt, std::nullopt, owner, unsaved);
    }
    std::vector<std::string> hashes;
    for (const auto& [hash, entry] : unsaved.entries) hashes.push_back(hash);
    return hashes;
  }

  // Attachment rows of the archive, one pointing at each hash.
  void pointRowsAt(const std::string& owner, const std::string& folder, const std::vector<std::string>& hashes) {
    VorpStore store(Path::join(ownerFolder(folder), "vorp.db"));
    std::vector<VorpAttachment> rows;
    std::vector<std::pair<std::string, std::string>> pointed;
    for (const std::string& hash : hashes) {
      const std::string guid = "row-" + std::to_string(rowsMade_++);
      rows.push_back(tessaly::test::attachment(guid, owner, {"mac"}));
      pointed.emplace_back(guid, hash);
    }
    store.mergeBatch(rows);
    store.setAttachmentHashes(pointed);
  }

  std::string objectPath(const std::string& folder, const std::string& hash) const {
    return AttachmentStore(Path::join(ownerFolder(folder), "attachments")).objectPath(hash);
  }

  std::string manifestPath(const std::string& folder) const {
    return Path::join(Path::join(ownerFolder(folder), "attachments"), "attachments-manifest.json");
  }

  QxctlResult verify(const std::string& owner, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"verify", "--dest", root_.path(), "--owner", owner};
    args.insert(args.end(), more.begin(), more.end());
    return runQxctl(args);
  }
};

TEST_F(VerifyCommandTest, ACleanStorePrintsItsCountsAndExits0) {
  writeArchive("ann", "ann", 3);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "checked 3, ok 3, missing 0, corrupt 0\n"},
      {{"--limit", "2"}, "checked 2, ok 2, missing 0, corrupt 0\n"},
      {{"--limit", "9"}, "checked 3, ok 3, missing 0, corrupt 0\n"},
      {{"--limit", "two"}, "checked 3, ok 3, missing 0, corrupt 0\n"},  // unreadable: every object
      {{"--limit", "0"}, "checked 0, ok 0, missing 0, corrupt 0\n"},
      {{"--limit", "-4"}, "checked 0, ok 0, missing 0, corrupt 0\n"},  // as 0
  };
  for (const auto& [more, line] : cases) {
    const QxctlResult r = verify("ann", more);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(more);
    EXPECT_EQ(r.out, line) << testing::PrintToString(more);
    EXPECT_EQ(r.err, "");
  }
}

// One damaged page of vorp.db (here the first page of an index of the
// message table) with every attachment object sound: the archive is not.
TEST_F(VerifyCommandTest, ADamagedPageOfTheArchiveDatabaseIsReportedAndExits1) {
  writeArchive("ann", "ann", 2);
  const std::string db = Path::join(ownerFolder("ann"), "vorp.db");
  int64_t page = 0;
  int64_t pageSize = 0;
  {
    VorpStore store(db);
    std::vector<VorpMessage> batch;
    for (int i = 0; i < 3000; ++i)
      batch.push_back(
          tessaly::test::message("g" + std::to_string(i), "ann", {"mac"}, "text " + std::to_string(i), 1700000000 + i));
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
    store.exec("PRAGMA journal_mode=DELETE;");  // every page in the file itself
    page = std::stoll(
        tessaly::test::queryValue(store.db(), "SELECT rootpage FROM sqlite_master WHERE name = 'idx_message_date';"));
    pageSize = std::stoll(tessaly::test::queryValue(store.db(), "PRAGMA page_size;"));
  }
  EXPECT_EQ(verify("ann").status, 0);
  std::string bytes = FileSystem::readFile(db);
  for (int64_t i = 0; i < pageSize; ++i) bytes[static_cast<size_t>((page - 1) * pageSize + i)] = '\x5A';
  tessaly::test::writeFile(db, bytes);

  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("DAMAGED \xE2\x80\x94 " + db + " fails SQLite's quick check: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nchecked 2, ok 2, missing 0, corrupt 0\n"), std::string::npos) << r.out;

  // A file that is no database at all is damaged too.
  tessaly::test::writeFile(db, std::string(8192, 'x'));
  const QxctlResult garbage = verify("ann");
  EXPECT_EQ(garbage.status, 1);
  EXPECT_EQ(garbage.out.rfind("DAMAGED \xE2\x80\x94 " + db + " fails SQLite's quick check: ", 0), 0u) << garbage.out;
}

// Ends the process as a rebuild begins.
int killAtTheRebuild(unsigned type, void*, void*, void* sql) {
  if (type == SQLITE_TRACE_STMT && std::string_view(static_cast<const char*>(sql)).starts_with("VACUUM"))
    ::_exit(tessaly::test::FailingSyncVfs::killedStatus);
  return 0;
}

// A run killed after it took a damaged record out of the archive's tables and
// before the rebuild that leaves its pages out: the pages fail the check, and
// verify says that a rebuild was interrupted and the next ingest finishes it.
TEST_F(VerifyCommandTest, AnInterruptedRebuildIsSaidWithTheDamageItLeaves) {
  writeArchive("ann", "ann", 0);
  const std::string db = Path::join(ownerFolder("ann"), "vorp.db");
  {
    VorpStore store(db);
    std::vector<VorpMessage> batch;
    for (int i = 0; i < 50; ++i)
      batch.push_back(tessaly::test::message("g" + std::to_string(i), "ann", {"mac"}, "text", 1700000000 + i));
    store.mergeBatch(batch);
    store.recordSourceProgress("this-mac", {VorpStore::SourceProgress{"mac", 700, 30, "G30", std::nullopt}}, TimePoint{1700000000});
    store.exec("PRAGMA journal_mode=DELETE;");  // every page in the file itself
    const int64_t page =
        std::stoll(tessaly::test::queryValue(store.db(), "SELECT rootpage FROM sqlite_master WHERE name = 'machine_source_progress';"));
    const int64_t pageSize = std::stoll(tessaly::test::queryValue(store.db(), "PRAGMA page_size;"));
    store.exec("PRAGMA journal_mode=WAL;");
    std::string bytes = FileSystem::readFile(db);
    for (int64_t i = 0; i < 64; ++i) bytes[static_cast<size_t>((page - 1) * pageSize + i)] = '\xff';
    tessaly::test::writeFile(db, bytes);
  }
  {
    VorpStore store(db);
    store.setSourceProgressAside();
    store.recordSourceProgress("this-mac", {VorpStore::SourceProgress{"mac", 900, 41, "G41", std::nullopt}}, TimePoint{1700000100});
  }
  const int status = tessaly::test::statusOfForked([&] {
    VorpStore store(db);
    sqlite3_trace_v2(store.db(), SQLITE_TRACE_STMT, &killAtTheRebuild, nullptr);
    store.removeSetAsideSourceProgress();
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), tessaly::test::FailingSyncVfs::killedStatus);

  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 1);
  const std::string line = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(line.rfind("DAMAGED \xE2\x80\x94 " + db + " fails SQLite's quick check: ", 0), 0u) << r.out;
  const std::string said =
      "; a rebuild that leaves out the pages of a damaged part it took out of its tables was interrupted: the next "
      "qxctl ingest finishes it, unless other damage stops it, which that run names";
  ASSERT_GE(line.size(), said.size()) << r.out;
  EXPECT_EQ(line.substr(line.size() - said.size()), said) << r.out;

  // What the next run does to it.
  VorpStore(db).removeSetAsideSourceProgress();
  EXPECT_EQ(verify("ann").status, 0);
}

// A disk that cannot be read (full, failing) stops the check: a sound
// archive is then not called damaged, but said to be unchecked, with why.
TEST_F(VerifyCommandTest, ACheckThatCouldNotRunIsNotDamage) {
  writeArchive("ann", "ann", 2);
  const std::string db = Path::join(ownerFolder("ann"), "vorp.db");
  QxctlResult r;
  {
    tessaly::test::FailingSyncVfs disk("vorp.db");
    disk.failReads(true);
    r = verify("ann");
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("DAMAGED"), std::string::npos) << r.out;
  EXPECT_EQ(r.out, "NOT CHECKED \xE2\x80\x94 " + db +
                       " could not be checked: SQLite's quick check could not run (sqlite: open vorp " + db +
                       ": disk I/O error); that is no sign of damage, check it again once the cause is mended\n" +
                       "checked 2, ok 2, missing 0, corrupt 0\n");
  // Once the disk reads again, the same archive is sound.
  EXPECT_EQ(verify("ann").out, "checked 2, ok 2, missing 0, corrupt 0\n");
}

TEST_F(VerifyCommandTest, MissingAndCorruptObjectsAreCountedAndExit1) {
  const std::vector<std::string> hashes = writeArchive("ann", "ann", 3);
  FileSystem::removeAll(objectPath("ann", hashes[0]));
  tessaly::test::writeFile(objectPath("ann", hashes[1]), "changed bytes");

  const QxctlResult all = verify("ann");
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, "checked 3, ok 1, missing 1, corrupt 1\n");
  EXPECT_EQ(all.err, "");
  // The sample is the lowest hashes: the first one alone is the missing one.
  const QxctlResult first = verify("ann", {"--limit", "1"});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out, "checked 1, ok 0, missing 1, corrupt 0\n");
}

// The archive's rows point at objects the manifest does not list (a manifest
// put back from before later copies): those objects are checked too, each
// object once however many name it.
TEST_F(VerifyCommandTest, ObjectsTheArchivesRowsPointAtAreCheckedWhateverTheManifestLists) {
  struct Case {
    std::string name;
    // What happens to the objects only the rows point at (ascending).
    std::function<void(const std::string& folder, const std::vector<std::string>& unlisted)> damage;
    std::string line;
    int status;
  };
  const std::vector<Case> cases = {
      {"sound", [](auto&, auto&) {}, "checked 5, ok 5, missing 0, corrupt 0\n", 0},
      {"gone",
       [&](const std::string& folder, const std::vector<std::string>& unlisted) {
         for (const std::string& hash : unlisted) FileSystem::removeAll(objectPath(folder, hash));
       },
       "checked 5, ok 2, missing 3, corrupt 0\n", 1},
      {"altered",
       [&](const std::string& folder, const std::vector<std::string>& unlisted) {
         tessaly::test::writeFile(objectPath(folder, unlisted[1]), "changed bytes");
       },
       "checked 5, ok 4, missing 0, corrupt 1\n", 1},
      {"whole folder put back",
       [&](const std::string& folder, const std::vector<std::string>&) {
         FileSystem::removeAll(Path::join(Path::join(ownerFolder(folder), "attachments"), "objects"));
         writeArchive("ann", folder, 2);
       },
       "checked 5, ok 2, missing 3, corrupt 0\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "ann-" + std::to_string(&c - cases.data());
    const std::string owner = folder;
    const std::vector<std::string> listed = writeArchive(owner, folder, 2);
    const std::vector<std::string> unlisted = storeUnlisted(owner, folder, 3);
    // Every object has a row; a listed one has two.
    pointRowsAt(owner, folder, listed);
    pointRowsAt(owner, folder, listed);
    pointRowsAt(owner, folder, unlisted);
    c.damage(folder, unlisted);
    const QxctlResult r = verify(owner);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
}

// The sample is the lowest hashes of every object, listed or pointed at, so
// an object only a row names is in it where its hash falls.
TEST_F(VerifyCommandTest, TheSampleTakesTheLowestHashesOfListedAndPointedAtObjectsAlike) {
  const std::vector<std::string> listed = writeArchive("ann", "ann", 3);
  std::vector<std::string> unlisted = storeUnlisted("ann", "ann", 3);
  pointRowsAt("ann", "ann", listed);
  pointRowsAt("ann", "ann", unlisted);
  std::vector<std::string> all = listed;
  all.insert(all.end(), unlisted.begin(), unlisted.end());
  std::sort(all.begin(), all.end());
  // The lowest object of all that only a row names goes.
  const std::string gone = unlisted.front();
  FileSystem::removeAll(objectPath("ann", gone));
  const auto position = static_cast<int64_t>(std::find(all.begin(), all.end(), gone) - all.begin());

  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {std::to_string(position), "checked " + std::to_string(position) + ", ok " + std::to_string(position) +
                                     ", missing 0, corrupt 0\n", 0},
      {std::to_string(position + 1), "checked " + std::to_string(position + 1) + ", ok " + std::to_string(position) +
                                         ", missing 1, corrupt 0\n", 1},
      {"0", "checked 0, ok 0, missing 0, corrupt 0\n", 0},
      {"99", "checked 6, ok 5, missing 1, corrupt 0\n", 1},
  };
  for (const auto& [limit, line, status] : cases) {
    const QxctlResult r = verify("ann", {"--limit", limit});
    EXPECT_EQ(r.out, line) << limit;
    EXPECT_EQ(r.status, status) << limit;
  }
}

// A content hash in a row that is no object name (one that climbs out of the
// objects folder, here to the archive's own database) names no object: it is
// missing, whatever file lies at the path it spells.
TEST_F(VerifyCommandTest, ARowsHashThatIsNoObjectNameIsMissing) {
  writeArchive("ann", "ann", 1);
  const std::string outside = "..//vorp.db";
  ASSERT_TRUE(FileSystem::exists(objectPath("ann", outside)));
  pointRowsAt("ann", "ann", {outside});
  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.out, "checked 2, ok 1, missing 1, corrupt 0\n");
  EXPECT_EQ(r.status, 1);
}

// Rows that cannot be read in an archive the quick check finds sound (here
// an archive without its attachment table): the objects the manifest lists
// are still checked, and the check is said not to be whole.
TEST_F(VerifyCommandTest, RowsThatCannotBeReadLeaveTheCheckUnclean) {
  writeArchive("ann", "ann", 1);
  const std::string db = Path::join(ownerFolder("ann"), "vorp.db");
  VorpStore(db).exec("DROP TABLE attachment;");
  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "NOT CHECKED \xE2\x80\x94 the attachment rows of " + db +
                       " could not be read (sqlite: attachmentObjectHashes prepare: no such table: attachment): the "
                       "objects they point at were not checked, only those the attachment manifest lists\n"
                       "checked 1, ok 1, missing 0, corrupt 0\n");
}

// Owners whose folder names meet ("ann/bee" and "ann_bee") share one folder:
// verify vouches for neither while it holds both owners' messages, nor for
// the one whose folder holds only the other's.
TEST_F(VerifyCommandTest, AFolderHoldingAnotherOwnersMessagesIsRefused) {
  const auto withMessages = [&](const std::string& folder, const std::vector<std::string>& owners) {
    writeArchive(owners.front(), folder, 2);
    VorpStore store(Path::join(ownerFolder(folder), "vorp.db"));
    std::vector<VorpMessage> batch;
    for (const std::string& owner : owners)
      batch.push_back(tessaly::test::message("g-" + owner, owner, {"mac"}, "text", 1700000000));
    store.mergeBatch(batch);
    return Path::join(ownerFolder(folder), "vorp.db");
  };
  const auto refusal = [](const std::string& db, const std::string& other, const std::string& owner) {
    return "ERROR: " + db + " holds messages of the owner " + other + " as well as of " + owner +
           "; two owners share this archive folder, so nothing of it is vouched for\n";
  };

  const std::string one = withMessages("ann_bee", {"ann/bee"});
  QxctlResult r = verify("ann_bee");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refusal(one, "ann/bee", "ann_bee"));
  // Its own owner's check is as ever.
  r = verify("ann/bee");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "checked 2, ok 2, missing 0, corrupt 0\n");

  const std::string both = withMessages("cat_dog", {"cat/dog", "cat_dog"});
  r = verify("cat/dog");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refusal(both, "cat_dog", "cat/dog"));
  EXPECT_EQ(verify("cat_dog").err, refusal(both, "cat/dog", "cat_dog"));

  // The other owner's name is text from the archive: a control character in
  // it reaches the terminal as "?".
  const std::string odd = withMessages("eve", {"eve", "ev\x1b]2;x\x07" "e"});
  r = verify("eve");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal(odd, "ev?]2;x?e", "eve"));
}

TEST_F(VerifyCommandTest, AnEmptyManifestHasNothingToCheckAndIsClean) {
  writeArchive("ann", "ann", 0);
  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "checked 0, ok 0, missing 0, corrupt 0\n");
}

TEST_F(VerifyCommandTest, AnOwnerWithASlashIsLookedUpUnderAnUnderscore) {
  writeArchive("ann/bee", "ann_bee", 2);
  const QxctlResult r = verify("ann/bee");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "checked 2, ok 2, missing 0, corrupt 0\n");
}

TEST_F(VerifyCommandTest, AMissingOrUnreadableManifestIsAnErrorNotACleanCheck) {
  writeArchive("ann", "ann", 1);
  const std::string manifest = manifestPath("ann");

  FileSystem::removeAll(manifest);
  QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: no attachment manifest for ann at " + manifest + "\n");

  // Damaged text, a document of the wrong shape, and a folder in its place
  // (a file that cannot be read, even by root, which runs the tests).
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"text", "{\"entries\": {"}, {"shape", "[1, 2]"}, {"folder", ""}};
  for (const auto& [name, bytes] : damaged) {
    FileSystem::removeAll(manifest);
    if (name == "folder")
      FileSystem::createFolders(manifest);
    else
      tessaly::test::writeFile(manifest, bytes);
    r = verify("ann");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    const std::string lead = "ERROR: the attachment manifest " + manifest + " could not be read (";
    EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n") << r.err;
    EXPECT_GT(r.err.size(), lead.size() + 2) << "the reason is given";
  }
  EXPECT_TRUE(FileSystem::isFolder(manifest)) << "the manifest is left as it was";
}

TEST_F(VerifyCommandTest, AnOwnerWithoutAnArchiveIsAnErrorAndNothingIsCreated) {
  const QxctlResult r = verify("bob");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: no vorp for bob at " + Path::join(ownerFolder("bob"), "vorp.db") + "\n");
  EXPECT_FALSE(FileSystem::exists(ownerFolder("bob")));

  // Attachments without the archive they belong to are no archive either.
  writeArchive("cat", "cat", 1);
  FileSystem::removeAll(Path::join(ownerFolder("cat"), "vorp.db"));
  EXPECT_EQ(verify("cat").status, 1);
}

TEST_F(VerifyCommandTest, OwnerNamesThatLeaveTheRootAreRefused) {
  for (const std::string owner : {"..", ".", ""}) {
    const QxctlResult r = verify(owner);
    EXPECT_EQ(r.status, 1) << owner;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot be used as a folder name"), std::string::npos) << r.err;
  }
}

TEST_F(VerifyCommandTest, AMissingRequiredOptionPrintsTheUsage) {
  const std::string usage = std::string(UsageText::text()) + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"verify", "--owner", "ann"},
                                                                {"verify", "--dest", root_.path()},
                                                                {"verify", "--dest", root_.path(), "--owner"}}) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tessaly::qxctl

namespace tessaly::qxctl {
namespace {

// A named pipe in the manifest's place is reported at once, not waited on.
TEST_F(VerifyCommandTest, AManifestThatIsANamedPipeIsAnErrorNotAHang) {
  writeArchive("ann", "ann", 1);
  const std::string manifest = manifestPath("ann");
  FileSystem::removeAll(manifest);
  tessaly::test::NamedPipe pipe(manifest);
  const QxctlResult r = verify("ann");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: the attachment manifest " + manifest + " could not be read (could not read " + manifest +
                       ": it is not a regular file)\n");
}

}  // namespace
}  // namespace tessaly::qxctl
