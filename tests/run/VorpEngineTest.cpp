#include "run/VorpEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string_view>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

#include "analysis/ReportFormatter.h"
#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "records/CoverageGap.h"
#include "records/GapKind.h"
#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/ChildProcess.h"
#include "support/FolderDigest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using test::makeSource;

// A run with attachment files copied, a sample of 50 checked, on the given
// machine; persisting runs keep what they read.
VorpEngine::RunOptions sampled(bool copyAttachments, bool persist, std::string machineID) {
  VorpEngine::RunOptions options;
  options.copyAttachments = copyAttachments;
  options.verifySampleLimit = 50;
  options.persist = persist;
  options.machineID = std::move(machineID);
  return options;
}

VorpEngine::RunOptions persisting(bool copyAttachments = true) {
  return sampled(copyAttachments, true, "lab/mini");
}

// A Messages folder with chat.db and its Attachments folder.
fixture::GeneratedMessages makeMessagesFolder(const std::string& folder, int64_t messages, int64_t attachments,
                                              const std::string& guidPrefix) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = messages;
  options.conversationCount = 3;
  options.attachmentCount = attachments;
  options.guidPrefix = guidPrefix;
  return fixture::generateMessagesFolder(folder, options);
}

class VorpEngineTest : public test::ArchiveRunTest {
 protected:
  VorpEngine engine(std::shared_ptr<SourceRegistry> registry, FilterSet filters = {}) {
    return VorpEngine(std::move(registry), dest, IngesterRegistry::standard(), nullptr, std::move(filters));
  }
};

TEST_F(VorpEngineTest, PersistingRunOverSeveralOwnersAndKinds) {
  makeMessagesFolder(dir.file("sources/mac"), 120, 6, "MAC-");
  fixture::BackupOptions backup;
  backup.messages.messageCount = 40;
  backup.messages.attachmentCount = 0;
  backup.messages.guidPrefix = "PHONE-";
  const auto phone = fixture::writeIPhoneBackup(dir.file("sources/backups"), backup);
  test::writeFile(dir.file("sources/export.html"), "<html></html>");

  auto registry = registryWith({
      makeSource("mac", "a/b", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
      makeSource("ios-1", "a/b", phone.folder, SourceFormat::iosDeviceBackup),
      makeSource("html", "c", dir.file("sources/export.html"), SourceFormat::htmlExport),
      makeSource("gone", "c", dir.file("sources/missing"), SourceFormat::macosMessagesFolder),
  });
  const auto before = test::folderDigest(dir.file("sources"));

  VorpEngine e = engine(registry);
  const CoverageReport report = e.run(persisting());

  // Layout: one folder per owner, "/" made "_", objects fanned out by hash.
  EXPECT_TRUE(fs::exists(dest + "/a_b/vorp.db"));
  EXPECT_TRUE(fs::exists(dest + "/c/vorp.db"));
  EXPECT_EQ(report.totalUniqueMessages, 160);
  EXPECT_EQ(report.newThisRun, 160);
  EXPECT_EQ(report.totalRowsRead, 160);
  EXPECT_EQ(report.filteredOut, 0);
  EXPECT_EQ(report.attachmentsTotal, 6);
  EXPECT_EQ(report.attachmentsMissing, 0);
  EXPECT_EQ(report.attachmentsChecked, 6);
  EXPECT_EQ(report.attachmentsVerified, 6);
  int objects = 0;
  for (auto& entry : fs::recursive_directory_iterator(dest + "/a_b/attachments/objects")) {
    if (!entry.is_regular_file()) continue;
    ++objects;
    const std::string rel = fs::relative(entry.path(), dest + "/a_b/attachments/objects").string();
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(rel, name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name);
  }
  EXPECT_EQ(objects, 6);

  // Sources in the run's order, with the texts of each outcome.
  ASSERT_EQ(report.sources.size(), 4u);
  EXPECT_EQ(report.sources[0].sourceID, "mac");
  EXPECT_TRUE(report.sources[0].range.has_value());
  EXPECT_EQ(report.sources[1].sourceID, "ios-1");
  EXPECT_EQ(report.sources[1].messagesIngested, 40);
  EXPECT_EQ(report.sources[2].error, "registered, holds no readable messages (htmlExport)");
  EXPECT_EQ(report.sources[3].reachable, false);
  EXPECT_EQ(report.sources[3].error, "unreachable: " + dir.file("sources/missing") + "/chat.db");
  EXPECT_EQ(report.verificationErrors, std::vector<std::string>{"source gone unreachable"});

  // Status files decode; the machine id's "/" became "_".
  ASSERT_TRUE(VorpEngine::readStatus(dest + "/STATUS.json"));
  const auto machines = VorpEngine::machineStatuses(dest);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].first, "lab_mini");

  // Watermarks moved and were saved; the unreachable one did not move.
  auto reloaded = SourceRegistry::load(registryPath);
  EXPECT_TRUE(reloaded->source("mac")->lastIngestedWatermark.has_value());
  EXPECT_TRUE(reloaded->source("ios-1")->lastIngestedWatermark.has_value());
  EXPECT_FALSE(reloaded->source("gone")->lastIngestedWatermark.has_value());
  EXPECT_FALSE(reloaded->source("gone")->lastIngestedAt.has_value());

  // One run record per source, ok only without an error.
  EXPECT_EQ(test::queryFile(dest + "/a_b/vorp.db", "SELECT source_id, ok FROM ingest_run ORDER BY source_id"),
            (std::vector<test::SqlRow>{{"ios-1", "1"}, {"mac", "1"}}));
  EXPECT_EQ(test::queryFile(dest + "/c/vorp.db", "SELECT source_id, ok FROM ingest_run ORDER BY source_id"),
            (std::vector<test::SqlRow>{{"gone", "0"}, {"html", "0"}}));  // a remark counts as not ok

  // The sources are untouched: same bytes, no side files.
  EXPECT_EQ(test::folderDigest(dir.file("sources")), before);

  // A second run finds nothing new.
  VorpEngine again = engine(SourceRegistry::load(registryPath));
  const CoverageReport second = again.run(persisting());
  EXPECT_EQ(second.newThisRun, 0);
  EXPECT_EQ(second.totalUniqueMessages, 160);
  EXPECT_EQ(test::folderDigest(dir.file("sources")), before);
}

// The counts are read beside the full-text rebuild, on a connection of
// their own: they include the rows merged earlier in the same run, on the
// first run and on one with nothing new, in the archive and in a scan.
// A phone backup whose newest messages are only in its database's
// write-ahead log (stored under an id of its own) gives every message to
// the archive, text for text, alone and beside a Mac's folder; its deletion
// verdict counts them and takes the log for part of the database, not for
// one of the phone's other files.
TEST_F(VorpEngineTest, APhoneBackupsWriteAheadLogIsArchived) {
  for (const bool besideAMacFolder : {false, true}) {
    SCOPED_TRACE(besideAMacFolder ? "beside a Mac folder" : "alone");
    test::TempDir sources;
    const std::string archive = sources.file("archive");
    fixture::BackupOptions options;
    options.messages.messageCount = 60;
    options.messages.attachmentCount = 0;
    options.messages.guidPrefix = "PHONE-";
    options.messagesOnlyInLog = 20;
    const auto phone = fixture::writeIPhoneBackup(sources.file("backups"), options);
    fixture::generateMessagesDatabase(sources.file("whole.db"), options.messages);
    std::vector<Source> registered{makeSource("phone", "alice", phone.folder, SourceFormat::iosDeviceBackup)};
    if (besideAMacFolder) {
      makeMessagesFolder(sources.file("mac"), 30, 0, "MAC-");
      registered.push_back(makeSource("mac", "alice", sources.file("mac"), SourceFormat::macosMessagesFolder));
    }
    auto registry = std::make_shared<SourceRegistry>(sources.file("sources.json"), registered);
    registry->save();
    VorpEngine e(registry, archive, IngesterRegistry::standard(), nullptr, FilterSet{});
    const CoverageReport report = e.run(persisting(false));
    EXPECT_EQ(report.totalUniqueMessages, besideAMacFolder ? 90 : 60);

    const std::string texts = "SELECT guid, text FROM message WHERE guid LIKE 'PHONE-%' ORDER BY guid";
    EXPECT_EQ(test::queryFile(archive + "/alice/vorp.db", texts), test::queryFile(sources.file("whole.db"), texts));

    const DeletionSafetyReport verdicts = e.deletionSafety(false);
    const auto verdict = std::find_if(verdicts.sources.begin(), verdicts.sources.end(),
                                      [](const SourceDeletionReport& r) { return r.sourceID == "phone"; });
    ASSERT_NE(verdict, verdicts.sources.end());
    EXPECT_EQ(verdict->messagesInSource, 60);
    EXPECT_EQ(verdict->messagesInVorp, 60);
    // The one true reason: no other source holds them (not the log as one
    // of the phone's other files).
    EXPECT_EQ(verdict->reasons,
              std::vector<std::string>{"60 messages exist ONLY in this source \u2014 deleting it destroys them"});
  }
}

