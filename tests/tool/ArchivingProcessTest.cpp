// The source and archiving commands run as the built program, the way the
// nightly timer and a user start it: a temporary home folder with a Messages
// database and a phone backup in the places a Mac keeps them, and the
// nightly run started with PATH alone in its environment.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/HealthAlertPolicy.h"
#include "analysis/ReportFormatter.h"
#include "analysis/ScheduledRunLog.h"
#include "common/Iso8601.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "ingest/DeviceBackupScanner.h"
#include "ingest/FilterSet.h"
#include "ingest/ScheduleArguments.h"
#include "run/VorpEngine.h"
#include "support/ChildProcess.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using test::readText;

const std::string kTimerPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kUdid = "00008101-000C00000000000C";

using tessaly::test::ChildResult;

// argv[0] is the program; the environment is exactly `environment`.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::optional<tessaly::test::ChildUser>& runAs = std::nullopt) {
  return tessaly::test::runChildProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), environment,
                                        runAs);
}

std::vector<std::string> qxctl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), QXCTL_PATH);
  return arguments;
}

class ArchivingProcess : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  std::string home = dir.file("home");
  std::string messagesFolder = home + "/Library/Messages";
  std::string backupRoot = home + "/Library/Application Support/MobileSync/Backup";
  std::string settings = home + "/.local/share/Tessaly";
  std::string registryPath = settings + "/sources.json";
  std::string dest = dir.file("archive");
  std::vector<std::string> withHome{kTimerPath, "HOME=" + home};

  void SetUp() override {
    test::makeMessagesFolder(messagesFolder, 80, 5);
    fixture::BackupOptions phone;
    phone.udid = kUdid;
    phone.lastBackupDate = TimePoint::now() - 3600;
    phone.messages.messageCount = 30;
    phone.messages.attachmentCount = 0;
    phone.messages.guidPrefix = "PHONE-";
    fixture::writeIPhoneBackup(backupRoot, phone);
    test::writeRegistry(registryPath, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
  }

  void writeStatusAged(double seconds) {
    auto report = VorpEngine::readStatus(dest + "/STATUS.json");
    ASSERT_TRUE(report);
    report->generatedAt = TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970) - seconds);
    tessaly::test::writeFile(dest + "/STATUS.json", JsonWriter::pretty(toJson(*report, DateForm::iso8601)));
  }
};

