// The commands that list and register sources: sources, backups, add-backup,
// run in-process with their output captured byte for byte.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/UserAccount.h"
#include "common/ByteCountFormat.h"
#include "common/Path.h"
#include "common/LocalDateFormat.h"
#include "common/PlatformWords.h"
#include "ingest/DeviceBackupScanner.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveIdentity.h"
#include "settings/SourceRegistry.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using test::QxctlResult;
using test::readText;
using test::runQxctl;
using test::makeSource;
using test::writeRegistry;

// Usage goes to standard output followed by one newline, so the tests of an incomplete command
// line compare r.out with this whole text and expect exit status 2.
const std::string kUsage = std::string(UsageText::text()) + "\n";
// Both identifiers begin with the same eight characters, 00008101, which are what a nameless
// device shows in its title. Tests that must tell the two backups apart therefore look at the full
// udid.
constexpr const char* kUdidA = "00008101-000A00000000000A";
constexpr const char* kUdidB = "00008101-000B00000000000B";
// A whole number of seconds, so the JSON test can spell out its ISO form without a fraction, while
// the text test formats the same value through LocalDateFormat.
const TimePoint kBackupDate = TimePoint::fromSeconds(1'740'818'000);  // 2025-03-01T08:33:20Z

// Gives each test its own temporary directory with a home folder, a backup root below it and a
// path for a source list. The members are initialised in the order they are declared and later
// ones build on earlier ones: dir must come first, and home must stand before homeVariable and
// backupRoot. Neither the backup root nor the source list is created here, and several tests rely
// on their absence; a test makes what it needs through the backup helpers and writeRegistry.
class SourceListCommands : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  // Dates are printed in local time, so the zone is fixed. At nine hours behind UTC, kBackupDate
  // (08:33 on 1 March) would fall on 28 February and change the day in a backup's label.
  tessaly::test::ScopedTimeZone utc{"UTC0"};
  std::string home = dir.file("home");
  // Without --root the commands look for backups below HOME. Pointing it at the test's folder
  // keeps the account's real backups out of the results and lets a target that starts with "~/"
  // resolve to backupRoot.
  test::ScopedEnvironmentVariable homeVariable{"HOME", home};
  std::string backupRoot = home + "/Library/Application Support/MobileSync/Backup";
  std::string registryPath = dir.file("settings/sources.json");

  // A readable backup with a date and a product name.
  fixture::GeneratedBackup usableBackup() {
    // The product fields keep the fixture's defaults, which is where "iPhone 12 Pro" in the
    // expected listing comes from. Changing those defaults breaks that listing, not this helper.
    fixture::BackupOptions o;
    o.udid = kUdidA;
    o.deviceName = std::string("Ann's iPhone");
    o.lastBackupDate = kBackupDate;
    o.messages.messageCount = 20;
    o.messages.attachmentCount = 0;
    return fixture::writeIPhoneBackup(backupRoot, o);
  }

  // An encrypted backup with neither a date nor a product name.
  fixture::GeneratedBackup encryptedBackup() {
    fixture::BackupOptions o;
    o.udid = kUdidB;
    // With no device name and no product, the listing has to fall back to "iPhone" and the first
    // eight characters of the udid. The backup date is simply not set, which gives "unknown date"
    // and sorts this backup after the dated one.
    o.deviceName = std::nullopt;
    o.productName = std::nullopt;
    o.productType = std::nullopt;
    o.encrypted = true;
    return fixture::writeIPhoneBackup(backupRoot, o);
  }

  // Scans again and returns the scanner's own sentence for that backup, so the tests need not
  // repeat its wording. The result is empty both when the backup has no problem and when no backup
  // has that udid. It is the raw sentence; text that a command passes through PlatformWords must
  // be compared after the same conversion.
  std::string problemOf(const std::string& udid) {
    for (const auto& b : DeviceBackupScanner::scan(backupRoot, {}))
      if (b.udid == udid) return b.problem().value_or("");
    return "";
  }
};

// --- sources ---------------------------------------------------------------

TEST_F(SourceListCommands, SourcesListsEachSourceWithItsStatusPathAndWatermark) {
  // The four sources cover one status each: a folder with a recorded read, the same kind of folder
  // without one, a path that does not exist, and a file that exists but whose format yields no
  // messages.
  test::makeMessagesFolder(dir.file("mac"), 5, 0);
  test::makeMessagesFolder(dir.file("never"), 5, 0);
  tessaly::test::writeFile(dir.file("export.html"), "<html></html>");
  Source ready = makeSource("mac", "alice", dir.file("mac"), SourceFormat::macosMessagesFolder);
  // Set by hand, as nothing is ingested in this test. The value is above 2^53 (9007199254740992),
  // so it would lose its last digits if the list or the output ever carried it as a floating-point
  // number.
  ready.lastIngestedWatermark = 725000000123456789;
  ready.lastIngestedAt = kBackupDate;
  // The listing follows the order of the list. These ids are deliberately not alphabetical here:
  // sorted by id, "gone" and "html" would come before "mac" and the comparison below would fail.
  writeRegistry(registryPath, {
                                  ready,
                                  makeSource("never", "alice", dir.file("never"), SourceFormat::macosMessagesFolder),
                                  makeSource("gone", "bob", dir.file("gone"), SourceFormat::liveChatDB),
                                  makeSource("html", "bob", dir.file("export.html"), SourceFormat::htmlExport),
                              });
  // An unreachable source is a status to report, not a failure of the command, so the exit status
  // stays 0 and standard error stays empty although "gone" has no file behind it.
  const QxctlResult r = runQxctl({"sources", "--registry", registryPath});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "SOURCES in " + registryPath +
                       "\n"
                       "  [ready] mac  owner=alice  format=macosMessagesFolder\n"
                       "      path: " +
                       dir.file("mac") +
                       "\n"
                       "      watermark: 725000000123456789\n"
                       "  [neverScanned] never  owner=alice  format=macosMessagesFolder\n"
                       "      path: " +
                       dir.file("never") +
                       "\n"
                       "      watermark: never\n"
                       "  [unreachable] gone  owner=bob  format=liveChatDB\n"
                       "      path: " +
                       dir.file("gone") +
                       "\n"
                       "      watermark: never\n"
                       "  [noMessages] html  owner=bob  format=htmlExport\n"
                       "      path: " +
                       dir.file("export.html") +
                       "\n"
                       "      watermark: never\n");
}