TEST_F(VorpEngineTest, CountsIncludeTheRowsMergedInTheSameRun) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 2, "M-");
  makeMessagesFolder(dir.file("sources/copy"), 20, 0, "M-");  // the first 20 of the same messages
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
                                makeSource("copy", "alice", dir.file("sources/copy"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  for (const bool persist : {false, true, true}) {
    SCOPED_TRACE(persist ? "archive" : "scan");
    const CoverageReport report = e.run(sampled(true, persist, "m"));
    EXPECT_EQ(report.totalUniqueMessages, 30);
    EXPECT_EQ(report.corroboratedMessages, 20);
  }
}

// Two copies of one folder whose texts differ for 50 guids before the first
// run: only the messages both hold with the same text are corroborated,
// whichever copy is read first. A message one copy holds unsent (without
// text) differs from nothing and is corroborated by the other.
TEST_F(VorpEngineTest, OnlyMessagesWithTheSameTextInTwoSourcesAreCorroborated) {
  makeMessagesFolder(dir.file("sources/mac"), 80, 0, "M-");
  makeMessagesFolder(dir.file("sources/copy"), 80, 0, "M-");
  test::execFile(dir.file("sources/copy/chat.db"),
                 "UPDATE message SET text = 'edited ' || ROWID WHERE ROWID <= 50;"
                 "UPDATE message SET text = '' WHERE ROWID = 60;");
  const Source mac = makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder);
  const Source copy = makeSource("copy", "alice", dir.file("sources/copy"), SourceFormat::macosMessagesFolder);
  for (const bool macFirst : {true, false}) {
    SCOPED_TRACE(macFirst ? "mac first" : "copy first");
    fs::remove_all(dest);
    VorpEngine e = engine(registryWith(macFirst ? std::vector<Source>{mac, copy} : std::vector<Source>{copy, mac}));
    for (const bool persist : {false, true, true}) {
      SCOPED_TRACE(persist ? "archive" : "scan");
      const CoverageReport report = e.run(sampled(false, persist, "m"));
      EXPECT_EQ(report.totalUniqueMessages, 80);
      EXPECT_EQ(report.corroboratedMessages, 30);
    }
  }
}

TEST_F(VorpEngineTest, NonPersistingRunLeavesNothingBehind) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 2, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string registryBytes = FileSystem::readFile(registryPath);
  const std::string tmp = dir.file("tmp");
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string saved = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);

  VorpEngine e = engine(registry);
  const CoverageReport report = e.run(sampled(true, false, "m"));

  if (oldTmp) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(report.totalUniqueMessages, 30);
  EXPECT_EQ(report.attachmentsTotal, 0);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);
  EXPECT_FALSE(registry->sources[0].lastIngestedWatermark.has_value());
}

TEST_F(VorpEngineTest, EmptyRegistryStillSavesAndWritesStatus) {
  VorpEngine e = engine(registryWith({}));
  const CoverageReport report = e.run(persisting());
  EXPECT_TRUE(report.sources.empty());
  EXPECT_EQ(report.totalUniqueMessages, 0);
  EXPECT_EQ(report.filteredOut, 0);
  EXPECT_TRUE(fs::exists(dest + "/STATUS.json"));
  EXPECT_TRUE(fs::exists(dest + "/machines/lab_mini.json"));
}

TEST_F(VorpEngineTest, FiltersAndMissingIngesters) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  test::writeFile(dir.file("sources/export.html"), "x");
  auto registry = registryWith({
      makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
      makeSource("html", "alice", dir.file("sources/export.html"), SourceFormat::htmlExport),
  });
  // Keep out one conversation's handle.
  const std::string handle =
      test::queryFile(dir.file("sources/mac/chat.db"), "SELECT id FROM handle ORDER BY ROWID LIMIT 1")[0][0].value();
  FilterSet filters;
  filters.global.push_back(FilterRule{"r1", FilterRule::Kind::handle, handle, FilterRule::Effect::exclude, std::nullopt, true});

  // Only the Messages-folder ingester: html has none.
  auto macIngester = IngesterRegistry::standard().ingester(SourceFormat::macosMessagesFolder);
  VorpEngine e(registry, dest, IngesterRegistry({macIngester}), nullptr, filters);
  const CoverageReport report = e.run(persisting(false));

  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[0].messagesIngested, 30);  // counts what was read, filtered or not
  EXPECT_GT(*report.filteredOut, 0);
  EXPECT_EQ(report.totalRowsRead + *report.filteredOut, 30);
  EXPECT_EQ(report.totalUniqueMessages, report.totalRowsRead);
  EXPECT_EQ(report.sources[1].reachable, true);
  EXPECT_EQ(report.sources[1].error, "source unreachable: no ingester for format htmlExport");
  EXPECT_EQ(report.verificationErrors.back(), "source html: source unreachable: no ingester for format htmlExport");
}

// A pattern whose search runs out on every handle keeps every message, and
// the run names the rule once, however many rows it was tried on.
TEST_F(VorpEngineTest, AFilterPatternThatRunsOutKeepsMessagesAndIsReportedOnce) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  FilterSet filters;
  filters.global.push_back(
      FilterRule{"slow", FilterRule::Kind::pattern, "^(.*){40}#$", FilterRule::Effect::exclude, std::nullopt, true});
  const CoverageReport report = engine(registry, filters).run(persisting(false));
  EXPECT_EQ(*report.filteredOut, 0);
  EXPECT_EQ(report.totalRowsRead, 30);
  ASSERT_EQ(report.verificationErrors.size(), 1u);
  EXPECT_EQ(report.verificationErrors[0].rfind("filter rule slow (pattern \"^(.*){40}#$\") took too long", 0), 0u)
      << report.verificationErrors[0];
}

TEST_F(VorpEngineTest, VolumeGuardRefusesMissingVolumes) {
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {"/Volumes/", "destination volume not mounted: /Volumes/"},
      {"/Volumes/TessalyNoSuchDrive/Archive",
       "destination volume not mounted: /Volumes/TessalyNoSuchDrive is not mounted \u2014 refusing to write to the "
       "internal disk instead."},
      {"/media/nobody/TessalyNoSuchDrive/x",
       "destination volume not mounted: /media/nobody/TessalyNoSuchDrive is not mounted \u2014 refusing to write to "
       "the internal disk instead."},
  };
  for (const Case& c : cases) {
    VorpEngine e(registryWith({}), c.root, IngesterRegistry::standard(), nullptr, {});
    try {
      e.run(persisting());
      ADD_FAILURE() << c.root;
    } catch (const VorpError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  // A folder that does not exist yet under a writable folder passes.
  VorpEngine fresh(registryWith({}), dir.file("new/deeper/root"), IngesterRegistry::standard(), nullptr, {});
  EXPECT_NO_THROW(fresh.assertDestinationMounted());
}

TEST_F(VorpEngineTest, VolumeGuardRefusesALeftoverFolderOnTheSystemDisk) {
  // Needs a folder at /Volumes/<name> on the system disk; only root may make one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a folder under /Volumes";
  const std::string volume = "/Volumes/tessaly-test-" + std::to_string(::getpid());
  fs::create_directories(volume);
  VorpEngine e(registryWith({}), volume + "/Archive", IngesterRegistry::standard(), nullptr, {});
  try {
    e.assertDestinationMounted();
    ADD_FAILURE();
  } catch (const VorpError& error) {
    EXPECT_EQ(std::string(error.what()), "destination volume not mounted: " + volume +
                                             " exists but is not a mounted volume \u2014 refusing to write.");
  }
  fs::remove_all(volume);
  std::error_code ec;
  fs::remove("/Volumes", ec);  // only when empty, so nothing of the machine's goes
}

// "Mounted" means a mount point: a leftover folder on a RAM-backed /run is
// on another file system than "/", yet no volume; a tmpfs mounted at the
// volume folder is one. Needs root (folders under /run/media, mounting).
TEST_F(VorpEngineTest, VolumeGuardWantsAMountPoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create folders under /run/media and to mount";
  const std::string user = "/run/media/tessaly-test-" + std::to_string(::getpid());
  const std::string volume = user + "/Drive";
  fs::create_directories(volume);
  VorpEngine leftover(registryWith({}), volume + "/Archive", IngesterRegistry::standard(), nullptr, {});
  try {
    leftover.assertDestinationMounted();
    ADD_FAILURE() << "a leftover folder passed";
  } catch (const VorpError& error) {
    EXPECT_EQ(std::string(error.what()), "destination volume not mounted: " + volume +
                                             " exists but is not a mounted volume \u2014 refusing to write.");
  }
  if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") == 0) {
    EXPECT_NO_THROW(leftover.assertDestinationMounted());
    ::umount2(volume.c_str(), MNT_DETACH);
  } else {
    std::cout << "cannot mount a tmpfs here; only the refusal was tested\n";
  }
  fs::remove_all(user);
  std::error_code ec;
  fs::remove("/run/media", ec);  // only when empty
}

// Says what failed and throws unless `holds`: a check in a forked child.
void childCheck(bool holds, const std::string& what) {
  if (holds) return;
  std::cerr << "FAILED: " << what << "\n";
  throw std::runtime_error(what);
}