TEST_F(ArchivingProcess, FromDiscoveryToTheNightlyRunAndItsStatus) {
  // The backup is found under the home folder and registered.
  const ChildResult backups = runChild(qxctl({"backups"}), withHome);
  EXPECT_EQ(backups.status, 0);
  EXPECT_EQ(backups.err, "");
  EXPECT_EQ(backups.out.rfind("DEVICE BACKUPS in " + backupRoot + "\n  [yes] Test iPhone  ", 0), 0u) << backups.out;

  const ChildResult add =
      runChild(qxctl({"add-backup", kUdid, "--registry", registryPath, "--owner", "alice"}), withHome);
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out.rfind(std::string("Registered ios-") + kUdid + "  owner=alice  format=iosDeviceBackup\n", 0), 0u);

  const ChildResult sources = runChild(qxctl({"sources", "--registry", registryPath}), {kTimerPath});
  EXPECT_EQ(sources.status, 0);
  EXPECT_NE(sources.out.find("  [neverScanned] live  owner=alice  format=liveChatDB\n"), std::string::npos);
  EXPECT_NE(sources.out.find(std::string("  [neverScanned] ios-") + kUdid + "  owner=alice  format=iosDeviceBackup\n"),
            std::string::npos);

  const ChildResult scan = runChild(qxctl({"scan", "--registry", registryPath}), withHome);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_FALSE(fs::exists(dest));

  // The nightly run: exactly the timer's argument list, PATH alone, into
  // the folder the app's first archive made.
  const std::string filtersPath = settings + "/filters.json";
  FilterSet{}.save(filtersPath, false);
  fs::create_directories(dest);
  const std::vector<std::string> nightly =
      ScheduleArguments::ingest(QXCTL_PATH, registryPath, dest, filtersPath, std::string("night-mac"), true);
  ASSERT_EQ(nightly.size(), 12u);
  const ChildResult ingest = runChild(nightly, {kTimerPath});
  EXPECT_EQ(ingest.status, 0) << ingest.err;
  EXPECT_EQ(test::withoutStartLines(ingest.err), "") << ingest.err;
  const auto report = VorpEngine::readStatus(dest + "/STATUS.json");
  ASSERT_TRUE(report);
  EXPECT_EQ(ingest.out, ReportFormatter::text(*report) + "\n");
  EXPECT_EQ(report->totalUniqueMessages, 110);
  EXPECT_EQ(report->attachmentsTotal, 5);
  EXPECT_EQ(report->attachmentsVerified, 5);
  EXPECT_TRUE(report->verificationErrors.empty()) << testing::PrintToString(report->verificationErrors);
  EXPECT_TRUE(VorpEngine::readStatus(dest + "/machines/night-mac.json"));

  const ChildResult status = runChild(qxctl({"status", "--dest", dest}), {kTimerPath});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, ingest.out);

  writeStatusAged(47 * 3600.0);
  const ChildResult fresh = runChild(qxctl({"status", "--dest", dest}), {kTimerPath});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out.find("!! STALE"), std::string::npos);

  writeStatusAged(49 * 3600.0);
  const ChildResult stale = runChild(qxctl({"status", "--dest", dest}), {kTimerPath});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out, ReportFormatter::text(*VorpEngine::readStatus(dest + "/STATUS.json")) +
                           "\n\n!! STALE: last successful run was more than 48h ago.\n");
  EXPECT_EQ(stale.err, "");
}