// A list without sources is valid and exits with 0. A list file that does not exist is an error,
// which the next test checks.
TEST_F(SourceListCommands, SourcesOfAnEmptyListPrintsTheHeaderAlone) {
  writeRegistry(registryPath, {});
  const QxctlResult r = runQxctl({"sources", "--registry", registryPath});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "SOURCES in " + registryPath + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SourceListCommands, SourcesFailsOnAMissingOrBrokenListAndNeedsTheRegistryOption) {
  const QxctlResult missing = runQxctl({"sources", "--registry", registryPath});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // rfind with position 0 can match only at the start of the text, so this checks a prefix. The
  // wording after the dash is left open, and the whole message is shown when the check fails.
  EXPECT_EQ(missing.err.rfind("ERROR: registry not found: " + registryPath + " \u2014 ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.err.back(), '\n');

  // This is well-formed JSON of the wrong shape: the id is a number and the other fields are
  // absent. The error thus comes from decoding a source, not from parsing the text.
  tessaly::test::writeFile(registryPath, "{\"sources\": [{\"id\": 1}]}");
  const QxctlResult broken = runQxctl({"sources", "--registry", registryPath});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // The sentence names the file, since nothing else on the line does.
  EXPECT_EQ(broken.err.rfind("ERROR: " + registryPath + " could not be read: ", 0), 0u) << broken.err;

  // Leaving out --registry and giving it without a value are both errors of the command line:
  // status 2 with the usage text, in contrast to status 1 for a list that cannot be read.
  for (const auto& args : {std::vector<std::string>{"sources"}, std::vector<std::string>{"sources", "--registry"}}) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// One entry that no command may read (a relative path an earlier version
// wrote) stops only itself: every command reads the rest of the list as
// ever, names that entry with its sentence and fails; a save keeps it.
TEST_F(SourceListCommands, ARelativeEntryStopsOnlyItself) {
  // The second argument is the number of messages, which the count in the archive finds again
  // further down.
  test::makeMessagesFolder(dir.file("mac"), 12, 0, 2, "A");
  const std::string relative =
      "the source \"old\" has the relative path \"Backup/0000\"; every path in the source list must be absolute "
      "(begin with \"/\"), so that it names the same folder wherever a command runs";
  // Raw text puts the relative path into the file without going through the program's own saving.
  // The bad entry stands first, so a command that stopped at the first failure would never reach
  // "mac".
  tessaly::test::writeFile(registryPath, "{\"sources\":[{\"format\":\"iosDeviceBackup\",\"id\":\"old\",\"owner\":"
                                         "\"alice\",\"path\":\"Backup/0000\"},{\"format\":\"macosMessagesFolder\","
                                         "\"id\":\"mac\",\"owner\":\"alice\",\"path\":\"" + dir.file("mac") + "\"}]}");
  const std::string archive = dir.file("archive");

  const QxctlResult ingest = runQxctl({"ingest", "--registry", registryPath, "--dest", archive});
  EXPECT_EQ(ingest.status, 1);
  // The sentence appears twice: once on standard error as the run's failure, and once in the
  // report on standard output below the entry's [FAIL] line.
  EXPECT_EQ(ingest.err, "ERROR: " + relative + "\n");
  EXPECT_NE(ingest.out.find("[FAIL] old"), std::string::npos) << ingest.out;
  EXPECT_NE(ingest.out.find("        error: " + relative + "\n"), std::string::npos) << ingest.out;
  EXPECT_NE(ingest.out.find("[OK  ] mac"), std::string::npos) << ingest.out;
  // queryFile hands back rows of text, so [0][0] is the first column of the first row and the
  // count is compared as a string.
  EXPECT_EQ(tessaly::test::queryFile(archive + "/alice/vorp.db", "SELECT count(*) FROM message")[0][0], "12");
  // The run's save kept the entry, and the read of the other.
  const auto saved = SourceRegistry::decode(readText(registryPath)).sources;
  // An assertion, not an expectation, because the next lines index into the vector. The path must
  // come back exactly as it was written, neither dropped nor made absolute.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].path, "Backup/0000");
  EXPECT_TRUE(saved[1].lastIngestedAt);

  // These commands run after the ingest on purpose: three of them take the archive it made with
  // --dest. Each must report on alice and still exit with 1 because of the one entry.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"sources", "--registry", registryPath},
        std::vector<std::string>{"deletion-report", "--registry", registryPath, "--dest", archive},
        std::vector<std::string>{"duplicates", "--registry", registryPath, "--dest", archive},
        std::vector<std::string>{"gaps", "--registry", registryPath, "--dest", archive}}) {
    SCOPED_TRACE(command[0]);
    const QxctlResult r = runQxctl(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + relative + "\n");
    EXPECT_NE(r.out.find("alice"), std::string::npos) << r.out;
  }
}

// Two owners whose archive folders would be one ("a/b" and "a_b", written
// by hand or by an earlier version): neither is read into the folder they
// would share, nor has a manifest written over the other's there; another
// owner beside them is archived as ever.
TEST_F(SourceListCommands, OwnersWhoseFoldersMeetAreNeitherWrittenIntoTheSharedFolder) {
  // The three counts differ so that a store's total shows what went into it: 10 for "a/b" alone,
  // but 17 if the 7 messages of "a_b" were merged in.
  test::makeMessagesFolder(dir.file("ab"), 10, 0, 1, "A");
  test::makeMessagesFolder(dir.file("a_b"), 7, 0, 1, "B");
  test::makeMessagesFolder(dir.file("carol"), 5, 0, 1, "C");
  const std::string archive = dir.file("archive");
  // The first owner's archive and manifest, from before the other was listed.
  writeRegistry(registryPath, {makeSource("ab", "a/b", dir.file("ab"), SourceFormat::macosMessagesFolder)});
  // With only "a/b" listed there is no conflict yet, and the slash becomes an underscore in the
  // folder name a_b. Both steps must succeed, or the later checks that nothing changed would have
  // nothing to compare.
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", archive}).status, 0);
  ASSERT_EQ(runQxctl({"manifest", "--dest", archive, "--owner", "a/b"}).status, 0);
  const std::string store = archive + "/a_b/vorp.db", manifest = archive + "/a_b/MANIFEST.json";
  const std::string manifestBytes = readText(manifest);

  // Written as a list in memory is, since registering refuses the pair.
  SourceRegistry(registryPath, {makeSource("ab", "a/b", dir.file("ab"), SourceFormat::macosMessagesFolder),
                                makeSource("carol", "carol", dir.file("carol"), SourceFormat::macosMessagesFolder),
                                makeSource("underscore", "a_b", dir.file("a_b"), SourceFormat::macosMessagesFolder)})
      .save();
  // Both owners are refused, even the one archived before, and each error names the other owner
  // and its source. Carol stands between them in the list, so her archive shows that the run goes
  // on after a refusal.
  const QxctlResult ingest = runQxctl({"ingest", "--registry", registryPath, "--dest", archive});
  EXPECT_EQ(ingest.status, 1);
  EXPECT_EQ(ingest.err,
            "ERROR: the owner \"a/b\" cannot be registered: its archive folder would be the one of the owner \"a_b\" "
            "(source underscore)\n"
            "ERROR: the owner \"a_b\" cannot be registered: its archive folder would be the one of the owner \"a/b\" "
            "(source ab)\n");
  EXPECT_NE(ingest.out.find("[FAIL] ab"), std::string::npos) << ingest.out;
  EXPECT_NE(ingest.out.find("[FAIL] underscore"), std::string::npos) << ingest.out;
  // Still the 10 messages of the first run. The second query covers what a total cannot show,
  // namely rows of another owner standing in for rows of "a/b".
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT count(*) FROM message")[0][0], "10");
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT count(*) FROM message WHERE owner != 'a/b'")[0][0], "0");
  EXPECT_EQ(tessaly::test::queryFile(archive + "/carol/vorp.db", "SELECT count(*) FROM message")[0][0], "5");

  // The manifest command is given no source list, so it cannot compare owners there. It can notice
  // the clash only from what the archive folder holds: first the existing manifest, then, once
  // that is removed, the messages in the store.
  const QxctlResult other = runQxctl({"manifest", "--dest", archive, "--owner", "a_b"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "ERROR: MANIFEST.json is for owner a/b, not a_b; two owners share this archive folder, so no "
                       "manifest is written over it\n");
  // Comparing the bytes shows that the refused command did not rewrite the manifest, not even with
  // equivalent content.
  EXPECT_EQ(readText(manifest), manifestBytes);
  // Without a manifest there, the other owner's messages in the store say it.
  std::filesystem::remove(manifest);
  const QxctlResult bare = runQxctl({"manifest", "--dest", archive, "--owner", "a_b"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "ERROR: " + store + " holds messages of the owner a/b as well as of a_b; two owners share this "
                      "archive folder, so no manifest is written over it\n");
  EXPECT_FALSE(std::filesystem::exists(manifest));
}

// Two computers share one archive root, each with its own source list: no
// list sees both owners, whose folders meet. The second computer's owner is
// refused on its own, however its run is started; the first one's store
// keeps only its messages, and a third owner and the first owner run on.
TEST_F(SourceListCommands, AnOwnerOfAnotherComputerIsNeverMergedIntoAStoreOfAnotherOwner) {
  test::makeMessagesFolder(dir.file("ann-mac"), 10, 0, 1, "A");
  test::makeMessagesFolder(dir.file("ann-underscore"), 7, 2, 1, "B");
  test::makeMessagesFolder(dir.file("carol"), 5, 0, 1, "C");
  const std::string archive = dir.file("archive");
  // Each list holds only one of the two owners, so the check within a list, which the previous
  // test covers, finds nothing. The refusal has to come from the owner recorded with the messages
  // already in the store.
  const std::string first = dir.file("first/sources.json"), second = dir.file("second/sources.json");
  writeRegistry(first, {makeSource("ann-mac", "ann/mac", dir.file("ann-mac"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runQxctl({"ingest", "--registry", first, "--dest", archive}).status, 0);
  const std::string folder = archive + "/ann_mac", store = folder + "/vorp.db";
  const std::string sentence =
      "the owner \"ann_mac\" cannot be archived: its archive folder " + folder +
      " holds messages of the owner \"ann/mac\"; two owners share this archive folder, so nothing is written into it";
  // The owner goes into the SQL text as it is, so it must not contain a single quote. Both names
  // used here are free of them.
  const auto countOf = [&](const std::string& owner) {
    return tessaly::test::queryFile(store, "SELECT count(*) FROM message WHERE owner = '" + owner + "'")[0][0];
  };

  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "by hand");
    // The list is written anew in each round, which drops the read time that the previous round
    // saved for carol. The check at the end of the loop therefore speaks of this round's run
    // alone.
    writeRegistry(second, {makeSource("ann-underscore", "ann_mac", dir.file("ann-underscore"),
                                      SourceFormat::macosMessagesFolder),
                           makeSource("carol", "carol", dir.file("carol"), SourceFormat::macosMessagesFolder)});
    // Attachments are asked for so that the checks below mean something: the refused source must
    // leave neither attachment rows nor an attachments folder in the other owner's archive.
    std::vector<std::string> args{"ingest", "--registry", second, "--dest", archive, "--attachments"};
    if (scheduled) args.push_back("--scheduled");
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 1);
    // A scheduled run's log dates its failure on a line of its own first.
    const std::string error = "ERROR: " + sentence + "\n";
    // The time of the failure varies, so only the start of the text and its end are compared: the
    // date closes with "Z", and the error follows on its own line. Start lines are removed first
    // because they would stand before the expected beginning.
    if (scheduled)
      EXPECT_TRUE(test::withoutStartLines(r.err).starts_with("the scheduled run failed at ") &&
                  r.err.ends_with("Z\n" + error))
          << r.err;
    else
      EXPECT_EQ(r.err, error);
    EXPECT_NE(r.out.find("[FAIL] ann-underscore"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("source \"ann-underscore\": " + sentence), std::string::npos) << r.out;
    EXPECT_EQ(countOf("ann/mac"), "10");
    EXPECT_EQ(countOf("ann_mac"), "0");
    EXPECT_EQ(tessaly::test::queryFile(store, "SELECT count(*) FROM attachment")[0][0], "0");
    EXPECT_FALSE(std::filesystem::exists(folder + "/attachments"));
    // The second round reads the same five messages into the same store, with no earlier read
    // recorded in the list, and the count must still be 5, not 10.
    EXPECT_EQ(tessaly::test::queryFile(archive + "/carol/vorp.db", "SELECT count(*) FROM message")[0][0], "5");
    // The run's status says the owner failed, not that it was archived.
    const std::optional<CoverageReport> status = VorpEngine::readStatus(archive + "/STATUS.json");
    ASSERT_TRUE(status);
    // Only carol's five messages count. The seven of the refused source are left out, and so are
    // the ten that the first computer's owner has in the same archive root.
    EXPECT_EQ(status->totalUniqueMessages, 5);
    // Without this flag the loop would pass without checking anything if the status did not
    // mention the refused source at all.
    bool listed = false;
    for (const SourceCoverage& s : status->sources) {
      if (s.sourceID != "ann-underscore") continue;
      listed = true;
      EXPECT_EQ(s.error, sentence);
      EXPECT_EQ(s.messagesIngested, 0);
    }
    EXPECT_TRUE(listed);
    // Nothing was read, so nothing counts as read.
    const auto list = SourceRegistry::load(second);
    // One comparison checks both directions: carol must have a read time, and the refused source
    // must not. A time recorded for the refused source would make it look read although nothing
    // was archived.
    for (const Source& s : list->sources) EXPECT_EQ(s.lastIngestedAt.has_value(), s.id == "carol") << s.id;
  }

  // The owner of the store runs on as before.
  const QxctlResult again = runQxctl({"ingest", "--registry", first, "--dest", archive});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(countOf("ann/mac"), "10");
}

// A store that holds no message says no owner: the other computer's owner
// is archived into it as before.
TEST_F(SourceListCommands, AStoreWithoutMessagesIsNoOtherOwnersStore) {
  // A source with zero messages still gets a store when it is ingested. That is the case wanted
  // here: the second owner meets an existing database that is empty, not a missing one.
  test::makeMessagesFolder(dir.file("empty"), 0, 0);
  test::makeMessagesFolder(dir.file("ann-underscore"), 7, 0, 1, "B");
  const std::string archive = dir.file("archive");
  const std::string first = dir.file("first/sources.json"), second = dir.file("second/sources.json");
  writeRegistry(first, {makeSource("empty", "ann/mac", dir.file("empty"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(runQxctl({"ingest", "--registry", first, "--dest", archive}).status, 0);
  // If no store were made, the second run would simply create one and this test would pass without
  // testing the empty store.
  ASSERT_TRUE(std::filesystem::exists(archive + "/ann_mac/vorp.db"));
  writeRegistry(second, {makeSource("ann-underscore", "ann_mac", dir.file("ann-underscore"),
                                    SourceFormat::macosMessagesFolder)});
  const QxctlResult r = runQxctl({"ingest", "--registry", second, "--dest", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tessaly::test::queryFile(archive + "/ann_mac/vorp.db", "SELECT count(*) FROM message")[0][0], "7");
}

// Owner pairs whose archive folders differ but whose keyring names are one,
// so that they would share one key; the first as a list written by hand or
// by an earlier version holds it, the second as every command writes it.
// The last pair is two owners, as an inner blank is not folded.
struct KeyPair {
  // Names the pair in the failure output, since some of these spellings look alike when printed.
  const char* what;
  std::string first;
  std::string second;
  // True where both names lead to one key, so that the tests expect a refusal; false where they
  // expect both owners to be accepted.
  bool refused;
};
// In the fourth pair the first name ends in "e" followed by the combining diaeresis U+0308 (bytes
// CC 88), the second in the single character U+00EB (bytes C3 AB). They read the same but differ
// as bytes, so a plain string comparison would not find the clash.
const KeyPair kKeyPairs[] = {
    {"case", "Ann", "ann", true},
    {"colon against underscore", "ann:x", "ann_x", true},
    {"blanks at either end", " ann ", "ann", true},
    {"NFD against NFC", "zoe\xcc\x88", "zo\xc3\xab", true},
    {"inner blank against colon", "ann:x", "ann x", false},
};

// The first argument is the owner being refused, the other two are the owner it clashes with and
// that owner's source id. When both owners of a pair are refused, the roles are swapped for the
// second sentence.
std::string sharedKeySentence(const std::string& owner, const std::string& other, const std::string& otherID) {
  return "the owner \"" + owner + "\" cannot be registered: its key in the keyring would be the one of the owner \"" +
         other + "\" (source " + otherID +
         "), since owner names that differ only in case, in Unicode form, in blanks at either end or in \":\" "
         "against \"_\" name one key";
}

TEST_F(SourceListCommands, AddBackupRefusesAnOwnerWhoseKeyIsAnotherOwners) {
  usableBackup();
  for (const KeyPair& c : kKeyPairs) {
    SCOPED_TRACE(c.what);
    // Saving directly from memory keeps the first owner as spelled: " ann " stays in the list with
    // its blanks, and the expected sentence quotes it that way. Each round overwrites the list, so
    // no earlier pair has an influence.
    SourceRegistry(registryPath, {makeSource("one", c.first, dir.file("m1"), SourceFormat::macosMessagesFolder)})
        .save();
    const std::string before = readText(registryPath);
    // The backup is present and usable in every round, which leaves the owner's name as the one
    // reason for a refusal.
    const QxctlResult r = runQxctl({"add-backup", kUdidA, "--registry", registryPath, "--owner", c.second});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ERROR: " + sharedKeySentence(c.second, c.first, "one") + "\n");
      EXPECT_EQ(readText(registryPath), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The accepted owner "ann x" must be stored with its inner blank; turning the blank into an
      // underscore would make its key that of "ann:x".
      EXPECT_EQ(SourceRegistry::load(registryPath)->source(std::string("ios-") + kUdidA)->owner, c.second);
    }
  }
}

// Such a pair in the list: every source of both is refused on its own with
// the sentence (exit 1), neither has an archive made, and another owner
// beside them is listed and archived as ever.
TEST_F(SourceListCommands, OwnersWhoseKeysMeetAreRefusedOnTheirOwn) {
  test::makeMessagesFolder(dir.file("m1"), 3, 0, 1, "A");
  test::makeMessagesFolder(dir.file("m2"), 4, 0, 1, "B");
  test::makeMessagesFolder(dir.file("carol"), 5, 0, 1, "C");
  int round = 0;
  for (const KeyPair& c : kKeyPairs) {
    SCOPED_TRACE(c.what);
    // A new archive folder for each round, so that the checks for absent folders and for carol's
    // count cannot be answered by what another round left.
    const std::string archive = dir.file("archive" + std::to_string(round++));
    // Carol stands between the two owners that clash, so she must be handled both after one
    // refusal and before the next.
    SourceRegistry(registryPath, {makeSource("one", c.first, dir.file("m1"), SourceFormat::macosMessagesFolder),
                                  makeSource("carol", "carol", dir.file("carol"), SourceFormat::macosMessagesFolder),
                                  makeSource("two", c.second, dir.file("m2"), SourceFormat::macosMessagesFolder)})
        .save();
    // One sentence for each refused source, in list order. Each names the other owner and that
    // owner's source: "one" is told about "two", and "two" about "one".
    const std::string refusals = "ERROR: " + sharedKeySentence(c.first, c.second, "two") + "\nERROR: " +
                                 sharedKeySentence(c.second, c.first, "one") + "\n";

    // Listing the sources reports the clash in the same words as ingesting does, so the user can
    // learn of it without starting a run.
    const QxctlResult sources = runQxctl({"sources", "--registry", registryPath});
    EXPECT_EQ(sources.status, c.refused ? 1 : 0);
    EXPECT_EQ(sources.err, c.refused ? refusals : "");
    EXPECT_NE(sources.out.find("carol"), std::string::npos) << sources.out;

    const QxctlResult ingest = runQxctl({"ingest", "--registry", registryPath, "--dest", archive});
    // Checked before the cases part, because carol's five messages must be archived whether or not
    // the other two owners are refused.
    EXPECT_EQ(tessaly::test::queryFile(archive + "/carol/vorp.db", "SELECT count(*) FROM message")[0][0], "5");
    if (c.refused) {
      EXPECT_EQ(ingest.status, 1);
      EXPECT_EQ(ingest.err, refusals);
      EXPECT_NE(ingest.out.find("[FAIL] one"), std::string::npos) << ingest.out;
      EXPECT_NE(ingest.out.find("[FAIL] two"), std::string::npos) << ingest.out;
      EXPECT_FALSE(fs::exists(archive + "/" + c.first));
      EXPECT_FALSE(fs::exists(archive + "/" + c.second));
    } else {
      EXPECT_EQ(ingest.status, 0) << ingest.err;
      // The accepted pair gets two stores of its own, with 3 and 4 messages; a shared store would
      // hold 7. The colon of "ann:x" stays in the folder name.
      EXPECT_EQ(tessaly::test::queryFile(archive + "/" + c.first + "/vorp.db", "SELECT count(*) FROM message")[0][0],
                "3");
      EXPECT_EQ(tessaly::test::queryFile(archive + "/" + c.second + "/vorp.db", "SELECT count(*) FROM message")[0][0],
                "4");
    }
  }
}

// --- backups ---------------------------------------------------------------

TEST_F(SourceListCommands, BackupsListsEachBackupWithItsDetails) {
  const auto a = usableBackup();
  const auto b = encryptedBackup();
  // The path is registered with a trailing slash, while the scanner's folder has none. The
  // expected "registered: ios-a" therefore needs the paths to be compared in a normalised form.
  writeRegistry(registryPath, {makeSource("ios-a", "alice", a.folder + "/", SourceFormat::iosDeviceBackup)});

  const QxctlResult r = runQxctl({"backups", "--registry", registryPath});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The size is taken from the generated database itself, as it depends on how the fixture and
  // SQLite lay the file out.
  const std::string size = ByteCountFormat::file(static_cast<int64_t>(fs::file_size(a.smsPath)));
  // Dated backups first, then undated ones.
  EXPECT_EQ(r.out, "DEVICE BACKUPS in " + backupRoot +
                       "\n"
                       "  [yes] Ann's iPhone  " +
                       LocalDateFormat::mediumDateShortTime(kBackupDate) +
                       "\n"
                       "      udid: " +
                       kUdidA +
                       "\n"
                       "      device: iPhone 12 Pro\n"
                       "      path: " +
                       a.folder +
                       "\n"
                       "      encrypted: false   messages db: " +
                       size +
                       "\n"
                       "      registered: ios-a\n"
                       "  [encrypted] iPhone (00008101)  unknown date\n"
                       "      udid: " +
                       kUdidB +
                       "\n"
                       "      path: " +
                       b.folder +
                       "\n"
                       "      encrypted: true   messages db: \u2014\n"
                       "      registered: no\n"
                       "      \u26a0 " +
                       problemOf(kUdidB) + "\n");
}

// The source list only adds the "registered" line to this command's output, so a list that is
// missing or is not JSON is passed over in silence. The sources command, in contrast, fails on
// such a file.
TEST_F(SourceListCommands, BackupsIgnoresARegistryThatCannotBeLoaded) {
  usableBackup();
  // The run without any list is the yardstick: with an unusable list the output must be the same
  // byte for byte.
  const QxctlResult plain = runQxctl({"backups"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("      registered: no\n"), std::string::npos);

  tessaly::test::writeFile(dir.file("broken.json"), "not json");
  for (const std::string& path : {dir.file("missing.json"), dir.file("broken.json")}) {
    const QxctlResult r = runQxctl({"backups", "--registry", path});
    EXPECT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.out, plain.out) << path;
    EXPECT_EQ(r.err, "") << path;
  }
}

// A backup folder that exists but is empty gives a hint and status 0. A folder that does not exist
// is an error with status 2, checked further down.
TEST_F(SourceListCommands, BackupsOfAnEmptyFolderExplainsHowToMakeOne) {
  fs::create_directories(dir.file("empty"));
  const QxctlResult r = runQxctl({"backups", "--root", dir.file("empty")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // "$HOME" in the hint is meant for the user's shell and is printed as it stands, not replaced
  // with this test's home folder.
  EXPECT_EQ(r.out, "DEVICE BACKUPS in " + dir.file("empty") +
                       "\n"
                       "  (none \u2014 this computer has backed up no iPhone or iPad here)\n"
                       "\n"
                       "  To make one: connect the iPhone by cable, then run\n"
                       "    idevicebackup2 backup --full \"$HOME/Library/Application Support/MobileSync/Backup\"\n"
                       "  (Debian package libimobiledevice-utils). Keep the backup unencrypted\n"
                       "  (idevicebackup2 encryption off <password>) \u2014 Penwold cannot read an\n"
                       "  encrypted backup.\n");

  // With --json the hint is left out and an empty array is printed, so that a program reading the
  // output can still parse it.
  const QxctlResult json = runQxctl({"backups", "--root", dir.file("empty"), "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_EQ(json.err, "");
}

TEST_F(SourceListCommands, BackupsAsJsonListsTheRecordsWithIsoDates) {
  const auto a = usableBackup();
  encryptedBackup();
  const QxctlResult r = runQxctl({"backups", "--json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.back(), '\n');
  // "/" comes out escaped, as the platform encoder writes it.
  EXPECT_NE(r.out.find("\\/Library\\/Application Support\\/MobileSync\\/Backup\\/"), std::string::npos);
  // Parsing turns the escaped slashes back into plain ones, which is why the path can be compared
  // with the folder as it is below.
  const Json list = Json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["udid"], kUdidA);
  EXPECT_EQ(list[0]["lastBackupDate"], "2025-03-01T08:33:20Z");
  EXPECT_EQ(list[0]["messages"], "yes");
  EXPECT_EQ(list[0]["messagesBytes"], static_cast<int64_t>(fs::file_size(a.smsPath)));
  EXPECT_EQ(list[0]["path"], a.folder);
  EXPECT_EQ(list[0]["alreadyRegistered"], false);
  // This field holds a word, not a boolean: "yes" and "encrypted" are the same words that the text
  // listing shows in brackets.
  EXPECT_EQ(list[1]["messages"], "encrypted");
  EXPECT_EQ(list[1]["isEncrypted"], true);
  // Absent optional fields are left out.
  for (const char* key : {"lastBackupDate", "messagesBytes", "productName", "registeredSourceID"})
    EXPECT_FALSE(list[1].contains(key)) << key;
}

TEST_F(SourceListCommands, BackupsWithoutTheFolderSaysSoAndExits2) {
  // The expected message is built from the scanner's own sentence and passed through PlatformWords
  // as the command does. The folder is missing because this test generates no backup.
  const std::string message = PlatformWords::text(
      DeviceBackupScanner::ScanError::messageFor(DeviceBackupScanner::ScanError::Kind::noBackupDirectory, backupRoot));
  // Linux words: how a backup is made here.
  EXPECT_NE(message.find("idevicebackup2 backup --full"), std::string::npos) << message;
  const QxctlResult text = runQxctl({"backups"});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "ERROR: " + message + "\n");

  // With --json the error becomes an object on standard output and standard error stays empty, but
  // the status is 2 all the same. A caller can thus parse the output in both cases.
  const QxctlResult json = runQxctl({"backups", "--json"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.err, "");
  const Json error = Json::parse(json.out);
  // Comparing the whole object also rules out extra keys.
  EXPECT_EQ(error, (Json{{"error", "noBackupDirectory"}, {"message", message}, {"root", backupRoot}}));
  // Pretty-printed, keys in order.
  EXPECT_LT(json.out.find("\"error\""), json.out.find("\"message\""));
  // The order of the keys is looked up in the raw text, because comparing the parsed objects does
  // not show it.
  EXPECT_LT(json.out.find("\"message\""), json.out.find("\"root\""));
  // On a single line the first newline would be the last character. Finding one earlier shows that
  // the object is spread over several lines.
  EXPECT_NE(json.out.find('\n'), json.out.size() - 1);
}

TEST_F(SourceListCommands, BackupsWithAFolderNameThatIsNotUtf8StillListsEveryBackup) {
  usableBackup();
  // A Linux folder name in Latin-1 (ü as the single byte 0xFC).
  const auto odd = encryptedBackup();
  // The hexadecimal escape ends at "l", which is not a hexadecimal digit, so it yields exactly the
  // one byte FC. That byte is not valid UTF-8 here.
  const std::string oddFolder = backupRoot + "/Sicherung-M\xfcller";
  fs::rename(odd.folder, oddFolder);
  const QxctlResult r = runQxctl({"backups", "--json"});
  ASSERT_EQ(r.status, 0);
  const Json list = Json::parse(r.out);  // throws on bytes that are not UTF-8
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["udid"], kUdidA);
  // The one bad byte is shown as one replacement character and the rest of the name is kept. The
  // dated backup still comes first, so the renamed one is at index 1.
  EXPECT_EQ(list[1]["path"], backupRoot + "/Sicherung-M\uFFFDller");

  const QxctlResult text = runQxctl({"backups"});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("      path: " + backupRoot + "/Sicherung-M\uFFFDller\n"), std::string::npos) << text.out;
}

TEST_F(SourceListCommands, BackupsCutsAnUnnamedDevicesIdentifierAtEightCharacters) {
  fixture::BackupOptions o;
  // Eight characters are 24 bytes here. A cut after eight bytes would leave two signs and two
  // bytes of a third, which is broken UTF-8.
  o.udid = "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac";  // ten euro signs, three bytes each
  o.deviceName = std::nullopt;
  o.productName = std::nullopt;
  o.productType = std::nullopt;
  fixture::writeIPhoneBackup(backupRoot, o);
  const QxctlResult r = runQxctl({"backups"});
  ASSERT_EQ(r.status, 0);
  // The search includes both parentheses, so seven or nine signs would not match. The word in
  // brackets before the title is left open.
  EXPECT_NE(r.out.find("] iPhone (\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac)  "), std::string::npos) << r.out;
}

// --- add-backup --------------------------------------------------------------

TEST_F(SourceListCommands, AddBackupRefusesAFolderNameThatIsNotUtf8AndKeepsTheList) {
  const auto a = usableBackup();
  const std::string oddFolder = backupRoot + "/Sicherung-M\xfcller";
  fs::rename(a.folder, oddFolder);
  // The list already holds a source, so there is something to lose if a failed save were to
  // truncate or replace the file.
  writeRegistry(registryPath, {makeSource("live", "alice", dir.file("mac"), SourceFormat::liveChatDB)});
  const std::string before = readText(registryPath);
  // The folder is found by its real bytes and the failure comes only when the list is saved, as a
  // JSON file cannot hold the path. The message shows the path with the replacement character.
  const QxctlResult r = runQxctl({"add-backup", oddFolder, "--registry", registryPath, "--owner", "alice"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: could not save " + registryPath + ": the text \"" + backupRoot +
                       "/Sicherung-M\uFFFDller\" is not valid UTF-8 (shown with \uFFFD in place of the bad bytes), so "
                       "it cannot be written as JSON. Nothing was written.\n");
  EXPECT_EQ(readText(registryPath), before);
  // The list still reads, so every later command keeps working.
  const QxctlResult sources = runQxctl({"sources", "--registry", registryPath});
  EXPECT_EQ(sources.status, 0) << sources.err;
}

TEST_F(SourceListCommands, AddBackupRegistersTheBackupOnceByUdid) {
  const auto a = usableBackup();
  writeRegistry(registryPath, {});
  // The owner is given as "Alice" and is stored and printed as "alice": names are normalised
  // before they reach the list.
  const QxctlResult r = runQxctl({"add-backup", kUdidA, "--registry", registryPath, "--owner", "Alice"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The source's label: the device and the day of the backup.
  const std::string label = DeviceBackupScanner::label(DeviceBackupScanner::scan(backupRoot, {}).at(0));
  EXPECT_EQ(label.rfind("Ann's iPhone backup (", 0), 0u) << label;
  EXPECT_EQ(r.out, std::string("Registered ios-") + kUdidA +
                       "  owner=alice  format=iosDeviceBackup\n"
                       "  " +
                       label + "\n  " + a.folder +
                       "\n"
                       "Run `qxctl ingest --registry " +
                       registryPath + " --dest <dir>` to archive it.\n");
  const auto registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 1u);
  EXPECT_EQ(registry->sources[0].id, std::string("ios-") + kUdidA);
  EXPECT_EQ(registry->sources[0].owner, "alice");
  EXPECT_EQ(registry->sources[0].format, SourceFormat::iosDeviceBackup);
  EXPECT_EQ(registry->sources[0].path, a.folder);

  // The second time it is found registered and nothing is written.
  const std::string before = readText(registryPath);
  // No --owner is given this time. The backup is recognised as registered, so the default owner
  // does not replace "alice" and the file keeps its bytes.
  const QxctlResult again = runQxctl({"add-backup", kUdidA, "--registry", registryPath});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, std::string("Already registered as ios-") + kUdidA + ". Nothing to do.\n");
  EXPECT_EQ(readText(registryPath), before);
}

// A phone's older archived backup ("<udid>-YYYYMMDD-HHMMSS") has the
// current backup's udid. Added beside the registered current backup it gets
// an id of its own; the current backup's registration stays as it was. Where
// the udid's id names the older snapshot (as an earlier version left it),
// that registration moves to the snapshot's own id with its reads, and the
// current backup takes the phone's id.
TEST_F(SourceListCommands, AddBackupNeverReplacesAnotherFolderOfTheSamePhone) {
  const std::string older = backupRoot + "/" + kUdidA + "-20240101-101010";
  {
    // The fixture writes into a folder named after the udid. Renaming the first backup frees that
    // name, so the second call below makes another folder with the same udid inside.
    const auto o = usableBackup();
    fs::rename(o.folder, older);
  }
  const auto current = usableBackup();
  // The id of its own is "ios-" followed by the folder's name. For the current backup the folder's
  // name is the plain udid, which gives the phone's id.
  const std::string olderID = std::string("ios-") + kUdidA + "-20240101-101010";

  writeRegistry(registryPath, {});
  // Both backups are added by folder, since the udid is shared by the two and would not say which
  // one is meant.
  ASSERT_EQ(runQxctl({"add-backup", current.folder, "--registry", registryPath, "--owner", "alice"}).status, 0);
  const QxctlResult r = runQxctl({"add-backup", older, "--registry", registryPath, "--owner", "alice"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Registered " + olderID + "  owner=alice  format=iosDeviceBackup\n", 0), 0u) << r.out;
  auto registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 2u);
  EXPECT_EQ(registry->sources[0].id, std::string("ios-") + kUdidA);
  EXPECT_EQ(registry->sources[0].path, current.folder);
  EXPECT_EQ(registry->sources[1].id, olderID);
  EXPECT_EQ(registry->sources[1].path, older);

  // The second half starts from a new list in which the phone's id points at the older folder. The
  // read time and the watermark mark this entry, so that it can be followed to its new id.
  Source snapshot = makeSource(std::string("ios-") + kUdidA, "alice", older, SourceFormat::iosDeviceBackup);
  snapshot.label = "Ann's iPhone backup";
  snapshot.lastIngestedAt = TimePoint::fromSeconds(1700000000);
  snapshot.lastIngestedWatermark = 12345;
  writeRegistry(registryPath, {snapshot});
  const QxctlResult moved = runQxctl({"add-backup", current.folder, "--registry", registryPath, "--owner", "alice"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out.rfind(std::string("The source ios-") + kUdidA + " named the older snapshot " + older +
                                "; that snapshot is now the source " + olderID + ".\nRegistered ios-" + kUdidA,
                            0),
            0u)
      << moved.out;
  registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 2u);
  // The older entry keeps its place in the list and only its id changes; the current backup is
  // appended after it.
  EXPECT_EQ(registry->sources[0].id, olderID);
  EXPECT_EQ(registry->sources[0].path, older);
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 12345);
  EXPECT_EQ(registry->sources[1].id, std::string("ios-") + kUdidA);
  EXPECT_EQ(registry->sources[1].path, current.folder);
  // The reads belong to the folder, not to the id. If the current backup inherited them with the
  // id, it would count as read although nothing of it has been archived.
  EXPECT_FALSE(registry->sources[1].lastIngestedAt);
}

// A phone's backup folder that was moved: adding the same phone's folder
// where it is now re-points its registration, which keeps its owner and its
// reads. A folder that is there still is never replaced, and the refusal
// names only steps the commands there are can take.
TEST_F(SourceListCommands, AddBackupRepointsARegistrationWhoseFolderMoved) {
  const auto a = usableBackup();
  // This path lies in a folder that is never created, which is what makes the registration count
  // as moved. It stands second in the list, so the checks also show that re-pointing keeps an
  // entry's position.
  Source gone = makeSource(std::string("ios-") + kUdidA, "alice", dir.file("old-disk/") + kUdidA,
                           SourceFormat::iosDeviceBackup);
  gone.lastIngestedAt = TimePoint::fromSeconds(1700000000);
  gone.lastIngestedWatermark = 777;
  writeRegistry(registryPath, {makeSource("live", "alice", dir.file("mac"), SourceFormat::liveChatDB), gone});
  // A different owner is passed on purpose: the existing registration keeps "alice", and the
  // output must say so.
  const QxctlResult r = runQxctl({"add-backup", a.folder, "--registry", registryPath, "--owner", "bob"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(std::string("The source ios-") + kUdidA + " named " + gone.path +
                            ", which no longer exists; it now names this folder.\nRegistered ios-" + kUdidA +
                            "  owner=alice",
                        0),
            0u)
      << r.out;
  const auto registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 2u);
  EXPECT_EQ(registry->sources[1].id, std::string("ios-") + kUdidA);
  EXPECT_EQ(registry->sources[1].path, a.folder);
  EXPECT_EQ(registry->sources[1].owner, "alice");
  // Unlike the snapshot case above, the reads stay with the entry here, because it is the same
  // registration with a new path.
  EXPECT_EQ(registry->sources[1].lastIngestedWatermark, 777);
  EXPECT_EQ(registry->sources[1].lastIngestedAt, gone.lastIngestedAt);

  // Another folder of the phone that is there still, and whose own id is
  // taken too: refused, naming add-backup, the one command that adds.
  const std::string copy = dir.file("copies/") + kUdidA;
  // The recursive copy creates the target folder itself but not the folders above it, so the
  // parent has to be made first.
  fs::create_directories(Path::parent(copy));
  fs::copy(a.folder, copy, fs::copy_options::recursive);
  // The copy exists and holds the phone's id. The folder to be added is named after the plain
  // udid, so the id derived from its name is that same one and there is no free id to fall back
  // on.
  Source there = makeSource(std::string("ios-") + kUdidA, "alice", copy, SourceFormat::iosDeviceBackup);
  writeRegistry(registryPath, {there});
  const std::string before = readText(registryPath);
  const QxctlResult refused = runQxctl({"add-backup", a.folder, "--registry", registryPath, "--owner", "alice"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string("ERROR: the source id \"ios-") + kUdidA + "\" is already registered for " +
                             copy + "; registering " + a.folder + " under it would replace that registration, and " +
                             copy +
                             " would no longer be archived. To archive both, give this folder another name and run "
                             "`qxctl add-backup` with its new path: it is registered under an id of its own; to "
                             "archive this folder in that one's place, move " +
                             copy + " away and run `qxctl add-backup " + a.folder + "` again\n");
  EXPECT_EQ(readText(registryPath), before);
}

TEST_F(SourceListCommands, AddBackupMatchesAPathByItsCanonicalForm) {
  const auto a = usableBackup();
  fs::create_directory_symlink(backupRoot, dir.file("link"));
  // The command runs in-process, with no shell to expand the tilde. The program has to do it,
  // using the HOME set by the fixture.
  const std::string homeRelative = std::string("~/Library/Application Support/MobileSync/Backup/") + kUdidA;
  for (const std::string& target :
       {a.folder, a.folder + "/", homeRelative, dir.file("link") + "/" + kUdidA, backupRoot + "/./x/../" + kUdidA}) {
    // The list is emptied for each spelling; otherwise the second one would report "Already
    // registered". In the last spelling the folder "x" does not exist, so ".." must be resolved
    // without needing it on disk.
    writeRegistry(registryPath, {});
    const QxctlResult r = runQxctl({"add-backup", target, "--registry", registryPath, "--owner", "alice"});
    EXPECT_EQ(r.status, 0) << target << r.err;
    EXPECT_EQ(r.out.rfind(std::string("Registered ios-") + kUdidA, 0), 0u) << target;
  }
}

TEST_F(SourceListCommands, AddBackupRegistersABackupWithoutReadableMessagesWithAWarning) {
  encryptedBackup();
  writeRegistry(registryPath, {});
  // A backup that cannot be read is still registered, with a warning and status 0. Its format is
  // iosBackupNoMessages, which records that there is nothing to read in it.
  const QxctlResult r = runQxctl({"add-backup", kUdidB, "--registry", registryPath, "--owner", "bob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARNING: " + PlatformWords::text(problemOf(kUdidB)) + "\n");
  EXPECT_EQ(r.out.rfind(std::string("Registered ios-") + kUdidB + "  owner=bob  format=iosBackupNoMessages\n", 0), 0u)
      << r.out;
  const auto registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 1u);
  EXPECT_EQ(registry->sources[0].format, SourceFormat::iosBackupNoMessages);
  // The list keeps the scanner's raw sentence, while the warning above was passed through
  // PlatformWords for display.
  EXPECT_EQ(registry->sources[0].noteworthy, problemOf(kUdidB));
}

TEST_F(SourceListCommands, AddBackupWithoutAMatchTouchesNothing) {
  // A usable backup is present, so the failure is due to the target "nope" and not to an empty
  // folder.
  usableBackup();
  writeRegistry(registryPath, {});
  const std::string before = readText(registryPath);
  const QxctlResult r = runQxctl({"add-backup", "nope", "--registry", registryPath});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: no backup matching \"nope\" under " + backupRoot + ". Run `qxctl backups` to list them.\n");
  EXPECT_EQ(readText(registryPath), before);
}

TEST_F(SourceListCommands, AddBackupFailuresExit1) {
  usableBackup();
  // No source list.
  const QxctlResult noList = runQxctl({"add-backup", kUdidA, "--registry", registryPath});
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.err.rfind("ERROR: registry not found: " + registryPath, 0), 0u);
  // The failed command must not create the missing list as a side effect.
  EXPECT_FALSE(fs::exists(registryPath));

  // No backup folder: the discovery error, but with status 1 here.
  writeRegistry(registryPath, {});
  // The message is the one the backups command prints for a missing folder. Only the status
  // differs: 1 here, 2 there.
  const QxctlResult noFolder = runQxctl({"add-backup", kUdidA, "--registry", registryPath, "--root", dir.file("x")});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.out, "");
  EXPECT_EQ(noFolder.err, "ERROR: " +
                              PlatformWords::text(DeviceBackupScanner::ScanError::messageFor(
                                  DeviceBackupScanner::ScanError::Kind::noBackupDirectory, dir.file("x"))) +
                              "\n");

  // No positional argument, or no --registry: usage.
  for (const auto& args : {std::vector<std::string>{"add-backup"}, std::vector<std::string>{"add-backup", kUdidA}}) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST_F(SourceListCommands, AddBackupRefusesOwnersThatWouldLeaveTheArchiveRoot) {
  usableBackup();
  writeRegistry(registryPath, {});
  const std::string before = readText(registryPath);
  // Used as a folder name, ".." would lead to the parent of the archive root and "." to the root
  // itself. The blanks in " . " show that the name is trimmed before it is checked.
  for (const std::string& owner : {std::string(".."), std::string(" . ")}) {
    const QxctlResult r = runQxctl({"add-backup", kUdidA, "--registry", registryPath, "--owner", owner});
    EXPECT_EQ(r.status, 1) << owner;
    EXPECT_EQ(r.out, "") << owner;
    // The error quotes the trimmed name, so " . " is reported as ".".
    const std::string folderName = owner == ".." ? ".." : ".";
    EXPECT_EQ(r.err, "ERROR: the owner name \"" + folderName + "\" cannot be used as a folder name\n");
    EXPECT_EQ(readText(registryPath), before) << owner;
  }
}

TEST_F(SourceListCommands, AddBackupWithoutAnOwnerUsesTheAccountName) {
  usableBackup();
  // The expected owner goes through the same normalisation as a name given with --owner, since an
  // account name may contain capitals.
  const std::string account = ArchiveIdentity::normalize(UserAccount::loginName());
  // An empty name could not serve as an owner, so the test stops here on an account without one.
  ASSERT_FALSE(account.empty());
  writeRegistry(registryPath, {});
  const QxctlResult r = runQxctl({"add-backup", kUdidA, "--registry", registryPath});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SourceRegistry::load(registryPath)->source(std::string("ios-") + kUdidA)->owner, account);
}

}  // namespace
}  // namespace tessaly::qxctl