// The exit status of `body` run in a forked child with a mount namespace of
// its own and a RAM disk over /media, so the machine's /media is never
// touched. Needs root.
int inPrivateMedia(const std::function<void()>& body) {
  return test::statusOfForked([&] {
    childCheck(::unshare(CLONE_NEWNS) == 0, "unshare");
    childCheck(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    childCheck(::mount("tmpfs", "/media", "tmpfs", 0, "size=1m") == 0, "tmpfs over /media");
    body();
  });
}

// A root reached through a symbolic link to a volume's folder is judged as
// the folder itself: with the drive not attached, the link to its leftover
// mount folder and the link to a folder that is gone are refused as the
// direct path is, and nothing is written there. Runs in a forked child with
// its own mount namespace and a RAM disk over /media, so the machine's
// /media is never touched.
TEST_F(VorpEngineTest, VolumeGuardJudgesTheFolderALinkLeadsTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (!fs::is_directory("/media")) GTEST_SKIP() << "no /media to mount over";
  const std::string volume = "/media/tessaly-test/USB";
  const std::string gone = "/media/tessaly-test/Gone";
  fs::create_symlink(volume, dir.file("USB"));
  fs::create_symlink(gone, dir.file("Gone"));
  fs::create_symlink("USB", dir.file("Again"));  // a relative link to the link
  const std::string leftover = "destination volume not mounted: " + volume +
                               " exists but is not a mounted volume \u2014 refusing to write.";
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {volume + "/Archive", leftover},
      {dir.file("USB/Archive"), leftover},
      {dir.file("USB"), leftover},
      {dir.file("Again/Archive"), leftover},
      {dir.file("Gone/Archive"),
       "destination volume not mounted: " + gone + " is not mounted \u2014 refusing to write to the internal disk "
       "instead."},
  };
  const int status = inPrivateMedia([&] {
    const auto check = &childCheck;
    fs::create_directories(volume);
    for (const Case& c : cases) {
      VorpEngine e(registryWith({}), c.root, IngesterRegistry::standard(), nullptr, {});
      try {
        e.run(persisting());
        check(false, c.root + " was written");
      } catch (const VorpError& error) {
        check(error.what() == c.error, c.root + ": " + error.what());
      }
      check(fs::is_empty(volume), c.root + " wrote into " + volume);
      check(!fs::exists(gone), c.root + " made " + gone);
    }
    // The drive attached: the link leads onto it, and the run writes there.
    check(::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m") == 0, "tmpfs at the volume");
    VorpEngine attached(registryWith({}), dir.file("USB/Archive"), IngesterRegistry::standard(), nullptr, {});
    attached.run(persisting());
    check(fs::exists(volume + "/Archive/STATUS.json"), "the attached drive was not written");
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see FAILED above";
}

// A run asked to wait for its archive's disk says so once and archives as
// soon as the disk is mounted (here from within its own line, so no time
// passes); one whose disk never comes fails as a run that does not wait,
// after the wait; a disk already mounted is not waited for. The one that
// waited is told it holds the archive after waiting, the other that it
// holds it without. In a forked child with its own mount namespace and a
// RAM disk over /media.
TEST_F(VorpEngineTest, ARunWaitsForItsArchiveDiskToBeMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (!fs::is_directory("/media")) GTEST_SKIP() << "no /media to mount over";
  const std::string volume = "/media/tessaly-test/USB";
  const int status = inPrivateMedia([&] {
    const auto check = &childCheck;
    fs::create_directories(volume);
    const std::string root = volume + "/Archive";
    std::vector<std::string> said;
    int held = 0;
    int heldAfterWaiting = 0;
    auto options = [&](double wait, std::function<void()> whenWaiting) {
      RunOptions o = persisting();
      o.archiveDiskWaitSeconds = wait;
      o.onWaitingForArchiveDisk = [&said, whenWaiting](const std::string& line) {
        said.push_back(line);
        if (whenWaiting) whenWaiting();
      };
      o.onArchiveHeld = [&held, &heldAfterWaiting](bool waited) {
        ++held;
        heldAfterWaiting += waited ? 1 : 0;
      };
      return o;
    };
    const std::string waiting = "the archive folder " + root +
                                " is on a disk that is not mounted; this run waits for it to be mounted (up to ";
    // Never mounted: the same refusal as without a wait.
    VorpEngine away(registryWith({}), root, IngesterRegistry::standard(), nullptr, {});
    try {
      away.run(options(0.3, {}));
      check(false, "a run wrote to a disk that is not mounted");
    } catch (const VorpError& error) {
      check(std::string(error.what()) == "destination volume not mounted: " + volume +
                                             " exists but is not a mounted volume \u2014 refusing to write.",
            error.what());
    }
    check(said == std::vector<std::string>{waiting + "1 second)"}, said.empty() ? "no line" : said.back());
    check(held == 0 && fs::is_empty(volume), "the run went on");
    // Mounted while it waits.
    said.clear();
    VorpEngine late(registryWith({}), root, IngesterRegistry::standard(), nullptr, {});
    late.run(options(600, [&] { check(::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m") == 0, "mount"); }));
    check(said == std::vector<std::string>{waiting + "10 minutes)"}, said.empty() ? "no line" : said.back());
    check(held == 1 && heldAfterWaiting == 1, "not told it holds the archive after waiting");
    check(fs::exists(root + "/STATUS.json"), "the mounted disk was not written");
    // Mounted before it starts: no wait.
    said.clear();
    late.run(options(600, {}));
    check(said.empty() && heldAfterWaiting == 1, "a mounted disk was waited for");
    check(held == 2, "not told it holds the archive");
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see FAILED above";
}

TEST_F(VorpEngineTest, WatermarksStayWhenTheOwnersFinalFlushFails) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string registryBytes = FileSystem::readFile(registryPath);
  {
    // A permanent trigger makes every message merge fail.
    VorpStore store(dest + "/alice/vorp.db");
    store.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON message BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  }
  VorpEngine e = engine(registry);
  EXPECT_THROW(e.run(persisting(false)), VorpError);
  EXPECT_FALSE(registry->sources[0].lastIngestedWatermark.has_value());
  EXPECT_FALSE(registry->sources[0].lastIngestedAt.has_value());
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);
  EXPECT_FALSE(fs::exists(dest + "/STATUS.json"));
}

TEST_F(VorpEngineTest, LimitedReadStoresTheReadersResumePoint) {
  fs::create_directories(dir.file("sources/mac"));
  {
    fixture::MessagesDatabase db(dir.file("sources/mac/chat.db"));
    int64_t i = 0;
    for (int64_t date : {1, 2, 2, 2}) {
      fixture::MessagesDatabase::Message m;
      m.guid = "G" + std::to_string(i++);
      m.text = "t";
      m.date = fixture::rawDate(700000000 + date, fixture::DateUnit::seconds);
      db.addMessage(m);
    }
  }
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  auto options = persisting(false);
  options.limitPerSource = 2;
  CoverageReport first = e.run(options);
  EXPECT_EQ(first.sources[0].messagesIngested, 2);
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 700000001);
  CoverageReport second = e.run(options);
  EXPECT_EQ(second.totalUniqueMessages, 4);
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 700000002);
}

// Adds one message (with a handle and chat of its own) to a finished
// Messages database, as Messages would after a run.
void addMessageTo(const std::string& chatDB, const std::string& guid, int64_t rawDate) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(chatDB.c_str(), &db), SQLITE_OK);
  const std::string sql = "INSERT INTO message (guid, text, date, service) VALUES ('" + guid + "', 'later', " +
                          std::to_string(rawDate) + ", 'iMessage');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Counts the full-text rebuilds begun on any database connection opened
// while it lives. Given an exit status, the process ends there instead,
// before the rebuild's statement runs, as a kill at that moment would.
class RebuildWatch {
 public:
  explicit RebuildWatch(std::optional<int> exitStatus = std::nullopt) {
    count_ = 0;
    exitStatus_ = exitStatus;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
  }
  ~RebuildWatch() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
  RebuildWatch(const RebuildWatch&) = delete;
  RebuildWatch& operator=(const RebuildWatch&) = delete;
  int rebuilds() const { return count_; }

 private:
  static int watch(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
    return SQLITE_OK;
  }
  static int traced(unsigned, void*, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)).find("VALUES('rebuild')") == std::string_view::npos) return 0;
    if (exitStatus_) ::_exit(*exitStatus_);
    ++count_;
    return 0;
  }
  static inline std::atomic<int> count_ = 0;
  static inline std::optional<int> exitStatus_;
};

// New messages for a generated source, each holding the word given.
void addMessagesTo(const std::string& chatDB, const std::vector<std::string>& words, int64_t afterRawDate) {
  std::string sql;
  for (size_t i = 0; i < words.size(); ++i)
    sql += "INSERT INTO message (guid, text, date, service) VALUES ('NEW-" + words[i] + "', 'a note on the " +
           words[i] + "', " + std::to_string(afterRawDate + static_cast<int64_t>(i) + 1) + ", 'iMessage');";
  test::execFile(chatDB, sql);
}

// Seconds since 2001-01-01 of a wall-clock time.
int64_t appleSeconds(TimePoint t) { return static_cast<int64_t>(t.secondsSince1970) - 978307200; }

TEST_F(VorpEngineTest, ASecondRunOnTheSameRootFailsAtOnceAndChangesNothing) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 2, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string registryBytes = FileSystem::readFile(registryPath);
  fs::create_directories(dest);
  // Another run holds the root's lock (flock conflicts between two opens in
  // one process as between processes).
  auto other = FileSystem::FileLock::tryAcquire(dest + "/.tessaly-run.lock");
  ASSERT_TRUE(other);
  VorpEngine e = engine(registry);
  try {
    e.run(persisting());
    ADD_FAILURE() << "the second run went ahead";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "another archiving run is writing to the archive at " + dest +
                                             "; this run stopped without changing anything");
  }
  EXPECT_FALSE(fs::exists(dest + "/alice"));
  EXPECT_FALSE(fs::exists(dest + "/STATUS.json"));
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);

  other.reset();
  EXPECT_EQ(e.run(persisting()).totalUniqueMessages, 20);
}

