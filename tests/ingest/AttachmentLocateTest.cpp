// Where a recorded attachment path leads in a source, told apart: a file
// found, no file there (yet), a path the containment rules refuse, and a path
// the source cannot hold at all. And what a Messages database says of an
// attachment's transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/SqliteStatement.h"
#include "ingest/AttachmentStore.h"
#include "ingest/ChatDBReader.h"
#include "ingest/SourceGuidReader.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Verdict = AttachmentStore::Located::Verdict;
using test::writeFile;

// Located files are given with links resolved, and the temporary folder may itself lie behind a
// link, so expected paths need the same treatment. canonical() throws when the file does not
// exist.
std::string real(const std::string& path) {
  return fs::canonical(path).string();
}

// Lets EXPECT_STREQ print a verdict's name in a failure, where the bare enum value would say
// little.
const char* describe(Verdict verdict) {
  // There is no default case, so a compiler that checks switches can warn when a new verdict is
  // not handled here. The "?" below is for a value outside the enum.
  switch (verdict) {
    case Verdict::notHere: return "notHere";
    case Verdict::notThere: return "notThere";
    case Verdict::refused: return "refused";
    case Verdict::found: return "found";
  }
  return "?";
}

// Builds a home folder with an attachments folder inside it and an "outside" folder beside it,
// then puts links and special files where a path check by name alone would be fooled.
class LocateSourcePathTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Must stay below dir: members are built in the order declared, and this initialiser uses it.
  // Paths starting with "~" and the live cases are judged against this home, not that of the user
  // running the tests.
  test::ScopedEnvironment home{"HOME", dir.file("home")};
  std::string root() const { return dir.file("home/Library/Messages/Attachments"); }

  void SetUp() override {
    writeFile(root() + "/ab/01/X/photo.jpg", "jpg");
    writeFile(dir.file("home/Library/Containers/X/sticker.png"), "png");
    writeFile(dir.file("outside/secret.txt"), "secret");
    fs::create_directories(root() + "/folder");
    // By name these two links lie in the attachments folder, but they lead out of it, one straight
    // to a file and one through a folder. Only resolving the links shows that.
    fs::create_symlink(dir.file("outside/secret.txt"), root() + "/escape.txt");
    fs::create_symlink(dir.file("outside"), root() + "/escapedir");
    // A FIFO exists at its path but is no regular file, and opening one for reading can block
    // until a writer appears.
    ASSERT_EQ(::mkfifo((root() + "/pipe").c_str(), 0600), 0);
    writeFile(library() + "/StickerCache/ab/S/sticker.heic", "heic");
    // Inside the Messages folder but outside the attachments folder, so it tests the wider of the
    // two boundaries.
    fs::create_symlink(dir.file("outside/secret.txt"), library() + "/outlink.heic");
  }
  // The Messages folder the attachments folder lies in.
  std::string library() const { return dir.file("home/Library/Messages"); }
};

