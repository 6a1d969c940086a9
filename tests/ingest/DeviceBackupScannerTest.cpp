// Discovering device backups: what each folder tells, the order, the problem
// texts, registered-source matching and the sources made from backups.
#include "ingest/DeviceBackupScanner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "records/VorpError.h"
#include "store/IOSBackupLayout.h"
#include "settings/SourceRegistry.h"
#include "support/ArchiveRunTest.h"
#include "support/FolderDigest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

namespace DBS = DeviceBackupScanner;
using fixture::BackupOptions;
using fixture::PlistForm;

// A fixed moment stands in for the clock, so the order, staleness and label checks give the same
// result on any day. It lies far enough from both ends of 2025 that the year looked for in a dated
// label is the same in each time zone.
const TimePoint kToday = TimePoint::fromSeconds(1765700000);

// The udid also becomes the name of the folder the fixture writes, so each backup under one root
// needs its own. Callers change single fields of the result before writing it.
BackupOptions backup(const std::string& udid) {
  BackupOptions o;
  o.udid = udid;
  o.messages.messageCount = 5;
  o.messages.attachmentCount = 0;
  return o;
}

// The result points into the caller's list, so that list must be a named variable that outlives
// the pointer. Null means no backup has this udid; with duplicates the first one is returned.
const DBS::DiscoveredBackup* find(const std::vector<DBS::DiscoveredBackup>& list, const std::string& udid) {
  for (const auto& b : list)
    if (b.udid == udid) return &b;
  return nullptr;
}

// Only the id and the path vary, because the path is what a scan matches on and the id is what it
// reports back.
Source registered(const std::string& id, const std::string& path) {
  return makeSource(id, "alice", path, SourceFormat::iosDeviceBackup);
}

// Both property list forms carry the same values and must give the same fields. The folder is
// digested after the fixture has written it and again after the scan, so a difference can only
// come from the scan itself.
TEST(DeviceBackupScannerTest, ReadsXmlAndBinaryBackups) {
  for (PlistForm form : {PlistForm::xml, PlistForm::binary}) {
    SCOPED_TRACE(form == PlistForm::xml ? "xml" : "binary");
    test::TempDir dir;
    BackupOptions o = backup("00008101-000A1B2C3D4E5F60");
    o.plistForm = form;
    o.lastBackupDate = TimePoint::fromSeconds(1765600000);
    const auto written = fixture::writeIPhoneBackup(dir.path(), o);
    const auto before = test::folderDigest(dir.path());
    // The root ends in a slash on purpose: joining it to the folder name with another slash would
    // give a doubled separator and fail the path comparison below.
    const auto list = DBS::scan(dir.path() + "/", {});
    ASSERT_EQ(list.size(), 1u);
    const DBS::DiscoveredBackup& b = list[0];
    EXPECT_EQ(b.udid, "00008101-000A1B2C3D4E5F60");
    EXPECT_EQ(b.deviceName, "Test iPhone");
    EXPECT_EQ(b.productName, "iPhone 12 Pro");
    EXPECT_EQ(b.serialNumber, "F2LXK0ABCDEF");
    EXPECT_EQ(b.lastBackupDate, TimePoint::fromSeconds(1765600000));
    EXPECT_FALSE(b.isEncrypted);
    EXPECT_EQ(b.messages, DBS::MessagesPresence::yes);
    EXPECT_EQ(b.messagesBytes, static_cast<int64_t>(std::filesystem::file_size(written.smsPath)));
    EXPECT_EQ(b.path, written.folder);  // one separator between root and name
    EXPECT_FALSE(b.alreadyRegistered);
    EXPECT_TRUE(b.isUsable());
    EXPECT_EQ(b.problem(), std::nullopt);
    EXPECT_EQ(test::folderDigest(dir.path()), before);
  }
}