// A run asked to wait for another one says so once, archives when that one
// ends, and fails as ever when it is held past the bound.
TEST_F(VorpEngineTest, ARunAskedToWaitForTheArchiveWaitsThenArchivesOrFails) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 2, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  fs::create_directories(dest);
  auto other = FileSystem::FileLock::tryAcquire(dest + "/.tessaly-run.lock");
  ASSERT_TRUE(other);
  VorpEngine e = engine(registry);
  VorpEngine::RunOptions options = persisting();
  std::vector<std::string> said;
  options.onWaitingForRunLock = [&](const std::string& line) { said.push_back(line); };
  options.runLockWaitSeconds = 1;
  try {
    e.run(options);
    ADD_FAILURE() << "the run went ahead while another held the archive";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "another archiving run is writing to the archive at " + dest +
                                             "; this run stopped without changing anything");
  }
  EXPECT_EQ(said, std::vector<std::string>{"another archiving run is writing to the archive at " + dest +
                                           "; this run waits for it to finish (up to 1 second)"});
  EXPECT_FALSE(fs::exists(dest + "/alice"));

  options.runLockWaitSeconds = 60;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.reset();
  });
  const CoverageReport report = e.run(options);
  release.join();
  EXPECT_EQ(report.totalUniqueMessages, 20);
  EXPECT_EQ(said.size(), 2u);
}

TEST_F(VorpEngineTest, AFarFutureRowNeverLiftsTheWatermarkPastTheRun) {
  fs::create_directories(dir.file("sources/mac"));
  const int64_t now = appleSeconds(TimePoint::now());
  const int64_t year2400 = now + int64_t{376} * 365 * 86400;
  for (const fixture::DateUnit unit : {fixture::DateUnit::seconds, fixture::DateUnit::nanoseconds}) {
    SCOPED_TRACE(unit == fixture::DateUnit::seconds ? "seconds" : "nanoseconds");
    const std::string folder = dir.file(unit == fixture::DateUnit::seconds ? "sources/s" : "sources/ns");
    const std::string root = dir.file(unit == fixture::DateUnit::seconds ? "archive-s" : "archive-ns");
    fs::create_directories(folder);
    {
      fixture::MessagesDatabase db(folder + "/chat.db");
      // Nanoseconds cannot reach the year 2400 in 64 bits; the largest value
      // stands in for a damaged row there.
      const int64_t future = unit == fixture::DateUnit::seconds ? year2400 : INT64_MAX;
      int64_t i = 0;
      for (int64_t date : {fixture::rawDate(now - 7200, unit), future}) {
        fixture::MessagesDatabase::Message m;
        m.guid = "F" + std::to_string(i++);
        m.text = "t";
        m.date = date;
        db.addMessage(m);
      }
    }
    auto registry = registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)});
    VorpEngine e(registry, root, IngesterRegistry::standard(), nullptr, {});
    const TimePoint before = TimePoint::now();
    EXPECT_EQ(e.run(persisting(false)).totalUniqueMessages, 2);
    const auto stored = SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark;
    ASSERT_TRUE(stored);
    EXPECT_LE(*stored, fixture::rawDate(appleSeconds(before) + 1, unit));
    EXPECT_GE(*stored, fixture::rawDate(now - 7200, unit));

    // A message that arrives after the run is read by the next one.
    addMessageTo(folder + "/chat.db", "LATER", fixture::rawDate(appleSeconds(TimePoint::now()) + 1, unit));
    VorpEngine again(SourceRegistry::load(registryPath), root, IngesterRegistry::standard(), nullptr, {});
    EXPECT_EQ(again.run(persisting(false)).totalUniqueMessages, 3);
    EXPECT_EQ(test::queryFile(root + "/alice/vorp.db", "SELECT COUNT(*) FROM message WHERE guid = 'LATER'")[0][0],
              "1");
  }
}

TEST_F(VorpEngineTest, AFailedCopyHoldsTheWatermarkAndTheNextRunStoresTheFile) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 40, 4, "C-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string victim = fs::canonical(generated.attachmentFiles.at(1)).string();
  // The file changes between its hash and its copy, as while Messages writes it.
  AttachmentStore::setBeforeCopyHookForTesting([&](const std::string& source) {
    if (source == victim) test::writeFile(source, "changed meanwhile");
  });
  VorpEngine e = engine(registry);
  const CoverageReport first = e.run(persisting());
  AttachmentStore::setBeforeCopyHookForTesting(nullptr);

  ASSERT_FALSE(first.verificationErrors.empty());
  EXPECT_NE(first.verificationErrors[0].find("changed while it was being copied"), std::string::npos)
      << first.verificationErrors[0];
  EXPECT_EQ(first.attachmentsMissing, 1);
  // The read is recorded, the watermark is not moved.
  const Source held = *SourceRegistry::load(registryPath)->source("mac");
  EXPECT_FALSE(held.lastIngestedWatermark.has_value());
  EXPECT_TRUE(held.lastIngestedAt.has_value());
  EXPECT_FALSE(registry->sources[0].lastIngestedWatermark.has_value());
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db",
                            "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL")[0][0],
            "1");

  // The same engine again: the rows are read again and the file is stored.
  const CoverageReport second = e.run(persisting());
  EXPECT_TRUE(second.verificationErrors.empty()) << testing::PrintToString(second.verificationErrors);
  EXPECT_EQ(second.attachmentsMissing, 0);
  EXPECT_EQ(second.attachmentsTotal, 4);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db",
                            "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL")[0][0],
            "0");
  EXPECT_TRUE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark.has_value());
}

TEST_F(VorpEngineTest, AHashThatCannotBeRecordedIsReportedAndHoldsTheWatermark) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 2, "H-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  {
    VorpStore store(dest + "/alice/vorp.db");
    store.exec("CREATE TRIGGER refuse BEFORE UPDATE OF content_hash ON attachment BEGIN "
               "SELECT RAISE(ABORT, 'disk trouble'); END;");
  }
  const CoverageReport report = engine(registry).run(persisting());
  ASSERT_EQ(report.verificationErrors.size(), 1u) << testing::PrintToString(report.verificationErrors);
  EXPECT_EQ(report.verificationErrors[0].rfind("attachment hashes of alice could not be recorded: sqlite: ", 0), 0u)
      << report.verificationErrors[0];
  EXPECT_FALSE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark.has_value());
}

TEST_F(VorpEngineTest, AManifestStartedAfreshIsRebuiltFromTheArchive) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 5, "R-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  engine(registry).run(persisting());
  const AttachmentStore attachments = engine(registry).attachmentStore("alice");
  const AttachmentStore::Manifest original = attachments.loadManifest();
  ASSERT_EQ(original.entries.size(), 5u);

  // Damaged, and one object altered behind the manifest's back.
  test::writeFile(attachments.manifestPath(), "{\"entries\": {");
  const std::string altered = original.entries.begin()->first;
  test::writeFile(attachments.objectPath(altered), "not the original bytes");
  // A leftover of a killed copy.
  test::writeFile(attachments.objectsDir() + "/.incoming-0123456789abcdef", "half a file");

  const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting());
  const AttachmentStore::Manifest rebuilt = attachments.loadManifest();
  // The altered object is put back from the source by the same run, its
  // damaged copy kept aside.
  EXPECT_EQ(rebuilt.entries.size(), 5u);
  EXPECT_EQ(AttachmentStore::md5(attachments.objectPath(altered)), altered);
  for (const auto& [hash, entry] : rebuilt.entries) EXPECT_EQ(entry.referencedBy, original.entries.at(hash).referencedBy);
  EXPECT_EQ(report.attachmentsTotal, 5);
  EXPECT_EQ(report.attachmentsChecked, 5);
  EXPECT_EQ(report.attachmentsVerified, 5);
  ASSERT_EQ(report.verificationErrors.size(), 3u) << testing::PrintToString(report.verificationErrors);
  EXPECT_NE(report.verificationErrors[0].find("could not be read"), std::string::npos);
  EXPECT_EQ(report.verificationErrors[1],
            "the attachment manifest was rebuilt from the archive's records: 4 objects for 4 attachments found and "
            "checked again, 1 attachment whose object is missing or damaged");
  EXPECT_EQ(report.verificationErrors[2].rfind("repaired 1 object of the attachment store ", 0), 0u)
      << report.verificationErrors[2];
  EXPECT_FALSE(fs::exists(attachments.objectsDir() + "/.incoming-0123456789abcdef"));
}

// A run killed just before a rename leaves a hidden temporary file that no
// later run would touch; the next run removes the ones it owns, under its
// lock, and nothing else.
TEST_F(VorpEngineTest, TheNextRunRemovesTheLeftoversOfAKilledOne) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 3, "L-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  engine(registry).run(persisting());
  const std::string leftover = ".tmp-0123456789abcdef";
  const std::vector<std::string> owned{
      dest + "/.STATUS.json" + leftover,
      dest + "/machines/.lab_mini.json" + leftover,  // this machine's status file
      dest + "/alice/attachments/.attachments-manifest.json" + leftover,
      dest + "/alice/attachments/objects/.incoming-0123456789abcdef",
      dir.file("settings/.sources.json" + leftover),
  };
  const std::vector<std::string> others{
      dest + "/machines/.other.json" + leftover,  // another machine's, which may be at work
      dest + "/alice/.notes.txt" + leftover,
      dest + "/STATUS.json.bak",
      dir.file("settings/.filters.json" + leftover),
  };
  for (const std::string& path : owned) test::writeFile(path, std::string(4096, 'x'));
  for (const std::string& path : others) test::writeFile(path, "kept");

  const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting());
  EXPECT_TRUE(report.verificationErrors.empty()) << testing::PrintToString(report.verificationErrors);
  for (const std::string& path : owned) EXPECT_FALSE(fs::exists(path)) << path;
  for (const std::string& path : others) EXPECT_EQ(FileSystem::readFile(path), "kept") << path;
}