TEST_F(LocateSourcePathTest, FoundNotThereRefusedAndNotHereAreToldApart) {
  struct Case {
    const char* name;
    std::string recorded;
    std::optional<std::string> attachmentRoot;
    bool live;
    Verdict verdict;
    // Has a default, so rows that give five values are asked without a Messages folder.
    std::optional<std::string> messagesFolder = std::nullopt;
  };
  // A path's place is judged as well as its presence: an absent absolute path is notThere inside
  // the attachments folder but refused outside it. The first dot-dot row climbs three folders from
  // Attachments to home/outside/secret.txt, which does not exist, and is still refused. A live
  // source widens the allowed area to the home's Library and no further, so Pictures stays
  // refused. Sticker paths are found only when the Messages folder is given; without it the same
  // path is notThere.
  const std::vector<Case> cases = {
      {"mapped into the folder", "~/Library/Messages/Attachments/ab/01/X/photo.jpg", root(), false, Verdict::found},
      {"mapped, not there yet", "~/Library/Messages/Attachments/ab/01/Y/later.jpg", root(), false, Verdict::notThere},
      {"relative, folder not there yet", "zz/99/Z/later.jpg", root(), false, Verdict::notThere},
      {"a phone's path in a Mac's folder", "~/Library/SMS/Attachments/ab/x.jpg", root(), false, Verdict::notThere},
      {"dot-dot", "~/Library/Messages/Attachments/../../../outside/secret.txt", root(), false, Verdict::refused},
      {"absolute outside, present", dir.file("outside/secret.txt"), root(), false, Verdict::refused},
      {"absolute outside, absent", "/nowhere/at/all.jpg", root(), false, Verdict::refused},
      {"absolute inside, absent", root() + "/later/x.jpg", root(), false, Verdict::notThere},
      {"link leading outside", "escape.txt", root(), false, Verdict::refused},
      {"folder link leading outside", "escapedir/secret.txt", root(), false, Verdict::refused},
      {"folder link, file absent", "escapedir/none.txt", root(), false, Verdict::notThere},
      {"FIFO", "pipe", root(), false, Verdict::refused},
      {"folder", "folder", root(), false, Verdict::refused},
      {"live: in the home's Library", dir.file("home/Library/Containers/X/sticker.png"), root(), true, Verdict::found},
      {"live: in the home's Library, absent", dir.file("home/Library/Containers/X/later.png"), root(), true,
       Verdict::notThere},
      {"live: outside the home's Library, absent", dir.file("home/Pictures/none.png"), root(), true, Verdict::refused},
      {"no attachments folder", "~/Library/Messages/Attachments/ab/01/X/photo.jpg", std::nullopt, false,
       Verdict::notHere},
      {"a sticker in the Messages folder", "~/Library/Messages/StickerCache/ab/S/sticker.heic", root(), false,
       Verdict::found, library()},
      {"a Mac's absolute sticker path", "/Users/ada/Library/Messages/StickerCache/ab/S/sticker.heic", root(), false,
       Verdict::found, library()},
      {"live: a sticker", "~/Library/Messages/StickerCache/ab/S/sticker.heic", root(), true, Verdict::found,
       library()},
      {"a sticker not there yet", "~/Library/Messages/StickerCache/zz/later.heic", root(), false, Verdict::notThere,
       library()},
      {"a link out of the Messages folder", "~/Library/Messages/outlink.heic", root(), false, Verdict::refused,
       library()},
      {"dot-dot out of the Messages folder", "~/Library/Messages/StickerCache/../../../outside/secret.txt", root(),
       false, Verdict::refused, library()},
      {"a sticker, no Messages folder", "~/Library/Messages/StickerCache/ab/S/sticker.heic", root(), false,
       Verdict::notThere},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AttachmentStore::Located got =
        AttachmentStore::locateSourcePath(k.recorded, k.attachmentRoot, k.live, k.messagesFolder);
    EXPECT_STREQ(describe(got.verdict), describe(k.verdict));
    // A file comes with the verdict found and with no other, so callers may test either one.
    EXPECT_EQ(got.file.has_value(), k.verdict == Verdict::found);
    // The file resolveSourcePath gives is the one found, and only that.
    if (!k.messagesFolder) EXPECT_EQ(AttachmentStore::resolveSourcePath(k.recorded, k.attachmentRoot, k.live), got.file);
  }
  // Both the live flag and the Messages folder are left to their defaults here. The answer is the
  // full path with links resolved, not the recorded text.
  EXPECT_EQ(AttachmentStore::locateSourcePath("~/Library/Messages/Attachments/ab/01/X/photo.jpg", root()).file,
            real(root() + "/ab/01/X/photo.jpg"));
}

// Builds a phone backup in miniature: a Manifest.db that maps relative paths to file ids, and
// files stored under those ids. Each test adds its own rows and files.
class LocateInBackupTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string backup = dir.file("backup");

  // Each pair is (relative path, file id), the reverse of the column order in the INSERT, which is
  // why the id is bound first. It may be called again to add rows to an existing index. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void addIndexRows(const std::vector<std::pair<std::string, std::string>>& rows) {
    fs::create_directories(backup);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((backup + "/Manifest.db").c_str(), &raw), SQLITE_OK);
    SqliteConnection db(raw);
    // The table has no unique key, so one relative path can be listed under two ids, which a test
    // below relies on.
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE IF NOT EXISTS Files (fileID TEXT, relativePath TEXT);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    for (const auto& [relative, id] : rows) {
      SqliteStatement insert(db.get(), "INSERT INTO Files (fileID, relativePath) VALUES (?, ?);");
      insert.bind(1, std::string_view(id));
      insert.bind(2, std::string_view(relative));
      ASSERT_EQ(insert.step(), SQLITE_DONE);
    }
  }
};