// One root holds seven backups, and six of them break the lookup of the Messages database at a
// different point. Scanning them together also shows that a broken backup neither stops the scan
// nor drops out of the list.
TEST(DeviceBackupScannerTest, MessagesPresenceAndProblems) {
  test::TempDir dir;
  BackupOptions encrypted = backup("enc");
  encrypted.encrypted = true;
  encrypted.encryptedAsNumber = true;
  fixture::writeIPhoneBackup(dir.path(), encrypted);
  // Without Manifest.db nothing is known about the contents, so the answer is unreadable and not
  // no. An index that lacks its Files table, as in the next case, is treated the same way.
  BackupOptions noIndex = backup("noindex");
  noIndex.writeManifestDb = false;
  fixture::writeIPhoneBackup(dir.path(), noIndex);
  BackupOptions noFiles = backup("nofiles");
  noFiles.manifestFilesTable = false;
  fixture::writeIPhoneBackup(dir.path(), noFiles);
  // Here the index can be read and simply has no row for the database, which is a definite no. The
  // next case has the row but not the stored file, and that is also a no.
  BackupOptions noRow = backup("norow");
  noRow.smsDomain = std::nullopt;
  fixture::writeIPhoneBackup(dir.path(), noRow);
  BackupOptions noFile = backup("nofile");
  noFile.storeSMSDatabase = false;
  fixture::writeIPhoneBackup(dir.path(), noFile);
  // This id is 6 + 34 = 40 characters long, the length of a real file id, so a length check alone
  // would accept it. Joined as a path, with its first two characters as the folder, it would climb
  // out of the backup through "..", so it must count as no database.
  BackupOptions badID = backup("badid");
  badID.smsFileID = "../../" + std::string(34, 'a');
  badID.storeSMSDatabase = false;
  fixture::writeIPhoneBackup(dir.path(), badID);
  BackupOptions flat = backup("flat");
  flat.layout = fixture::BackupLayout::flat;
  fixture::writeIPhoneBackup(dir.path(), flat);

  const auto list = DBS::scan(dir.path(), {});
  ASSERT_EQ(list.size(), 7u);
  struct Case {
    const char* udid;
    DBS::MessagesPresence presence;
  };
  for (const Case& c :
       {Case{"enc", DBS::MessagesPresence::encrypted}, Case{"noindex", DBS::MessagesPresence::unreadable},
        Case{"nofiles", DBS::MessagesPresence::unreadable}, Case{"norow", DBS::MessagesPresence::no},
        Case{"nofile", DBS::MessagesPresence::no}, Case{"badid", DBS::MessagesPresence::no},
        Case{"flat", DBS::MessagesPresence::yes}}) {
    SCOPED_TRACE(c.udid);
    const auto* b = find(list, c.udid);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->messages, c.presence);
    // A size is reported only for a database that was found, so of the seven cases just "flat" has
    // one.
    EXPECT_EQ(b->messagesBytes.has_value(), c.presence == DBS::MessagesPresence::yes);
  }
  // The problem texts are compared in full, so a change of wording has to be made here too.
  // Encrypted, absent and unreadable each have their own text because each asks something
  // different of the user.
  EXPECT_TRUE(find(list, "enc")->isEncrypted);
  EXPECT_EQ(find(list, "enc")->problem(),
            "This backup is encrypted, and Penwold cannot read an encrypted backup. In Finder, select your iPhone, "
            "untick \"Encrypt local backup\", and back up again.");
  EXPECT_EQ(find(list, "norow")->problem(),
            "This backup does not contain a Messages database. It may have been made with Messages in iCloud turned "
            "on, which keeps messages out of the backup.");
  EXPECT_EQ(find(list, "noindex")->problem(),
            "This backup's index (Manifest.db) could not be read, so what it contains is unknown. Making a fresh "
            "backup usually fixes it.");

  // A backup without readable messages can still be made into a source. Its format then marks it
  // as having none, and the problem text is carried along in noteworthy.
  const Source s = DBS::makeSource(*find(list, "enc"), "alice");
  EXPECT_EQ(s.id, "ios-enc");
  EXPECT_EQ(s.owner, "alice");
  EXPECT_EQ(s.path, find(list, "enc")->path);
  EXPECT_EQ(s.format, SourceFormat::iosBackupNoMessages);
  EXPECT_EQ(s.noteworthy, find(list, "enc")->problem());
  // The label has no date in brackets because this backup was written without a last backup date.
  EXPECT_EQ(s.label, "Test iPhone backup");
  EXPECT_FALSE(s.lastIngestedWatermark.has_value());
  EXPECT_EQ(DBS::makeSource(*find(list, "flat"), "bob").format, SourceFormat::iosDeviceBackup);
  EXPECT_EQ(DBS::makeSource(*find(list, "flat"), "bob").noteworthy, std::nullopt);

  // A copied or renamed backup folder names the udid: its comma or control
  // character never reaches the id, so the source can be registered.
  DBS::DiscoveredBackup copied = *find(list, "flat");
  copied.udid = "flat, copy\x01";
  const Source fromCopy = DBS::makeSource(copied, "bob");
  // The comma and the control character each become a hyphen while the space stays: "flat,
  // copy\x01" turns into "flat- copy-" behind the "ios-" prefix.
  EXPECT_EQ(fromCopy.id, "ios-flat- copy-");
  EXPECT_TRUE(SourceRegistry::isUsableSourceId(fromCopy.id));
}