// The archive and the logs on one disk that has no byte left: the night
// fails, and its error log still says when and why (the night before set
// room aside for it), so Health shows that night as failed, with why, even
// though no report of it could be written. The disk is a small one mounted
// in a child's own mount namespace, gone with the child.
TEST_F(ArchivingProcess, ANightOnAFullDiskStillLeavesItsFailureInTheErrorLog) {
  const std::string disk = dir.file("disk");
  const std::string kept = dir.file("kept");
  fs::create_directories(disk);
  fs::create_directories(kept);
  constexpr int kCannotMount = 77;
  const int status = tessaly::test::statusOfForked([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
      ::_exit(kCannotMount);
    const std::string archive = disk + "/archive", logs = disk + "/logs";
    fs::create_directories(archive);
    fs::create_directories(logs);
    // As the timer starts it: standard output and error appended to the
    // logs, PATH alone.
    const auto night = [&] {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int out = ::open((logs + "/ingest.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int err = ::open((logs + "/ingest.error.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        const std::vector<std::string> argv =
            qxctl({"ingest", "--registry", registryPath, "--dest", archive, "--scheduled"});
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char* environment[] = {const_cast<char*>(kTimerPath.c_str()), nullptr};
        ::execve(args[0], args.data(), environment);
        ::_exit(127);
      }
      int st = 0;
      ::waitpid(pid, &st, 0);
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    const int first = night();
    fs::copy_file(archive + "/STATUS.json", kept + "/STATUS.json");
    // New messages for the next night, and a disk with no byte left.
    fs::remove_all(messagesFolder);
    test::makeMessagesFolder(messagesFolder, 200, 0);
    const int fill = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (::write(fill, block.data(), block.size()) > 0) {
    }
    ::close(fill);
    const int second = night();
    tessaly::test::writeFile(kept + "/nights", std::to_string(first) + " " + std::to_string(second));
    fs::copy_file(logs + "/ingest.error.log", kept + "/ingest.error.log");
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(readText(kept + "/nights"), "0 1");
  const std::string log = readText(kept + "/ingest.error.log");
  EXPECT_TRUE(test::withoutStartLines(log).starts_with("the scheduled run failed at ")) << log;
  const std::optional<ScheduledRunLog::Failure> failure = ScheduledRunLog::lastFailureIn(log, TimePoint::now());
  ASSERT_TRUE(failure) << log;
  EXPECT_NE(failure->sentence.find("full"), std::string::npos) << failure->sentence;

  // Health, from the last report this computer has (the night before) and
  // the log: that night failed, and why.
  const auto report = VorpEngine::readStatus(kept + "/STATUS.json");
  ASSERT_TRUE(report);
  const std::vector<HealthAlert> alerts = HealthAlertPolicy{}.alerts(
      report, true, disk + "/archive", true, TimePoint::now(), failure, report->generatedAt);
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.front().kind, HealthAlert::Kind::runFailed);
  EXPECT_EQ(alerts.front().reason, failure->sentence);
}

// A night caught up at login starts before the desktop mounts the disk the
// archive is on: it says in its log that it waits for the disk, and once the
// disk is mounted (here as soon as it says so; at a login some seconds
// later) it archives there. The disk is a RAM disk moved into place whole,
// in a child's own mount namespace over its own /media.
TEST_F(ArchivingProcess, ANightWaitsForItsArchiveDiskToBeMounted) {
  if (!fs::is_directory("/media")) GTEST_SKIP() << "no /media to mount over";
  const std::string kept = dir.file("kept");
  const std::string logs = dir.file("logs");
  fs::create_directories(kept);
  fs::create_directories(logs);
  const std::string volume = "/media/tessaly-test/USB";
  const std::string root = volume + "/Archive";
  constexpr int kCannotMount = 77;
  const int status = tessaly::test::statusOfForked([&] {
    const std::string staging = "/media/staging";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/media", "tmpfs", 0, "size=1m") != 0)
      ::_exit(kCannotMount);
    fs::create_directories(volume);
    fs::create_directories(staging);
    if (::mount("tmpfs", staging.c_str(), "tmpfs", 0, "size=32m") != 0) ::_exit(kCannotMount);
    fs::create_directories(staging + "/Archive");
    tessaly::test::StartedChild night(
        QXCTL_PATH, {"ingest", "--registry", registryPath, "--dest", root, "--scheduled", "--machine-id", "m1"},
        withHome, logs + "/" + ScheduledRunLog::kFileName);
    const std::string waiting = "the archive folder " + root +
                                " is on a disk that is not mounted; this run waits for it to be mounted (up to 10 "
                                "minutes)\n";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (night.outputSoFar().find(waiting) == std::string::npos && night.running() &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool waited = night.running();
    // The disk is attached: mounted whole, the archive folder on it.
    if (::mount(staging.c_str(), volume.c_str(), nullptr, MS_MOVE, nullptr) != 0) ::_exit(kCannotMount);
    const ChildResult done = night.wait();
    tessaly::test::writeFile(kept + "/night", std::to_string(waited) + " " + std::to_string(done.status));
    tessaly::test::writeFile(kept + "/out", done.out);
    tessaly::test::writeFile(kept + "/err", done.err);
    if (fs::exists(root + "/STATUS.json")) fs::copy_file(root + "/STATUS.json", kept + "/STATUS.json");
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readText(kept + "/night"), "1 0") << readText(kept + "/err") << readText(kept + "/out");
  EXPECT_TRUE(readText(kept + "/out").starts_with("the archive folder " + root + " is on a disk that is not mounted"))
      << readText(kept + "/out");
  const auto report = VorpEngine::readStatus(kept + "/STATUS.json");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->totalUniqueMessages, 80);
  // A good night leaves its error log as it was; its starts are kept beside it.
  EXPECT_EQ(readText(kept + "/err"), "");
  EXPECT_EQ(ScheduledRunLog::lastNights(logs + "/" + ScheduledRunLog::kFileName).start->archiveRoot, root);
}

// The archive folder moved after the nightly run was installed: the run
// names the folder it was given and what to do, and starts no new archive
// there. A manual ingest into a new folder still makes it.
TEST_F(ArchivingProcess, TheNightlyRunNeverStartsAMovedArchiveAfresh) {
  const ChildResult first = runChild(qxctl({"ingest", "--registry", registryPath, "--dest", dest}), {kTimerPath});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> nightly =
      ScheduleArguments::ingest(QXCTL_PATH, registryPath, dest, std::nullopt, std::nullopt, true);
  const ChildResult once = runChild(nightly, {kTimerPath});
  ASSERT_EQ(once.status, 0) << once.err;

  const std::string moved = dir.file("Moved Archive");
  fs::rename(dest, moved);
  const std::string registryBefore = readText(registryPath);
  const TimePoint before = TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970));
  const ChildResult after = runChild(nightly, {kTimerPath});
  const TimePoint ended = TimePoint::now();
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "");
  // The failure is dated by a line of its own, written by the run.
  const std::string stamp = "the scheduled run failed at ";
  const std::string said = test::withoutStartLines(after.err);
  ASSERT_EQ(said.rfind(stamp, 0), 0u) << after.err;
  const size_t stampEnd = said.find('\n');
  const auto failedAt = Iso8601::parse(said.substr(stamp.size(), stampEnd - stamp.size()));
  ASSERT_TRUE(failedAt) << after.err;
  EXPECT_TRUE(*failedAt >= before && *failedAt <= ended) << after.err;
  EXPECT_EQ(said.substr(stampEnd + 1),
            "ERROR: the archive folder " + dest +
                " is missing, so this scheduled run archived nothing and started no new archive in its "
                "place: if you moved or renamed the folder, choose it in Penwold's Settings; if it is on "
                "a disk, attach the disk\n");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(readText(registryPath), registryBefore);
  // A link left where the folder was, whose folder is gone, is no folder either.
  fs::create_symlink(dir.file("gone"), dest);
  EXPECT_EQ(runChild(nightly, {kTimerPath}).status, 1);
  EXPECT_FALSE(fs::exists(dir.file("gone")));
}

// An owner whose sources the source list says were read has an archive
// somewhere: where its store is gone from the folder the nightly run was
// given (the folder's contents moved, the owner's folder moved, the folder
// made again, or the owner's own folder chosen as the archive folder), the
// run fails naming the owner's folder and starts no store there. An owner no
// run has read is still started.
TEST_F(ArchivingProcess, TheNightlyRunNeverStartsAnArchivedOwnerAfresh) {
  const struct {
    std::string name;
    std::function<std::string(const std::string&)> move;  // the folder the run is given after it
    std::string ownerFolder;                               // relative to that folder
  } cases[] = {
      {"contents moved",
       [](const std::string& root) {
         const std::string moved = root + "-new-drive";
         fs::create_directories(moved);
         for (const auto& entry : fs::directory_iterator(root))
           fs::rename(entry.path(), moved + "/" + entry.path().filename().string());
         return root;
       },
       "alice"},
      {"owner folder moved",
       [](const std::string& root) {
         fs::rename(root + "/alice", root + "-alice-elsewhere");
         return root;
       },
       "alice"},
      {"folder made again",
       [](const std::string& root) {
         fs::rename(root, root + "-old");
         fs::create_directories(root);
         return root;
       },
       "alice"},
      {"owner folder chosen", [](const std::string& root) { return root + "/alice"; }, "alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir.file("archive " + c.name);
    const ChildResult first = runChild(qxctl({"ingest", "--registry", registryPath, "--dest", root}), {kTimerPath});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string given = c.move(root);
    const std::string store = given + "/" + c.ownerFolder + "/vorp.db";
    ASSERT_FALSE(fs::exists(store));
    const ChildResult night =
        runChild(ScheduleArguments::ingest(QXCTL_PATH, registryPath, given, std::nullopt, std::nullopt, true),
                 {kTimerPath});
    EXPECT_EQ(night.status, 1);
    EXPECT_EQ(night.out, "");
    EXPECT_NE(night.err.find("ERROR: the archive folder " + given + "/" + c.ownerFolder +
                             " is missing, so this scheduled run archived nothing and started no new archive in its "
                             "place: if you moved or renamed the folder, choose it in Penwold's Settings; if it is "
                             "on a disk, attach the disk\n"),
              std::string::npos)
        << night.err;
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(fs::exists(given + "/" + c.ownerFolder + "/attachments"));
  }

  // An owner no run has read yet is started, beside the archived one.
  const std::string root = dir.file("archive with a new owner");
  ASSERT_EQ(runChild(qxctl({"ingest", "--registry", registryPath, "--dest", root}), {kTimerPath}).status, 0);
  {
    const auto registry = SourceRegistry::load(registryPath);
    ASSERT_TRUE(registry->sources[0].lastIngestedAt);
    registry->add(test::makeSource("phone", "bob", backupRoot + "/" + kUdid, SourceFormat::iosDeviceBackup));
    registry->save();
  }
  const ChildResult night = runChild(
      ScheduleArguments::ingest(QXCTL_PATH, registryPath, root, std::nullopt, std::nullopt, true), {kTimerPath});
  EXPECT_EQ(night.status, 0) << night.err;
  EXPECT_TRUE(fs::exists(root + "/bob/vorp.db"));
}

// The owner's folder holds a store, but not the archive this computer's list
// read its sources into: another computer's, started by its first nightly
// run in the moved one's place, or an empty file. The nightly run fails
// naming the owner's folder and writes nothing into that store; a run the
// user starts still archives there. A record of the reads found damaged is
// still set aside and its sources read whole, and a source no run has read
// beside read ones is still archived.
TEST_F(ArchivingProcess, TheNightlyRunNeverArchivesIntoAStoreThatHoldsNoneOfItsReads) {
  const std::string phonePath = backupRoot + "/" + kUdid;
  const struct {
    std::string name;
    std::function<void(const std::string& root, const std::string& list)> change;
    bool refused;
    std::string said;  // in the output of a run that goes on
  } cases[] = {
      {"another computer's new archive in the moved one's place",
       [&](const std::string& root, const std::string&) {
         fs::rename(root + "/alice", root + "-alice-elsewhere");
         const std::string others = dir.file("other computer") + "/sources.json";
         fs::create_directories(Path::parent(others));
         test::writeRegistry(others, {test::makeSource("phone", "alice", phonePath, SourceFormat::iosDeviceBackup)});
         const ChildResult first = runChild(
             ScheduleArguments::ingest(QXCTL_PATH, others, root, std::nullopt, std::string("other-mac"), false),
             {kTimerPath});
         ASSERT_EQ(first.status, 0) << first.err;
       },
       true, ""},
      {"an empty store file",
       [](const std::string& root, const std::string&) {
         fs::rename(root + "/alice", root + "-alice-elsewhere");
         fs::create_directories(root + "/alice");
         tessaly::test::writeFile(root + "/alice/vorp.db", "");
       },
       true, ""},
      {"a damaged record of its reads",
       [](const std::string& root, const std::string&) {
         tessaly::test::damageRootPage(root + "/alice/vorp.db", "machine_source_progress");
       },
       false, "read whole: the archive's record of how far it read this source could not be read"},
      {"a new source beside the read one",
       [&](const std::string&, const std::string& list) {
         const auto registry = SourceRegistry::load(list);
         ASSERT_TRUE(registry->sources[0].lastIngestedAt);
         registry->add(test::makeSource("phone", "alice", phonePath, SourceFormat::iosDeviceBackup));
         registry->save();
       },
       false, "read whole: the archive holds no record of this source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir.file("archive " + c.name);
    const std::string list = dir.file("list " + c.name) + "/sources.json";
    fs::create_directories(Path::parent(list));
    test::writeRegistry(list, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
    const ChildResult first = runChild(qxctl({"ingest", "--registry", list, "--dest", root}), {kTimerPath});
    ASSERT_EQ(first.status, 0) << first.err;
    c.change(root, list);
    const std::string store = root + "/alice/vorp.db";
    const std::string storeBefore = readText(store);
    const std::string listBefore = readText(list);
    const std::vector<std::string> nightly =
        ScheduleArguments::ingest(QXCTL_PATH, list, root, std::nullopt, std::string("this-mac"), false);
    const ChildResult night = runChild(nightly, {kTimerPath});
    if (c.refused) {
      EXPECT_EQ(night.status, 1);
      EXPECT_EQ(night.out, "");
      EXPECT_NE(night.err.find("ERROR: the archive folder " + root +
                               "/alice does not hold this computer's earlier reads of its sources, so this scheduled "
                               "run archived nothing and wrote nothing into it: if you moved or renamed the folder, "
                               "choose it in Penwold's Settings; to archive into this folder from now on, archive "
                               "once from Penwold\n"),
                std::string::npos)
          << night.err;
      EXPECT_TRUE(readText(store) == storeBefore) << "the store was written";
      EXPECT_EQ(readText(list), listBefore);
      EXPECT_FALSE(fs::exists(root + "/machines/this-mac.json"));
      // The user's own run archives into the folder, as it is told to.
      const ChildResult byHand = runChild(qxctl({"ingest", "--registry", list, "--dest", root}), {kTimerPath});
      EXPECT_EQ(byHand.status, 0) << byHand.err;
      EXPECT_EQ(runChild(nightly, {kTimerPath}).status, 0);
    } else {
      EXPECT_EQ(night.status, 0) << night.err;
      EXPECT_NE(night.out.find(c.said), std::string::npos) << night.out;
      const auto report = VorpEngine::readStatus(root + "/machines/this-mac.json");
      ASSERT_TRUE(report);
      EXPECT_EQ(report->totalUniqueMessages, c.name == "a new source beside the read one" ? 110 : 80);
      for (const SourceCoverage& entry : report->sources) EXPECT_FALSE(entry.error.has_value()) << entry.sourceID;
    }
  }
}

TEST_F(ArchivingProcess, BackupsThatCannotBeSeenExit2) {
  const std::string elsewhere = dir.file("other-home");
  fs::create_directories(elsewhere);
  const ChildResult none = runChild(qxctl({"backups"}), {kTimerPath, "HOME=" + elsewhere});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "ERROR: " +
                          PlatformWords::text(DeviceBackupScanner::ScanError::messageFor(
                              DeviceBackupScanner::ScanError::Kind::noBackupDirectory,
                              elsewhere + "/Library/Application Support/MobileSync/Backup")) +
                          "\n");

  // A backup folder that can be seen but not listed. Tests run as root, which
  // reads any folder, so the child gives up root for "nobody" first; the
  // folders above it are opened up for that user to reach it.
  const bool root = ::geteuid() == 0;
  if (root && !tessaly::test::canRunAs(tessaly::test::ChildUser::nobody(), QXCTL_PATH))
    GTEST_SKIP() << "\"nobody\" cannot reach the built qxctl here";
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(home, fs::perms(0755));
  for (const std::string& p :
       {home + "/Library", home + "/Library/Application Support", home + "/Library/Application Support/MobileSync"})
    fs::permissions(p, fs::perms(0755));
  fs::permissions(backupRoot, fs::perms(root ? 0700 : 0));
  const std::optional<tessaly::test::ChildUser> user =
      root ? std::optional(tessaly::test::ChildUser::nobody()) : std::nullopt;

  const ChildResult json = runChild(qxctl({"backups", "--root", backupRoot, "--json"}), {kTimerPath}, user);
  fs::permissions(backupRoot, fs::perms(0700));
  EXPECT_EQ(json.status, 2) << json.err;
  EXPECT_EQ(json.err, "");
  const Json error = Json::parse(json.out);
  EXPECT_EQ(error["error"], "needsFullDiskAccess");
  EXPECT_EQ(error["root"], backupRoot);
  EXPECT_EQ(error["message"], PlatformWords::text(DeviceBackupScanner::ScanError::messageFor(
                                  DeviceBackupScanner::ScanError::Kind::needsFullDiskAccess, backupRoot)));
}

}  // namespace
}  // namespace tessaly::qxctl