TEST_F(LocateInBackupTest, FoundNotThereRefusedAndNotHereAreToldApart) {
  // File ids here are 40 characters long, and a file lies in a folder named by the first two:
  // forty times 'a' is stored as aa/aaaa and so on.
  const std::string stored(40, 'a');
  const std::string absent(40, 'c');
  const std::string linked(40, 'd');
  const std::string sticker(40, 'b');
  const std::string second(40, 'f');
  // t/7.jpg is listed twice. The first id has no file on disk and the second does, so a lookup
  // that stopped at the first row would answer notThere. The id of x/5.jpg is itself a path that
  // climbs out of the backup.
  addIndexRows({{"Library/SMS/Attachments/n/1.jpg", stored},
                {"Library/SMS/Attachments/c/3.jpg", absent},
                {"Library/SMS/Attachments/l/4.jpg", linked},
                {"Library/SMS/Attachments/x/5.jpg", "../../outside/secret"},
                {"Library/SMS/StickerCache/s/6.heic", sticker},
                {"Library/SMS/Attachments/t/7.jpg", absent},
                {"Library/SMS/Attachments/t/7.jpg", second}});
  writeFile(backup + "/aa/" + stored, "n");
  writeFile(backup + "/bb/" + sticker, "s");
  writeFile(backup + "/ff/" + second, "t");
  writeFile(dir.file("outside/secret"), "s");
  fs::create_directories(backup + "/dd");
  // The id is well formed and its file seems to be present, but it is a link to a file outside the
  // backup.
  fs::create_symlink(dir.file("outside/secret"), backup + "/dd/" + linked);

  struct Case {
    const char* name;
    std::string recorded;
    Verdict verdict;
  };
  // "~", /var/mobile and /private/var/mobile all stand for the phone's home, so three spellings
  // lead to the row Library/SMS/Attachments/n/1.jpg. "/var/mobiles" begins with the same letters
  // but is another folder, so the home has to be matched as whole path parts. A Mac's
  // Library/Messages path is notHere, because a phone's backup cannot hold it, while a phone path
  // outside the SMS library is refused.
  const std::vector<Case> cases = {
      {"stored", "~/Library/SMS/Attachments/n/1.jpg", Verdict::found},
      {"indexed, file absent", "~/Library/SMS/Attachments/c/3.jpg", Verdict::notThere},
      {"not in the index", "~/Library/SMS/Attachments/q/8.jpg", Verdict::notThere},
      {"link out of the backup", "~/Library/SMS/Attachments/l/4.jpg", Verdict::refused},
      {"file id that is a path", "~/Library/SMS/Attachments/x/5.jpg", Verdict::refused},
      {"a Mac's path", "~/Library/Messages/Attachments/n/1.jpg", Verdict::notHere},
      {"the phone's absolute path", "/var/mobile/Library/SMS/Attachments/n/1.jpg", Verdict::found},
      {"the phone's private path", "/private/var/mobile/Library/SMS/Attachments/n/1.jpg", Verdict::found},
      {"a doubled slash", "~//Library/SMS/Attachments/n/1.jpg", Verdict::found},
      {"absolute, not in the index", "/var/mobile/Library/SMS/Attachments/q/8.jpg", Verdict::notThere},
      {"a place no backup maps", "/var/mobile/Media/DCIM/IMG_0001.jpg", Verdict::refused},
      {"another home's path", "/var/mobiles/Library/SMS/Attachments/n/1.jpg", Verdict::refused},
      {"a sticker in the Messages library", "~/Library/SMS/StickerCache/s/6.heic", Verdict::found},
      {"listed twice, stored under the second", "~/Library/SMS/Attachments/t/7.jpg", Verdict::found},
      {"dot-dot out of the library", "~/Library/SMS/../Media/DCIM/IMG_0001.jpg", Verdict::refused},
      {"a Mac's sticker", "~/Library/Messages/StickerCache/s/6.heic", Verdict::notHere},
  };
  // Shared by all the cases, so an answer kept from one lookup would show up as a wrong answer in
  // a later one.
  AttachmentStore::BackupIndexes indexes;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The same question is asked with a fresh index and with the held one, and both the verdict
    // and the file must agree.
    const AttachmentStore::Located once = AttachmentStore::locateIOSBackupAttachment(k.recorded, backup);
    const AttachmentStore::Located held = AttachmentStore::locateIOSBackupAttachment(k.recorded, backup, &indexes);
    EXPECT_STREQ(describe(once.verdict), describe(k.verdict));
    EXPECT_STREQ(describe(held.verdict), describe(k.verdict));
    EXPECT_EQ(once.file, held.file);
  }
}