// Two index rows end in sms.db, and the one from the home domain must win even though the other
// comes first. A lookup that took the first match by file name would report the wrong database.
TEST(DeviceBackupScannerTest, HomeDomainRowIsPreferred) {
  test::TempDir dir;
  const auto written = fixture::writeIPhoneBackup(dir.path(), backup("pref"));
  // Another row ending in sms.db, listed first, whose file is larger.
  const std::string otherID(40, 'b');
  // The decoy is stored in "bb", the first two characters of its id, where a lookup by that id
  // would find it. A scan that chose the wrong row would therefore succeed and show the wrong
  // size, not fail for lack of a file.
  fixture::generateMessagesDatabase(written.folder + "/bb/" + otherID, backup("x").messages);
  test::writeFile(written.folder + "/bb/pad", "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((written.folder + "/Manifest.db").c_str(), &db), SQLITE_OK);
  // The rows are copied aside and the table emptied, so the decoy goes in first and the original
  // rows follow. A plain read of the table then meets the decoy before the real row.
  const std::string sql =
      "CREATE TABLE F2 AS SELECT * FROM Files; DELETE FROM Files;"
      "INSERT INTO Files VALUES ('" +
      otherID +
      "', 'AppDomain', 'Documents/old-sms.db', 1, NULL);"
      "INSERT INTO Files SELECT * FROM F2; DROP TABLE F2;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ::truncate((written.folder + "/bb/" + otherID).c_str(), 1 << 20);
  const auto list = DBS::scan(dir.path(), {});
  ASSERT_EQ(list.size(), 1u);
  // The size tells which file was chosen: the decoy was set to 1 << 20 = 1,048,576 bytes, which
  // differs from the real database.
  EXPECT_EQ(list[0].messagesBytes, static_cast<int64_t>(std::filesystem::file_size(written.smsPath)));
}

TEST(DeviceBackupScannerTest, DeviceFieldsFallBack) {
  test::TempDir dir;
  // Unreadable Info.plist: the folder's name, nothing else.
  std::filesystem::create_directories(dir.file("garbled"));
  test::writeFile(dir.file("garbled/Info.plist"), "not a property list");
  // Product Type stands in for a missing Product Name; keys of the wrong
  // type are absent.
  fixture::writePlist(
      dir.file("typed/Info.plist"),
      {fixture::PlistEntry::textEntry("Product Type", "iPad13,1"), fixture::PlistEntry::integerEntry("Device Name", 5),
       fixture::PlistEntry::textEntry("Last Backup Date", "yesterday")},
      PlistForm::binary);
  const auto list = DBS::scan(dir.path(), {});
  ASSERT_EQ(list.size(), 2u);
  const auto* garbled = find(list, "garbled");
  ASSERT_NE(garbled, nullptr);
  // The whole record is compared, so a value appearing in any field would fail the test. The
  // values are given by position and must follow the order of the struct's fields. Messages are
  // unreadable because this folder has no Manifest.db.
  EXPECT_EQ(*garbled, (DBS::DiscoveredBackup{"garbled", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                             DBS::MessagesPresence::unreadable, std::nullopt, dir.file("garbled"),
                                             false, std::nullopt}));
  const auto* typed = find(list, "typed");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->productName, "iPad13,1");
  EXPECT_EQ(typed->deviceName, std::nullopt);
  EXPECT_EQ(typed->lastBackupDate, std::nullopt);
  // The display name falls back from the device name to the product name, and then to the start of
  // the udid. The integer device name counted as absent, so the product is shown here.
  EXPECT_EQ(typed->displayName(), "iPad13,1");
  EXPECT_EQ(garbled->displayName(), "iPhone (garbled)");
}