TEST_F(VorpEngineTest, TheRunAndTheCoverageScreensAgreeOnAnUncoveredInnerGap) {
  // Two sources, each holding one side of a 660-day silence; none spans it.
  const int64_t start = 700000000;
  for (const std::string name : {"early", "late"}) {
    const std::string folder = dir.file("sources/" + name);
    fs::create_directories(folder);
    fixture::MessagesDatabase db(folder + "/chat.db");
    const int64_t base = name == "early" ? start : start + int64_t{670} * 86400;
    for (int64_t i = 0; i < 10; ++i) {
      fixture::MessagesDatabase::Message m;
      m.guid = name + std::to_string(i);
      m.text = "t";
      m.date = fixture::rawDate(base + i * 86400, fixture::DateUnit::nanoseconds);
      db.addMessage(m);
    }
  }
  auto registry = registryWith({
      makeSource("early", "alice", dir.file("sources/early"), SourceFormat::macosMessagesFolder),
      makeSource("late", "alice", dir.file("sources/late"), SourceFormat::macosMessagesFolder),
  });
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  const auto status = VorpEngine::readStatus(e.statusPath());
  ASSERT_TRUE(status);
  std::vector<CoverageGap> inner;
  for (const CoverageGap& g : status->gaps)
    if (g.kind != GapKind::trailing) inner.push_back(g);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].kind, GapKind::uncovered);
  const auto screens = e.coverage(TimePoint::now());
  ASSERT_EQ(screens.size(), 1u);
  std::vector<GapKind> screenKinds;
  for (const CoverageGap& g : screens[0].gaps)
    if (g.kind != GapKind::trailing) screenKinds.push_back(g.kind);
  EXPECT_EQ(screenKinds, std::vector<GapKind>{GapKind::uncovered});
}

// The kinds of the gaps between archived messages, the trailing one left out.
std::vector<GapKind> innerKinds(const std::vector<CoverageGap>& gaps) {
  std::vector<GapKind> kinds;
  for (const CoverageGap& g : gaps)
    if (g.kind != GapKind::trailing) kinds.push_back(g.kind);
  return kinds;
}

TEST_F(VorpEngineTest, AnInnerGapKeepsItsKindWhenALaterRunReadsOnlyNewRows) {
  // One source: ten days of messages, a 100-day silence, ten more days. It
  // spans the silence, so the silence is quiet, after any run.
  const std::string folder = dir.file("sources/mac");
  fs::create_directories(folder);
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t start = 700000000;
  auto add = [&](const std::string& guid, int64_t day) {
    fixture::MessagesDatabase::Message m;
    m.guid = guid;
    m.text = "t";
    m.date = fixture::rawDate(start + day * 86400, fixture::DateUnit::nanoseconds);
    db.addMessage(m);
  };
  for (int64_t i = 0; i < 10; ++i) {
    add("a" + std::to_string(i), i);
    add("b" + std::to_string(i), 110 + i);
  }
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)}));
  const std::vector<GapKind> quiet{GapKind::quiet};

  EXPECT_EQ(innerKinds(e.run(persisting(false)).gaps), quiet);
  EXPECT_EQ(innerKinds(e.coverage(TimePoint::now())[0].gaps), quiet);

  // The next run reads only the one new row past the watermark.
  add("c0", 125);
  const CoverageReport second = e.run(persisting(false));
  ASSERT_EQ(second.sources.size(), 1u);
  EXPECT_EQ(second.sources[0].messagesIngested, 1);
  EXPECT_EQ(innerKinds(second.gaps), quiet);
  ASSERT_TRUE(second.sources[0].range);
  // 978307200: 2001-01-01 in Unix seconds.
  EXPECT_EQ(second.sources[0].range->start.secondsSince1970, static_cast<double>(start + 978307200));
  EXPECT_EQ(innerKinds(e.coverage(TimePoint::now())[0].gaps), quiet);
}

// After a run that a row limit cut short, the coverage the gaps command and
// the app read calls a silence the source spans unscanned, as the run's own
// report does: rows past the limit may lie in it. A complete run after it
// makes the silence quiet again on both.
TEST_F(VorpEngineTest, TheCoverageScreensCallASilenceUnscannedAfterALimitedRun) {
  const std::string folder = dir.file("sources/mac");
  fs::create_directories(folder);
  {
    fixture::MessagesDatabase db(folder + "/chat.db");
    const int64_t start = 700000000;
    for (int64_t day : {0, 1, 2, 110, 111, 112}) {
      fixture::MessagesDatabase::Message m;
      m.guid = "d" + std::to_string(day);
      m.text = "t";
      m.date = fixture::rawDate(start + day * 86400, fixture::DateUnit::nanoseconds);
      db.addMessage(m);
    }
  }
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", folder, SourceFormat::macosMessagesFolder)}));
  VorpEngine::RunOptions limited = persisting(false);
  limited.limitPerSource = 4;
  const CoverageReport cut = e.run(limited);
  ASSERT_EQ(cut.sources.size(), 1u);
  ASSERT_TRUE(cut.sources[0].stoppedAtLimit);
  const std::vector<GapKind> unscanned{GapKind::unscanned};
  EXPECT_EQ(innerKinds(cut.gaps), unscanned);
  EXPECT_EQ(innerKinds(e.coverage(TimePoint::now())[0].gaps), unscanned);

  const std::vector<GapKind> quiet{GapKind::quiet};
  EXPECT_EQ(innerKinds(e.run(persisting(false)).gaps), quiet);
  EXPECT_EQ(innerKinds(e.coverage(TimePoint::now())[0].gaps), quiet);
}

// The coverage screens only read: while a run holds the archive's write
// lock they still get their figures, at once.
TEST_F(VorpEngineTest, CoverageReadsWhileARunHoldsTheWriteLock) {
  auto registry = registryWith({makeSource("early", "alice", dir.file("sources/early"), SourceFormat::macosMessagesFolder)});
  {
    fs::create_directories(dir.file("sources/early"));
    fixture::MessagesDatabase db(dir.file("sources/early/chat.db"));
    fixture::MessagesDatabase::Message m;
    m.guid = "g1";
    m.text = "t";
    m.date = fixture::rawDate(1700000000, fixture::DateUnit::nanoseconds);
    db.addMessage(m);
  }
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  VorpStore run(e.vorpPath("alice"));
  run.exec("BEGIN IMMEDIATE;");
  const auto screens = e.coverage(TimePoint::now());
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].totalMessages, 1);
  run.exec("COMMIT;");
}

TEST_F(VorpEngineTest, SourcesWithUnusableIdsAreSkippedAndTheListStaysReadable) {
  makeMessagesFolder(dir.file("sources/mac"), 10, 0, "U-");
  // Hand-edited: ids the registry itself would refuse.
  test::writeFile(registryPath, R"({"sources": [
    {"id": "", "owner": "alice", "path": ")" + dir.file("sources/mac") + R"(", "format": "macosMessagesFolder"},
    {"id": "a,b", "owner": "alice", "path": ")" + dir.file("sources/mac") + R"(", "format": "macosMessagesFolder"},
    {"id": "tab\there", "owner": "alice", "path": ")" + dir.file("sources/mac") + R"(", "format": "macosMessagesFolder"},
    {"id": "good", "owner": "alice", "path": ")" + dir.file("sources/mac") + R"(", "format": "macosMessagesFolder"}
  ]})");
  auto registry = SourceRegistry::load(registryPath);
  const CoverageReport report = engine(registry).run(persisting(false));
  ASSERT_EQ(report.sources.size(), 4u);
  const std::string rule = "cannot be used: a source id must not be empty or contain a comma or a control character; "
                           "this source was skipped";
  EXPECT_EQ(report.sources[0].error, "the source id \"\" " + rule);
  EXPECT_EQ(report.sources[1].error, "the source id \"a,b\" " + rule);
  EXPECT_EQ(report.sources[2].error, "the source id \"tab\\there\" " + rule);
  EXPECT_FALSE(report.sources[3].error);
  EXPECT_EQ(report.verificationErrors.size(), 3u);
  EXPECT_EQ(report.totalUniqueMessages, 10);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db", "SELECT DISTINCT seen_in FROM message"),
            (std::vector<test::SqlRow>{{"good"}}));
  const auto reloaded = SourceRegistry::load(registryPath);
  ASSERT_EQ(reloaded->sources.size(), 4u);
  EXPECT_FALSE(reloaded->sources[0].lastIngestedWatermark);
  EXPECT_TRUE(reloaded->sources[3].lastIngestedWatermark);
}

TEST_F(VorpEngineTest, ARunWithNothingNewLeavesTheManifestFileAlone) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 3, "N-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting());
  const std::string manifest = e.attachmentStore("alice").manifestPath();
  struct stat before {};
  ASSERT_EQ(::stat(manifest.c_str(), &before), 0);
  const CoverageReport again = e.run(persisting());
  EXPECT_EQ(again.attachmentsTotal, 3);
  struct stat after {};
  ASSERT_EQ(::stat(manifest.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // an atomic rewrite would have replaced the file
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  return out;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A repair whose new copy cannot be stored names that failure, not a
// missing source file: here the folder the damaged copy is kept in cannot be
// made (a file lies in its place), as a full disk or a failed rename would.
TEST_F(VorpEngineTest, ARepairThatCannotBeWrittenNamesTheWritesError) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 20, 2, "W-");
  auto registry =
      registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  ASSERT_EQ(e.run(persisting()).attachmentsVerified, 2);
  const AttachmentStore attachments = e.attachmentStore("alice");
  const std::string hash = AttachmentStore::md5(fs::canonical(generated.attachmentFiles.at(0)).string());
  test::flipAByte(attachments.objectPath(hash));
  fs::remove_all(attachments.damagedDir());
  test::writeFile(attachments.damagedDir(), "in the way");

  const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting());
  const std::string lead = "attachment object " + hash + " is damaged and could not be repaired: ";
  std::vector<std::string> aboutIt;
  for (const std::string& error : report.verificationErrors)
    if (error.find(hash) != std::string::npos && error.rfind("verification", 0) != 0) aboutIt.push_back(error);
  ASSERT_EQ(aboutIt.size(), 1u) << testing::PrintToString(report.verificationErrors);
  EXPECT_EQ(aboutIt[0].rfind(lead, 0), 0u) << aboutIt[0];
  EXPECT_GT(aboutIt[0].size(), lead.size());
  EXPECT_EQ(aboutIt[0].find("no source holds a file for it"), std::string::npos) << aboutIt[0];
  EXPECT_NE(aboutIt[0].find(attachments.damagedDir()), std::string::npos) << aboutIt[0];
}