// An index held open for many lookups answers as one opened for each: once
// the backup's index changes, it is read again.
TEST_F(LocateInBackupTest, AnIndexHeldOpenIsReadAgainOnceItChanges) {
  const std::string later(40, 'e');
  addIndexRows({{"Library/SMS/Attachments/n/1.jpg", std::string(40, 'a')}});
  AttachmentStore::BackupIndexes indexes;
  const std::string recorded = "~/Library/SMS/Attachments/e/later.jpg";
  // This lookup also makes the held index read the database before the new row exists; without it
  // nothing stale could be left to notice.
  EXPECT_EQ(AttachmentStore::locateIOSBackupAttachment(recorded, backup, &indexes).verdict, Verdict::notThere);

  addIndexRows({{"Library/SMS/Attachments/e/later.jpg", later}});
  writeFile(backup + "/ee/" + later, "later");
  // The same size and second would hide a change from the identity; a new
  // modification time makes it plain, as a real backup's rewrite does.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  // Comes after the rows are written, since writing would set the modification time again.
  // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time to
  // 12345 seconds and 678 nanoseconds.
  ASSERT_EQ(::utimensat(AT_FDCWD, (backup + "/Manifest.db").c_str(), times, 0), 0);
  const AttachmentStore::Located found = AttachmentStore::locateIOSBackupAttachment(recorded, backup, &indexes);
  EXPECT_EQ(found.verdict, Verdict::found);
  EXPECT_EQ(found.file, real(backup + "/ee/" + later));

  // The stored file is still on disk, but only the index leads to it. The answer must be notThere,
  // neither an error nor the earlier result from the held index.
  fs::remove(backup + "/Manifest.db");
  EXPECT_EQ(AttachmentStore::locateIOSBackupAttachment(recorded, backup, &indexes).verdict, Verdict::notThere);
}

// --- The transfer of an attachment's file ---

void writeDatabase(const std::string& path, bool withTransferState) {
  // Writes one message with three attachments whose transfer states are 5, 2 and none at all. Each
  // guid says what the test expects of its row.
  fixture::MessagesDatabase db(path);
  const int64_t message = db.addMessage({std::string("M1"), std::string("hi"), 1, false, 0});
  const auto add = [&](const std::string& guid, std::optional<int64_t> state) {
    fixture::MessagesDatabase::Attachment a{
        guid, "~/Library/Messages/Attachments/" + guid, std::nullopt, 100, std::nullopt, state};
    db.linkAttachment(message, db.addAttachment(a));
  };
  add("FINISHED", 5);
  add("DOWNLOADING", 2);
  add("UNSAID", std::nullopt);
  // The column is dropped only after the rows are in, so both forms of the database hold the same
  // three attachments.
  if (!withTransferState) db.exec("ALTER TABLE attachment DROP COLUMN transfer_state;");
}

TEST(AttachmentTransferTest, TheReaderSaysWhetherEachTransferFinished) {
  // Runs once with the column and once without it. A database that lacks it must still be read,
  // with every transfer unknown.
  for (const bool withColumn : {true, false}) {
    SCOPED_TRACE(withColumn ? "transfer_state column" : "no transfer_state column");
    test::TempDir dir;
    const std::string path = dir.file("chat.db");
    writeDatabase(path, withColumn);
    const IngestResult read = ChatDBReader().read(path, "src", "alice", ReadFrom(), std::nullopt);
    // Three answers are possible: true, false, and no value when the database does not say.
    // Treating the last as false would report an unfinished transfer that nobody recorded.
    std::map<std::string, std::optional<bool>> finished;
    for (const VorpAttachment& a : read.attachments) finished[a.guid] = a.transferFinished;
    const std::optional<bool> unknown;
    // State 5 counts as finished and state 2 does not.
    EXPECT_EQ(finished["FINISHED"], withColumn ? std::optional<bool>(true) : unknown);
    EXPECT_EQ(finished["DOWNLOADING"], withColumn ? std::optional<bool>(false) : unknown);
    EXPECT_EQ(finished["UNSAID"], unknown);

    // The source is the folder that holds chat.db, whereas the reader above was given the database
    // file itself.
    const Source source = test::makeSource("src", "alice", dir.file(""), SourceFormat::macosMessagesFolder);
    // The map holds only the guids whose state is known. UNSAID, with a null state, and ABSENT,
    // which is not in the database, are left out instead of being listed as false.
    const std::map<std::string, bool> said{{"FINISHED", true}, {"DOWNLOADING", false}};
    EXPECT_EQ(SourceGuidReader::transferStates(source, {"FINISHED", "DOWNLOADING", "UNSAID", "ABSENT"}),
              withColumn ? said : decltype(said)());
  }
}

// A source whose folder does not exist gives an empty map and does not throw, the same answer as
// for a database without the column.
TEST(AttachmentTransferTest, ASourceThatCannotBeReadSaysNoTransferFinished) {
  test::TempDir dir;
  const Source missing = test::makeSource("src", "alice", dir.file("nowhere"), SourceFormat::macosMessagesFolder);
  EXPECT_TRUE(SourceGuidReader::transferStates(missing, {"FINISHED"}).empty());
}

}  // namespace
}  // namespace tessaly