TEST(DeviceBackupScannerTest, SkipsWhatIsNotABackup) {
  test::TempDir dir;
  // This is a complete backup, so only the leading dot of its name can be the reason to skip it.
  fixture::writeIPhoneBackup(dir.path(), backup(".hidden"));
  test::writeFile(dir.file("plain-file"), "x");
  // A folder with a Manifest.plist but no Info.plist is not taken for a backup. Compare the
  // garbled Info.plist above, which is enough for a folder to be listed.
  std::filesystem::create_directories(dir.file("no-info"));
  test::writeFile(dir.file("no-info/Manifest.plist"), "x");
  fixture::writeIPhoneBackup(dir.path(), backup("real"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"));
  const auto list = DBS::scan(dir.path(), {});
  std::vector<std::string> paths;
  for (const auto& b : list) paths.push_back(b.path);
  // Sorting the paths keeps this check independent of the order in which the scan lists the link
  // and its target.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir.file("linked"), dir.file("real")}));  // links to folders count
}

// A root given relative to the working folder still finds backups under
// absolute paths: each is registered under its path, which must name the
// same folder wherever a later command runs.
TEST(DeviceBackupScannerTest, ARelativeRootFindsBackupsUnderAbsolutePaths) {
  test::TempDir dir;
  fixture::writeIPhoneBackup(dir.file("Backup"), backup("real"));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto list = DBS::scan("Backup", {});
  // The working folder belongs to the whole process, so it is put back before the assertions: a
  // failing ASSERT_EQ leaves the function at once and would otherwise leave later tests in this
  // folder.
  std::filesystem::current_path(previous);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path.front(), '/') << list[0].path;
  // The folders are compared as files and not as text, since the working folder may be reported
  // with its links resolved and so be spelled differently from the temporary path.
  EXPECT_TRUE(std::filesystem::equivalent(list[0].path, dir.file("Backup/real"))) << list[0].path;
}

TEST(DeviceBackupScannerTest, OrderNewestFirstThenUndatedByUdid) {
  test::TempDir dir;
  BackupOptions today = backup("m-today"), lastWeek = backup("a-lastweek"), undatedB = backup("z-undated"),
                undatedA = backup("b-undated");
  today.lastBackupDate = kToday;
  lastWeek.lastBackupDate = kToday - 7 * 86400;
  // The backups are written in an order unlike the expected one, and the udids are chosen against
  // the dates: "a-lastweek" sorts before "m-today" but must come after it. Only the undated pair
  // is ordered by udid.
  for (const auto& o : {undatedB, lastWeek, undatedA, today}) fixture::writeIPhoneBackup(dir.path(), o);
  const auto list = DBS::scan(dir.path(), {});
  std::vector<std::string> udids;
  for (const auto& b : list) udids.push_back(b.udid);
  EXPECT_EQ(udids, (std::vector<std::string>{"m-today", "a-lastweek", "b-undated", "z-undated"}));
}

TEST(DeviceBackupScannerTest, RootErrors) {
  test::TempDir dir;
  const std::string missing = dir.file("Backup");
  try {
    DBS::scan(missing, {});
    // Reached only when the scan returns normally, so a missing root cannot pass as an empty list.
    FAIL();
  } catch (const DBS::ScanError& e) {
    EXPECT_EQ(e.kind(), DBS::ScanError::Kind::noBackupDirectory);
    EXPECT_EQ(e.path(), missing);
    EXPECT_EQ(e.message(), "No device backups exist on this Mac yet (" + missing +
                               " is not present). Back your iPhone up to this Mac in Finder first.");
  }
  test::writeFile(dir.file("file"), "x");
  EXPECT_THROW(DBS::scan(dir.file("file"), {}), DBS::ScanError);
  std::filesystem::create_directory(dir.file("empty"));
  // A root that exists but holds nothing is a normal result with an empty list, unlike a missing
  // root or a plain file, which both throw.
  EXPECT_TRUE(DBS::scan(dir.file("empty"), {}).empty());

  // The error is built directly, so its text is checked without a blocked folder. The path appears
  // in the message just as it was given, with its tilde.
  EXPECT_EQ(DBS::ScanError(DBS::ScanError::Kind::needsFullDiskAccess, "~/B").message(),
            "macOS is blocking access to ~/B. Grant Penwold Full Disk Access in System Settings \u203A Privacy & "
            "Security \u203A Full Disk Access, then try again. Without it your backups are invisible to this app "
            "\u2014 they are not missing.");
  EXPECT_EQ(DBS::ScanError(DBS::ScanError::Kind::needsFullDiskAccess, "/a"),
            DBS::ScanError(DBS::ScanError::Kind::needsFullDiskAccess, "/a"));
}

// The outer folder is opened to 0755 so that the child can reach the root, while the root itself
// is 0700. The listing is then refused for lack of permission and not because the path is missing.
// The test needs the right to change its user and group; without it the child exits with 3.
TEST(DeviceBackupScannerTest, UnlistableRootNeedsFullDiskAccess) {
  // Root reads every folder, so the scan runs in a child that gives up root
  // for the unprivileged "nobody" account.
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string root = dir.file("Backup");
  std::filesystem::create_directory(root);
  fixture::writeIPhoneBackup(root, backup("hidden"));
  ::chmod(root.c_str(), 0700);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it neither returns into the test runner nor
  // runs the destructors that belong to the parent, such as the one of the temporary folder. The
  // group is changed first, because a process that has given up root may no longer change it.
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    try {
      DBS::scan(root, {});
      ::_exit(1);
    } catch (const DBS::ScanError& e) {
      ::_exit(e.kind() == DBS::ScanError::Kind::needsFullDiskAccess && e.path() == root ? 0 : 2);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The status names the outcome: 0 is the expected error with the right path, 1 a scan that
  // succeeded, 2 a different scan error, 3 a failed change of account and 4 some other exception.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each backup is registered under a different spelling of its folder: with a tilde, with a
// trailing slash, through a link and with dot segments. Matching the plain text of the paths would
// miss these.
TEST(DeviceBackupScannerTest, RegisteredSourcesMatchByCanonicalPath) {
  test::TempDir dir;
  const std::string home = dir.file("home");
  const std::string root = home + "/Backups";
  fixture::writeIPhoneBackup(root, backup("tilde"));
  fixture::writeIPhoneBackup(root, backup("slash"));
  fixture::writeIPhoneBackup(root, backup("link"));
  fixture::writeIPhoneBackup(root, backup("twice"));
  fixture::writeIPhoneBackup(root, backup("free"));
  std::filesystem::create_directory_symlink(root + "/link", dir.file("shortcut"));
  const char* oldHome = std::getenv("HOME");
  // The value is copied before HOME is changed, since setenv may invalidate the pointer from
  // getenv. Afterwards the old pointer serves only to tell whether HOME was set, so an unset
  // variable is removed again and not left empty.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  const auto list = DBS::scan(root, {registered("s-tilde", "~/Backups/tilde"), registered("s-slash", root + "/slash/"),
                                     registered("s-link", dir.file("shortcut")), registered("s-first", root + "/twice"),
                                     registered("s-later", root + "/./x/../twice")});
  if (oldHome)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_EQ(find(list, "tilde")->registeredSourceID, "s-tilde");
  EXPECT_EQ(find(list, "slash")->registeredSourceID, "s-slash");
  EXPECT_EQ(find(list, "link")->registeredSourceID, "s-link");
  // Two sources name this folder, and the one later in the list wins. Its path passes through "x",
  // which does not exist, so the dot segments must be resolved without needing each step on disk.
  EXPECT_EQ(find(list, "twice")->registeredSourceID, "s-later");
  EXPECT_TRUE(find(list, "twice")->alreadyRegistered);
  EXPECT_FALSE(find(list, "free")->alreadyRegistered);
  EXPECT_EQ(find(list, "free")->registeredSourceID, std::nullopt);
}

TEST(DeviceBackupScannerTest, CanonicalPath) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("real/sub"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
  // The temporary folder may itself lie behind a link, so the expected values start from its
  // resolved path.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  // Trailing slashes are dropped from other paths, but the file system root has to keep its only
  // one.
  EXPECT_EQ(DBS::canonicalPath("/"), "/");
  EXPECT_EQ(DBS::canonicalPath(dir.file("link/sub/")), real + "/real/sub");
  EXPECT_EQ(DBS::canonicalPath(dir.file("link/./sub/../sub")), real + "/real/sub");
  // A path that does not exist keeps its tail as written.
  EXPECT_EQ(DBS::canonicalPath(dir.file("link/not/yet/")), real + "/real/not/yet");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(DBS::canonicalPath("link"), real + "/real");
  std::filesystem::current_path(previous);
}

TEST(DeviceBackupScannerTest, DerivedValues) {
  DBS::DiscoveredBackup b{"1234567890ab",
                          std::string(""),
                          std::nullopt,
                          std::nullopt,
                          kToday - 604800,
                          false,
                          DBS::MessagesPresence::yes,
                          10,
                          "/b/1234567890ab",
                          false,
                          std::nullopt};
  // An empty device name counts as missing, and with no product name the first eight characters of
  // the udid are used: "1234567890ab" gives "12345678". A shorter udid, as in the next check, is
  // shown whole.
  EXPECT_EQ(b.displayName(), "iPhone (12345678)");
  b.udid = "abc";
  EXPECT_EQ(b.displayName(), "iPhone (abc)");
  // The backup is exactly 7 * 86400 = 604800 seconds old, which is not yet stale; one second more
  // is. A backup without a date always counts as stale.
  EXPECT_FALSE(b.isStale(7, kToday));
  EXPECT_TRUE(b.isStale(7, kToday + 1));
  b.lastBackupDate = std::nullopt;
  EXPECT_TRUE(b.isStale(7, kToday));
  EXPECT_EQ(DBS::label(b), "iPhone (abc) backup");
  b.deviceName = "Ann's iPhone";
  b.lastBackupDate = kToday;
  const std::string dated = DBS::label(b);
  // Only the start, the closing bracket and the year are checked, which leaves the rest of the
  // date's format free.
  EXPECT_EQ(dated.rfind("Ann's iPhone backup (", 0), 0u) << dated;
  EXPECT_EQ(dated.back(), ')');
  EXPECT_NE(dated.find("2025"), std::string::npos) << dated;

  EXPECT_EQ(DBS::rawValue(DBS::MessagesPresence::unreadable), "unreadable");
  EXPECT_EQ(DBS::messagesPresenceFromRawValue("encrypted"), DBS::MessagesPresence::encrypted);
  // Raw values are matched with their exact case, and an unknown one gives no value instead of a
  // default.
  EXPECT_EQ(DBS::messagesPresenceFromRawValue("Yes"), std::nullopt);
}

TEST(DeviceBackupScannerTest, JsonForm) {
  const DBS::DiscoveredBackup full{"u",
                                   std::string("d"),
                                   std::string("p"),
                                   std::string("s"),
                                   kToday,
                                   true,
                                   DBS::MessagesPresence::encrypted,
                                   std::nullopt,
                                   "/b/u",
                                   true,
                                   std::string("ios-u")};
  EXPECT_EQ(fromJson<DBS::DiscoveredBackup>(toJson(full)), full);
  const DBS::DiscoveredBackup bare{
      "u", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, DBS::MessagesPresence::yes,
      5,   "/b/u",       false,        std::nullopt};
  // The objects must be equal as a whole, so an absent optional field has to leave its key out; a
  // null would fail. False flags are still written.
  EXPECT_EQ(toJson(bare), Json::parse(R"({"udid": "u", "isEncrypted": false, "messages": "yes", "messagesBytes": 5,
                                          "path": "/b/u", "alreadyRegistered": false})"));
  Json wrong = toJson(bare);
  wrong["messages"] = "maybe";
  // An unknown presence is refused when decoding, so it cannot turn silently into one of the known
  // values.
  EXPECT_THROW(fromJson<DBS::DiscoveredBackup>(wrong), JsonDecodeError);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The fan-out folder of the Messages database is a link out of the backup:
// the file it leads to is not the backup's, so the backup has none.
TEST(DeviceBackupScannerContainment, AFanOutFolderLinkedOutOfTheBackupHoldsNoMessagesDatabase) {
  test::TempDir dir;
  const auto written = fixture::writeIPhoneBackup(dir.file("root"), backup("LINKED"));
  // The database lies in a folder named by the first two characters of its file id. Moving that
  // folder away and linking to it keeps the path in the index working while the file itself is
  // outside the backup.
  const std::string fanOut = written.folder + "/" + written.smsFileID.substr(0, 2);
  std::filesystem::rename(fanOut, dir.file("outside"));
  std::filesystem::create_directory_symlink(dir.file("outside"), fanOut);
  ASSERT_TRUE(std::filesystem::exists(written.smsPath));  // reachable through the link

  const auto found = DBS::scan(dir.file("root"), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].messages, DBS::MessagesPresence::no);
  // The lookup that locates the database in a backup must refuse it as well, so that it agrees
  // with the scan.
  EXPECT_THROW(IOSBackupLayout::locateSMSDatabase(written.folder), VorpError);

  // A backup reached through a linked root is still whole.
  std::filesystem::remove(fanOut);
  // Removing the link left its target alone, so the real folder can move back under its old name.
  std::filesystem::rename(dir.file("outside"), fanOut);
  std::filesystem::create_directory_symlink(dir.file("root"), dir.file("linkedRoot"));
  const auto viaLink = DBS::scan(dir.file("linkedRoot"), {});
  ASSERT_EQ(viaLink.size(), 1u);
  EXPECT_EQ(viaLink[0].messages, DBS::MessagesPresence::yes);
}

// An Info.plist nested 100,000 arrays deep (it crashed or stalled the
// listing): the backup is listed without the fields it would have given.
TEST(DeviceBackupScannerContainment, HostilePropertyListsLeaveTheirFieldsOut) {
  test::TempDir dir;
  const auto written = fixture::writeIPhoneBackup(dir.path(), backup("DEEP"));
  // The binary property list is built by hand: an 8-byte header, the objects, a table of their
  // offsets and a 32-byte trailer. The file has to be well formed, or it would be rejected before
  // its depth mattered.
  std::string deep = "bplist00";
  const size_t depth = 100000;
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < depth; ++i) {
    offsets.push_back(deep.size());
    // Each object but the last is an array of one element: the marker 0xA1 and a 4-byte big-endian
    // reference to the next object. Object i thus starts at 8 + 5 * i, the second at 13. The last
    // is the empty array 0xA0, which ends the chain.
    if (i + 1 < depth) {
      deep += '\xA1';
      for (int b = 3; b >= 0; --b) deep += static_cast<char>(((i + 1) >> (8 * b)) & 0xFF);
    } else {
      deep += '\xA0';
    }
  }
  const uint64_t table = deep.size();
  for (uint64_t o : offsets)
    for (int b = 3; b >= 0; --b) deep += static_cast<char>((o >> (8 * b)) & 0xFF);
  // The two fours give the width in bytes of the table's offsets and of the object references,
  // matching the loops above. Three 8-byte numbers follow: the object count, the index of the top
  // object and the start of the table, here 8 + 99,999 * 5 + 1 = 500,004.
  deep += std::string(6, '\0') + '\x04' + '\x04';
  for (uint64_t v : {uint64_t{depth}, uint64_t{0}, table})
    for (int b = 7; b >= 0; --b) deep += static_cast<char>((v >> (8 * b)) & 0xFF);
  test::writeFile(written.folder + "/Info.plist", deep);

  const auto found = DBS::scan(dir.path(), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].udid, "DEEP");  // the folder's name
  EXPECT_FALSE(found[0].deviceName.has_value());
  // The database is found through the backup's index, so a useless Info.plist costs only the
  // fields read from it.
  EXPECT_EQ(found[0].messages, DBS::MessagesPresence::yes);
}

}  // namespace
}  // namespace tessaly