// Damaged objects are put back from whichever source still holds their
// bytes, by a run that read no row again; one that no source can vouch for
// is left as it is and named. The deletion verdicts then count the repaired
// objects as held, so their advice to run again is answered.
TEST_F(VorpEngineTest, DamagedObjectsAreRepairedFromTheSourcesThatHoldTheirBytes) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 30, 6, "D-");
  fs::copy(dir.file("sources/mac"), dir.file("sources/copy"), fs::copy_options::recursive);
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
                                makeSource("copy", "alice", dir.file("sources/copy"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  ASSERT_EQ(e.run(persisting()).attachmentsVerified, 6);

  const AttachmentStore attachments = e.attachmentStore("alice");
  const auto macFile = [&](size_t i) { return fs::canonical(generated.attachmentFiles.at(i)).string(); };
  const auto copyFile = [&](size_t i) {
    return fs::canonical(dir.file("sources/copy") +
                         generated.attachmentFiles.at(i).substr(dir.file("sources/mac").size()))
        .string();
  };
  std::vector<std::string> hashes;
  for (size_t i = 0; i < 3; ++i) hashes.push_back(AttachmentStore::md5(macFile(i)));
  // Object 0: the Mac's file went bad too, the copy's is sound. Object 1:
  // both sources' files went bad. Object 2: both sources are sound.
  for (const std::string& hash : hashes) test::flipAByte(attachments.objectPath(hash));
  test::flipAByte(macFile(0));
  test::flipAByte(macFile(1));
  test::flipAByte(copyFile(1));
  const std::string damaged1 = FileSystem::readFile(attachments.objectPath(hashes[1]));

  const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting());
  EXPECT_EQ(report.totalRowsRead, 0);
  const std::string root = dest + "/alice/attachments";
  EXPECT_TRUE(contains(report.verificationErrors, "repaired 2 objects of the attachment store " + root +
                                                      " from the sources' files; the damaged copies were kept in " +
                                                      root + "/damaged"))
      << testing::PrintToString(report.verificationErrors);
  EXPECT_TRUE(contains(report.verificationErrors,
                       "attachment object " + hashes[1] +
                           " is damaged and could not be repaired: the files the sources hold for it have other bytes (" +
                           macFile(1) + ", " + copyFile(1) + "); nothing was replaced"))
      << testing::PrintToString(report.verificationErrors);
  EXPECT_TRUE(contains(report.verificationErrors, "verification: 0 missing, 1 corrupt"));
  EXPECT_EQ(report.damagedAttachmentObjects, std::vector<std::string>{hashes[1]});
  EXPECT_EQ(report.attachmentsChecked, 6);
  EXPECT_EQ(report.attachmentsVerified, 5);
  EXPECT_EQ(AttachmentStore::md5(attachments.objectPath(hashes[0])), hashes[0]);
  EXPECT_EQ(AttachmentStore::md5(attachments.objectPath(hashes[2])), hashes[2]);
  EXPECT_EQ(FileSystem::readFile(attachments.objectPath(hashes[1])), damaged1);  // nothing replaced
  EXPECT_EQ(namesIn(attachments.damagedDir()).size(), 2u);

  const std::string helps =
      "no source holds the bytes of 1 damaged attachment; restore it from a backup copy of the archive";
  EXPECT_TRUE(contains(report.verificationErrors, helps)) << testing::PrintToString(report.verificationErrors);
  // The deletion report says what helps, not to run again.
  const DeletionSafetyReport verdicts = e.deletionSafety(false);
  ASSERT_EQ(verdicts.sources.size(), 2u);
  EXPECT_TRUE(contains(verdicts.sources[0].reasons,
                       "only 5 of 6 attachments are hash-verified in the vorp's object store \u2014 " + helps))
      << testing::PrintToString(verdicts.sources[0].reasons);

  // Nothing is repaired twice, and the damage that stays is named again;
  // the sources, unchanged since they were searched, are not searched
  // again: what helps is said, the search's findings are not.
  const std::string searched = "attachment object " + hashes[1] + " is damaged and could not be repaired";
  const auto saysSearched = [&](const CoverageReport& r) {
    return std::any_of(r.verificationErrors.begin(), r.verificationErrors.end(),
                       [&](const std::string& text) { return text.rfind(searched, 0) == 0; });
  };
  const CoverageReport again = e.run(persisting());
  EXPECT_EQ(again.damagedAttachmentObjects, std::vector<std::string>{hashes[1]});
  EXPECT_EQ(again.attachmentsVerified, 5);
  for (const std::string& text : again.verificationErrors) EXPECT_EQ(text.rfind("repaired ", 0), std::string::npos);
  EXPECT_EQ(namesIn(attachments.damagedDir()).size(), 2u);
  EXPECT_FALSE(saysSearched(again)) << testing::PrintToString(again.verificationErrors);
  EXPECT_TRUE(contains(again.verificationErrors, helps)) << testing::PrintToString(again.verificationErrors);

  // A file put right under a database that did not change is not looked
  // for; once the database changes, the sources are searched again.
  test::flipAByte(copyFile(1));
  EXPECT_EQ(e.run(persisting()).damagedAttachmentObjects, std::vector<std::string>{hashes[1]});
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("sources/copy/chat.db").c_str(), &st), 0);
  ::chmod(dir.file("sources/copy/chat.db").c_str(), st.st_mode ^ S_IWGRP);
  const CoverageReport changed = e.run(persisting());
  EXPECT_TRUE(changed.damagedAttachmentObjects.empty()) << testing::PrintToString(changed.verificationErrors);
  EXPECT_EQ(AttachmentStore::md5(attachments.objectPath(hashes[1])), hashes[1]);
  EXPECT_FALSE(contains(changed.verificationErrors, helps));
}

// The spot check reads only the lowest hashes; an object outside it that is
// missing or not of its recorded size is damaged for sure, and repaired too.
TEST_F(VorpEngineTest, ObjectsMissingOrCutShortOutsideTheSampleAreRepairedToo) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 4, "S-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting());
  const AttachmentStore attachments = e.attachmentStore("alice");
  const AttachmentStore::Manifest manifest = attachments.loadManifest();
  ASSERT_EQ(manifest.entries.size(), 4u);
  const std::string highest = manifest.entries.rbegin()->first;
  const std::string next = std::next(manifest.entries.rbegin())->first;
  test::writeFile(attachments.objectPath(highest), "cut");
  fs::remove(attachments.objectPath(next));

  VorpEngine::RunOptions sampleOfOne = persisting();
  sampleOfOne.verifySampleLimit = 1;
  const CoverageReport report = e.run(sampleOfOne);
  // Only the cut object had a damaged copy to keep.
  EXPECT_EQ(report.verificationErrors,
            std::vector<std::string>{"repaired 2 objects of the attachment store " + dest +
                                     "/alice/attachments from the sources' files; the damaged copy was kept in " +
                                     dest + "/alice/attachments/damaged"});
  EXPECT_TRUE(report.damagedAttachmentObjects.empty());
  for (const std::string& hash : {highest, next}) EXPECT_EQ(AttachmentStore::md5(attachments.objectPath(hash)), hash);
  EXPECT_EQ(namesIn(attachments.damagedDir()).size(), 1u);  // the cut one; the missing one left nothing
}

// A Messages folder copied from a Mac's file system can name a file in the
// other Unicode form than chat.db records it; it is stored all the same.
TEST_F(VorpEngineTest, AttachmentNamesInTheOtherUnicodeFormAreStored) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 20, 2, "U-");
  const std::string composed = "R\xc3\xa9sum\xc3\xa9.pdf";
  const std::string decomposed = "Re\xcc\x81sume\xcc\x81.pdf";
  const std::string chatDB = dir.file("sources/mac/chat.db");
  const auto recorded = test::queryFile(chatDB, "SELECT guid, filename FROM attachment ORDER BY ROWID");
  ASSERT_EQ(recorded.size(), 2u);
  // The first recorded composed and decomposed on disk, the second the reverse.
  const std::vector<std::pair<std::string, std::string>> names{{composed, decomposed}, {decomposed, composed}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string file = generated.attachmentFiles.at(i);
    fs::rename(file, Path::parent(file) + "/" + names[i].second);
    test::queryFile(chatDB, "UPDATE attachment SET filename = '" + Path::parent(*recorded[i][1]) + "/" +
                                names[i].first + "' WHERE guid = '" + *recorded[i][0] + "'");
  }

  const CoverageReport report = engine(registryWith({makeSource("mac", "alice", dir.file("sources/mac"),
                                                                 SourceFormat::macosMessagesFolder)}))
                                    .run(persisting());
  EXPECT_EQ(report.attachmentsMissing, 0);
  EXPECT_EQ(report.attachmentsTotal, 2);
  EXPECT_EQ(report.attachmentsVerified, 2);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL")[0][0],
            "0");
}

// Messages writes an attachment's row before its file while the file still
// downloads. The archive remembers the files that were not there, every
// later run looks for them again, stores each one that appeared and then
// forgets it; the report and the deletion report say what will help.
TEST_F(VorpEngineTest, AFileThatArrivesAfterItsMessageWasReadIsStoredByALaterRun) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 40, 4, "L-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  std::vector<std::string> late;
  for (size_t i = 1; i < 4; ++i) {
    late.push_back(generated.attachmentFiles.at(i));
    fs::rename(late.back(), dir.file("held-" + std::to_string(i)));
  }
  const auto waiting = [&] {
    return test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM attachment_awaited")[0][0];
  };
  VorpEngine e = engine(registry);
  const CoverageReport first = e.run(persisting());
  EXPECT_EQ(first.attachmentsTotal, 1);
  EXPECT_EQ(first.attachmentsMissing, 3);
  EXPECT_EQ(first.attachmentsAwaited, 3);
  EXPECT_EQ(waiting(), "3");
  EXPECT_NE(ReportFormatter::text(first).find(
                "  WAITING: 3 attachment files were not on disk yet; each run looks for them again"),
            std::string::npos)
      << ReportFormatter::text(first);
  // Not a failure to store: the source's watermark moves on.
  EXPECT_TRUE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark.has_value());
  const DeletionSafetyReport verdicts = e.deletionSafety(false);
  ASSERT_EQ(verdicts.sources.size(), 1u);
  EXPECT_TRUE(contains(verdicts.sources[0].reasons,
                       "only 1 of 4 attachments are hash-verified in the vorp's object store \u2014 3 attachment "
                       "files were not on disk when their messages were read and the archive has no copy \u2014 "
                       "if Messages can still download them, open them in Messages, then run an ingest with "
                       "--attachments; if Messages no longer has them, only another source that still holds them (a "
                       "backup or Messages folder of another device) can bring them in"))
      << testing::PrintToString(verdicts.sources[0].reasons);

  // Nothing new and still absent: still waited for, not "0 missing".
  const CoverageReport still = e.run(persisting());
  EXPECT_EQ(still.totalRowsRead, 0);
  EXPECT_EQ(still.attachmentsMissing, 3);
  EXPECT_EQ(still.attachmentsAwaited, 3);

  // Two arrive: they are stored and forgotten, the third is still waited for.
  fs::rename(dir.file("held-1"), late[0]);
  fs::rename(dir.file("held-2"), late[1]);
  const CoverageReport some = e.run(persisting());
  EXPECT_EQ(some.totalRowsRead, 0);
  EXPECT_EQ(some.attachmentsTotal, 3);
  EXPECT_EQ(some.attachmentsAwaited, 1);
  EXPECT_EQ(waiting(), "1");
  EXPECT_NE(ReportFormatter::text(some).find("  WAITING: 1 attachment file was not on disk yet; each run looks for "
                                             "it again"),
            std::string::npos);

  fs::rename(dir.file("held-3"), late[2]);
  const CoverageReport all = e.run(persisting());
  EXPECT_TRUE(all.verificationErrors.empty()) << testing::PrintToString(all.verificationErrors);
  EXPECT_EQ(all.attachmentsTotal, 4);
  EXPECT_EQ(all.attachmentsVerified, 4);
  EXPECT_EQ(all.attachmentsMissing, 0);
  EXPECT_EQ(all.attachmentsAwaited, 0);
  EXPECT_EQ(waiting(), "0");
  EXPECT_EQ(ReportFormatter::text(all).find("WAITING"), std::string::npos);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL")[0][0],
            "0");
  const DeletionSafetyReport after = e.deletionSafety(false);
  for (const std::string& reason : after.sources[0].reasons)
    EXPECT_EQ(reason.find("not on disk"), std::string::npos) << reason;
}

TEST_F(VorpEngineTest, ARunThatMergedNothingLeavesTheSearchIndexAsItIs) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "FTS-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  const std::string storePath = dest + "/alice/vorp.db";
  // Index one row under a word it does not hold: only a rebuild undoes that,
  // and the index still has one entry per row.
  test::queryFile(storePath,
                  "INSERT INTO message_fts(message_fts, rowid, text) SELECT 'delete', rowid, text FROM message "
                  "WHERE rowid = 1;");
  test::queryFile(storePath, "INSERT INTO message_fts(rowid, text) VALUES (1, 'zzmarker');");
  auto marked = [&] { return VorpStore(storePath, VorpStore::OpenMode::inspect).searchCount("zzmarker", "alice"); };
  ASSERT_EQ(marked(), 1);
  e.run(persisting(false));
  EXPECT_EQ(marked(), 1);  // not rebuilt

  // An index that lost an entry (a damaged file, a store written elsewhere)
  // is rebuilt by the next run even when nothing new was read.
  test::queryFile(storePath, "DELETE FROM message_fts_docsize WHERE id = (SELECT max(id) FROM message_fts_docsize);");
  e.run(persisting(false));
  EXPECT_EQ(marked(), 0);
  EXPECT_EQ(test::queryFile(storePath, "SELECT count(*) FROM message_fts_docsize;"),
            test::queryFile(storePath, "SELECT count(*) FROM message;"));
}

// A run stopped after a merge committed and before its rebuild: here the
// merge gave a stored row the text a second source held, which leaves the
// number of rows as it was. The next run, though it reads nothing new,
// completes the index.
TEST_F(VorpEngineTest, ARunAfterOneStoppedBeforeItsRebuildCompletesTheSearchIndex) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "FTS-");
  auto registry =
      registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  const std::string storePath = dest + "/alice/vorp.db";
  {
    VorpStore store(storePath);
    store.exec("UPDATE message SET text = '' WHERE rowid = 1;");
    store.rebuildSearchIndex();
    const std::string guid = test::queryFile(storePath, "SELECT guid FROM message WHERE rowid = 1;")[0][0].value();
    store.mergeBatch(std::vector<VorpMessage>{test::message(guid, "alice", {"phone"}, "quokka sighting")});
  }
  EXPECT_THROW(VorpStore(storePath, VorpStore::OpenMode::inspect).searchCount("quokka", "alice"), VorpError);

  const CoverageReport again = e.run(persisting(false));
  EXPECT_EQ(again.newThisRun, 0);
  EXPECT_EQ(VorpStore(storePath, VorpStore::OpenMode::inspect).searchCount("quokka", "alice"), 1);
}

// Whether every entry of an archive's full-text index matches the row it
// was made from (FTS5's check against the message table): a word a row no
// longer holds, or a row missing, fails it.
bool indexMatchesTheRows(const std::string& storePath) {
  try {
    test::execFile(storePath, "INSERT INTO message_fts(message_fts, rank) VALUES ('integrity-check', 1);");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A night's run: new messages, one stored without a text that a later copy
// brings, and one whose empty text becomes none. Its rows are indexed as
// they are merged, and no rebuild of the whole index begins.
TEST_F(VorpEngineTest, ANightsMessagesAreIndexedWithoutARebuild) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 40, 0, "N-");
  const std::string chatDB = dir.file("sources/mac/chat.db");
  test::execFile(chatDB, "UPDATE message SET text = NULL WHERE ROWID = 5; UPDATE message SET text = '' WHERE ROWID = 6;");
  // Rows 7 ... 40 in a later stretch of ROWIDs, so that the stretch the two
  // rows leave, whose rows the night looks up in the archive, holds few.
  test::execFile(chatDB,
                 "UPDATE message SET ROWID = ROWID + 8192 WHERE ROWID > 6;"
                 "UPDATE chat_message_join SET message_id = message_id + 8192 WHERE message_id > 6;"
                 "UPDATE sqlite_sequence SET seq = (SELECT MAX(ROWID) FROM message) WHERE name = 'message';");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  const std::string storePath = dest + "/alice/vorp.db";

  // The two rows come back under new ROWIDs (as Messages syncs a message in
  // again), one with the text it lacked, one with an empty text again.
  test::execFile(chatDB,
                 "CREATE TEMP TABLE again AS SELECT ROWID AS old, guid, date, service FROM message WHERE ROWID IN (5, 6);"
                 "DELETE FROM message WHERE ROWID IN (5, 6);"
                 "INSERT INTO message (guid, text, date, service) SELECT guid, CASE old WHEN 5 THEN "
                 "'quetzal feathers' ELSE '' END, date, service FROM again ORDER BY old;");
  addMessagesTo(chatDB, {"narwhal", "okapi", "pangolin"}, *generated.lastRawDate);
  const std::string emptied = test::queryFile(storePath, "SELECT guid FROM message WHERE text = '';")[0][0].value();

  RebuildWatch watch;
  const CoverageReport report = e.run(persisting(false));
  EXPECT_EQ(watch.rebuilds(), 0);
  EXPECT_EQ(report.newThisRun, 3);
  EXPECT_EQ(report.totalRowsRead, 5);  // the five: the archive holds the four left in their stretch
  EXPECT_EQ(test::queryFile(storePath, "SELECT quote(text) FROM message WHERE guid = '" + emptied + "';")[0][0], "NULL");
  VorpStore archive(storePath, VorpStore::OpenMode::inspect);
  EXPECT_TRUE(archive.searchIndexComplete());
  for (const char* word : {"narwhal", "okapi", "pangolin", "quetzal", "feathers"})
    EXPECT_EQ(archive.searchCount(word, "alice"), 1) << word;
  EXPECT_EQ(archive.searchCount("zebra", "alice"), 0);
  EXPECT_TRUE(indexMatchesTheRows(storePath));
  EXPECT_EQ(test::queryFile(storePath, "SELECT complete FROM search_index_state;")[0][0], "1");
}

// A run that adds more than a quarter of the archive leaves its rows to one
// rebuild after the merge. Killed just before that rebuild, it leaves the
// index recorded incomplete (a search says so); the next run, which reads
// nothing new, completes it.
TEST_F(VorpEngineTest, ARunKilledBetweenItsMergeAndItsRebuildLeavesTheIndexRecordedIncomplete) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 20, 0, "K-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  e.run(persisting(false));
  const std::string storePath = dest + "/alice/vorp.db";
  const std::vector<std::string> words{"aardvark", "bison", "caracal", "dingo", "eland", "fossa"};
  addMessagesTo(dir.file("sources/mac/chat.db"), words, *generated.lastRawDate);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RebuildWatch killed(9);
    try {
      engine(SourceRegistry::load(registryPath)).run(persisting(false));
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the run ended without a rebuild: " << status;

  EXPECT_EQ(test::queryFile(storePath, "SELECT count(*) FROM message;")[0][0], "26");
  EXPECT_EQ(test::queryFile(storePath, "SELECT complete FROM search_index_state;")[0][0], "0");
  try {
    VorpStore(storePath, VorpStore::OpenMode::inspect).searchCount("bison", "alice");
    ADD_FAILURE() << "a search of the incomplete index answered";
  } catch (const VorpError& error) {
    EXPECT_EQ(error.kind(), VorpError::Kind::searchIndexIncomplete);
  }

  RebuildWatch watch;
  const CoverageReport again = engine(SourceRegistry::load(registryPath)).run(persisting(false));
  EXPECT_EQ(again.newThisRun, 0);
  EXPECT_EQ(watch.rebuilds(), 1);
  VorpStore archive(storePath, VorpStore::OpenMode::inspect);
  for (const std::string& word : words) EXPECT_EQ(archive.searchCount(word, "alice"), 1) << word;
  EXPECT_TRUE(indexMatchesTheRows(storePath));
}

// Archives whose index state was never recorded (made before the record
// was kept) are judged by their index: one whose index holds every row has
// the night's rows indexed alongside, one whose index misses a row (an
// older program stopped before its rebuild) is rebuilt whole.
TEST_F(VorpEngineTest, AnArchiveWithoutARecordedIndexStateKeepsWorking) {
  struct Case {
    const char* name;
    bool indexMissesARow;
    int rebuilds;
  } cases[] = {{"index whole", false, 0}, {"index missing a row", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.file("sources"));
    fs::remove_all(dest);
    const auto generated = makeMessagesFolder(dir.file("sources/mac"), 40, 0, "O-");
    auto registry =
        registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
    engine(registry).run(persisting(false));
    const std::string storePath = dest + "/alice/vorp.db";
    test::execFile(storePath, "DROP TABLE search_index_state;");
    if (c.indexMissesARow)
      test::execFile(storePath,
                     "INSERT INTO message (guid, owner, text, raw_date, seen_in) "
                     "VALUES ('OLDER-PROGRAM', 'alice', 'a tapir', 0, 'elsewhere');");
    addMessagesTo(dir.file("sources/mac/chat.db"), {"gazelle", "hyena"}, *generated.lastRawDate);

    RebuildWatch watch;
    const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting(false));
    EXPECT_EQ(report.newThisRun, 2);
    EXPECT_EQ(watch.rebuilds(), c.rebuilds);
    VorpStore archive(storePath, VorpStore::OpenMode::inspect);
    EXPECT_TRUE(archive.searchIndexComplete());
    for (const char* word : {"gazelle", "hyena"}) EXPECT_EQ(archive.searchCount(word, "alice"), 1) << word;
    EXPECT_EQ(archive.searchCount("tapir", "alice"), c.indexMissesARow ? 1 : 0);
    EXPECT_TRUE(indexMatchesTheRows(storePath));
  }
}

TEST_F(VorpEngineTest, TheArchiveRootIsCreatedWithTheUmask) {
  makeMessagesFolder(dir.file("sources/mac"), 5, 0, "P-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const mode_t old = ::umask(022);
  engine(registry).run(persisting(false));
  ::umask(old);
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dest + "/alice").permissions(), fs::perms(0700));
}

// Kills a run at a random moment and runs again: the archive must equal that
// of an uninterrupted run.
TEST_F(VorpEngineTest, KilledRunRecoversOnTheNextRun) {
  makeMessagesFolder(dir.file("sources/mac"), 30000, 0, "K-");
  auto guidsOf = [](const std::string& db) {
    return test::queryFile(db, "SELECT guid FROM message ORDER BY guid");
  };
  auto runIn = [&](const std::string& root) {
    auto registry = SourceRegistry::load(registryPath);
    VorpEngine(registry, root, IngesterRegistry::standard(), nullptr, {}).run(persisting(false));
  };
  const std::string sourcesJson = dir.file("settings/sources.json");
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string pristine = FileSystem::readFile(sourcesJson);

  const auto start = std::chrono::steady_clock::now();
  runIn(dir.file("reference"));
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto reference = guidsOf(dir.file("reference/alice/vorp.db"));
  ASSERT_EQ(reference.size(), 30000u);

  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileSystem::writeAtomically(sourcesJson, pristine);
    const std::string root = dir.file("killed" + std::to_string(attempt));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        runIn(root);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, full.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    runIn(root);
    EXPECT_EQ(guidsOf(root + "/alice/vorp.db"), reference) << "attempt " << attempt;
  }
}

// Earlier history brought onto a Mac after the first run: a message dated
// long before the watermark, with a higher ROWID. The next run archives it;
// a run with nothing new reads nothing.
TEST_F(VorpEngineTest, ABackDatedMessageIsArchivedByTheNextRun) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  ASSERT_EQ(e.run(persisting(false)).newThisRun, 30);
  const Source first = *SourceRegistry::load(registryPath)->source("mac");
  EXPECT_EQ(first.lastIngestedWatermark, generated.lastRawDate);
  EXPECT_EQ(first.lastIngestedRowID, 30);

  addMessageTo(dir.file("sources/mac/chat.db"), "OLDER", *generated.firstRawDate + 1);
  const CoverageReport second = e.run(persisting(false));
  EXPECT_EQ(second.newThisRun, 1);
  EXPECT_EQ(second.totalRowsRead, 1);
  EXPECT_TRUE(second.verificationErrors.empty()) << testing::PrintToString(second.verificationErrors);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message WHERE guid = 'OLDER'")[0][0], "1");
  const Source after = *SourceRegistry::load(registryPath)->source("mac");
  EXPECT_EQ(after.lastIngestedWatermark, generated.lastRawDate);
  EXPECT_EQ(after.lastIngestedRowID, 31);

  EXPECT_EQ(e.run(persisting(false)).totalRowsRead, 0);
}

// An archive that is new to sources with watermarks reads them whole, so
// nothing below the watermarks is left out; a list from before ROWIDs were
// kept changes nothing, since the archive's own record decides.
TEST_F(VorpEngineTest, ANewArchiveReadsWholeAndAnOlderListChangesNothing) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  ASSERT_EQ(engine(registry).run(persisting(false)).newThisRun, 30);
  addMessageTo(dir.file("sources/mac/chat.db"), "OLDER", *generated.firstRawDate + 1);

  {
    SCOPED_TRACE("another, new archive root for the same list");
    VorpEngine elsewhere(SourceRegistry::load(registryPath), dir.file("archive2"), IngesterRegistry::standard(),
                         nullptr, {});
    const CoverageReport report = elsewhere.run(persisting(false));
    EXPECT_EQ(report.newThisRun, 31);
    EXPECT_EQ(report.totalUniqueMessages, 31);
  }
  {
    SCOPED_TRACE("a list without the ROWID watermark");
    auto older = SourceRegistry::load(registryPath);
    older->sources[0].lastIngestedRowID.reset();
    older->save();
    ASSERT_EQ(FileSystem::readFile(registryPath).find("lastIngestedRowID"), std::string::npos);
    const CoverageReport report = engine(SourceRegistry::load(registryPath)).run(persisting(false));
    EXPECT_EQ(report.totalRowsRead, 1);
    EXPECT_EQ(report.newThisRun, 1);
    EXPECT_EQ(SourceRegistry::load(registryPath)->source("mac")->lastIngestedRowID, 31);
  }
}

// A date index that lacks one of the new rows (it passes the quick check):
// the run still archives every row and says nothing is wrong.
TEST_F(VorpEngineTest, ARowMissingFromTheSourcesDateIndexIsArchived) {
  const auto generated = makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  ASSERT_EQ(e.run(persisting(false)).newThisRun, 30);
  const std::string chatDB = dir.file("sources/mac/chat.db");
  addMessageTo(chatDB, "NEW-1", *generated.lastRawDate + 60);
  addMessageTo(chatDB, "NEW-2", *generated.lastRawDate + 120);
  fixture::dropFromDateIndex(chatDB, "NEW-1");
  const CoverageReport report = e.run(persisting(false));
  EXPECT_EQ(report.newThisRun, 2);
  EXPECT_TRUE(report.verificationErrors.empty()) << testing::PrintToString(report.verificationErrors);
  EXPECT_EQ(test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message WHERE guid = 'NEW-1'")[0][0],
            "1");
}

}  // namespace
}  // namespace tessaly
