// The archiving run as separate processes meet it: two runs on one archive
// root, a source registered by another program during a run, runs killed at
// random moments, a file system that fills up, a manifest lost between runs.
// Each starts the built qxctl the way the nightly timer does.

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/HealthAlertPolicy.h"
#include "analysis/ScheduledRunLog.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "settings/ArchiveLayout.h"
#include "ingest/AttachmentStore.h"
#include "run/VorpEngine.h"
#include "settings/MachineIdentity.h"
#include "settings/SourceRegistry.h"
#include "support/ChildProcess.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using tessaly::test::ChildResult;
using tessaly::test::StartedChild;

const std::string kTimerPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kUdid = "00008101-000C00000000000D";

std::vector<std::string> ingestArguments(const std::string& registry, const std::string& dest) {
  return {"ingest", "--registry", registry, "--dest", dest, "--attachments"};
}

// Waits until a path exists (the run has taken its lock and opened its
// store by then) or the child has ended.
bool waitFor(const std::string& path, StartedChild& child) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    if (!child.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// What an archive holds of its attachments, to compare runs.
struct ArchiveState {
  std::vector<tessaly::test::SqlRow> guids;
  std::vector<tessaly::test::SqlRow> hashes;  // attachment guid and content hash
};

class RunSafetyProcess : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  std::string home = dir.file("home");
  std::string messagesFolder = home + "/Library/Messages";
  std::string backupRoot = home + "/Library/Application Support/MobileSync/Backup";
  std::string registryPath = home + "/.local/share/Tessaly/sources.json";
  std::string dest = dir.file("archive");
  std::vector<std::string> withHome{kTimerPath, "HOME=" + home};

  void makeSources(int64_t messages, int64_t attachments, int64_t attachmentBytes = 256) {
    fixture::MessagesDatabaseOptions o;
    o.messageCount = messages;
    o.conversationCount = 5;
    o.attachmentCount = attachments;
    o.attachmentBytes = attachmentBytes;
    fixture::generateMessagesFolder(messagesFolder, o);
    test::writeRegistry(registryPath, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
  }

  void makeBackup() {
    fixture::BackupOptions phone;
    phone.udid = kUdid;
    phone.lastBackupDate = TimePoint::now() - 3600;
    phone.messages.messageCount = 30;
    phone.messages.attachmentCount = 0;
    phone.messages.guidPrefix = "PHONE-";
    fixture::writeIPhoneBackup(backupRoot, phone);
  }

  ChildResult ingest(const std::string& registry, const std::string& root) {
    std::vector<std::string> args = ingestArguments(registry, root);
    return tessaly::test::runChildProcess(QXCTL_PATH, args, withHome);
  }

  // Every attachment row has its hash, every object its manifest entry and
  // every entry its object; nothing is left half-copied; the store is sound.
  void expectWholeArchive(const std::string& root, int64_t attachments) {
    const std::string db = root + "/alice/vorp.db";
    EXPECT_EQ(tessaly::test::queryFile(db, "PRAGMA integrity_check")[0][0], "ok");
    EXPECT_EQ(tessaly::test::queryFile(db, "SELECT COUNT(*) FROM attachment")[0][0], std::to_string(attachments));
    EXPECT_EQ(tessaly::test::queryFile(
                  db, "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL OR content_hash = ''")[0][0],
              "0");
    const AttachmentStore store(root + "/alice/attachments");
    const AttachmentStore::Manifest manifest = store.loadManifest();
    std::set<std::string> objects;
    for (const auto& entry : fs::recursive_directory_iterator(store.objectsDir())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind(".incoming-", 0), 0u) << "left over: " << entry.path();
      if (entry.is_regular_file()) objects.insert(name);
    }
    std::set<std::string> listed;
    for (const auto& [hash, entry] : manifest.entries) listed.insert(hash);
    EXPECT_EQ(objects, listed);
    const std::map<std::string, std::string> index = manifest.hashIndex();
    for (const auto& row : tessaly::test::queryFile(db, "SELECT guid, content_hash FROM attachment")) {
      const auto listed = index.find(row[0].value());
      ASSERT_NE(listed, index.end()) << row[0].value();
      EXPECT_EQ(listed->second, row[1].value());
    }
  }

  // A scheduled night over 40 messages into `dest`, as the timer starts it:
  // its error log in a logs folder of its own, the archive's run lock.
  struct ScheduledNight {
    std::string errorLog;
    std::string lockPath;
    std::vector<std::string> arguments;
  };
  ScheduledNight scheduledNight() {
    makeSources(40, 0);
    fs::create_directories(dir.file("logs"));
    fs::create_directories(dest);
    std::vector<std::string> arguments = ingestArguments(registryPath, dest);
    arguments.insert(arguments.end(), {"--scheduled", "--machine-id", "m1"});
    return {dir.file("logs") + "/" + ScheduledRunLog::kFileName, ArchiveLayout(dest).runLockPath(), arguments};
  }

  ArchiveState stateOf(const std::string& root) {
    const std::string db = root + "/alice/vorp.db";
    return {tessaly::test::queryFile(db, "SELECT guid FROM message ORDER BY guid"),
            tessaly::test::queryFile(db, "SELECT guid, content_hash FROM attachment ORDER BY guid")};
  }
};

// The test holds the source list's lock, so a run that reaches its save
// waits there (for up to half a minute) with its run lock held: the runs
// below overlap for certain, however fast the machine.
TEST_F(RunSafetyProcess, TwoRunsAtOnceOnOneRootLetExactlyOneWrite) {
  makeSources(300, 200);
  makeBackup();
  // The second run reads the same list, or a list of its own that names
  // another source of the same owner (two programs, two settings folders).
  const std::string otherRegistry = dir.file("other/sources.json");
  test::writeRegistry(otherRegistry, {test::makeSource("phone", "alice", backupRoot + "/" + kUdid,
                                                     SourceFormat::iosDeviceBackup)});
  for (const std::string& second : {registryPath, otherRegistry}) {
    SCOPED_TRACE(second);
    fs::remove_all(dest);
    test::writeRegistry(registryPath, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
    const std::string otherBytes = test::readText(otherRegistry);

    auto listLock = FileSystem::FileLock::tryAcquire(registryPath + ".lock");
    ASSERT_TRUE(listLock);
    StartedChild first(QXCTL_PATH, ingestArguments(registryPath, dest), withHome);
    ASSERT_TRUE(waitFor(dest + "/alice/vorp.db", first)) << first.wait().err;
    const ChildResult refused = ingest(second, dest);
    EXPECT_TRUE(first.running());
    listLock.reset();
    const ChildResult done = first.wait();
    EXPECT_EQ(done.status, 0) << done.err;

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ERROR: another archiving run is writing to the archive at " + dest +
                               "; this run stopped without changing anything\n");
    EXPECT_EQ(test::readText(otherRegistry), otherBytes);
    expectWholeArchive(dest, 200);
    EXPECT_TRUE(SourceRegistry::load(registryPath)->sources[0].lastIngestedWatermark.has_value());
  }
}

// Every computer's timer starts at one time: a scheduled run that finds
// another run writing waits for it (saying so in its log) and then archives.
TEST_F(RunSafetyProcess, AScheduledRunWaitsForTheRunWritingAndThenArchives) {
  makeSources(300, 200);
  makeBackup();
  test::writeRegistry(registryPath, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
  const std::string otherRegistry = dir.file("other/sources.json");
  test::writeRegistry(otherRegistry, {test::makeSource("phone", "alice", backupRoot + "/" + kUdid,
                                                     SourceFormat::iosDeviceBackup)});
  auto listLock = FileSystem::FileLock::tryAcquire(registryPath + ".lock");
  ASSERT_TRUE(listLock);
  StartedChild first(QXCTL_PATH, ingestArguments(registryPath, dest), withHome);
  ASSERT_TRUE(waitFor(dest + "/alice/vorp.db", first)) << first.wait().err;
  std::vector<std::string> scheduled = ingestArguments(otherRegistry, dest);
  scheduled.push_back("--scheduled");
  StartedChild second(QXCTL_PATH, scheduled, withHome);
  // Until it says it waits (a loaded machine may take its time to start it).
  const std::string waiting = "another archiving run is writing to the archive at " + dest +
                              "; this run waits for it to finish (up to 30 minutes)\n";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (second.outputSoFar().find(waiting) == std::string::npos && second.running() &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(second.running());
  listLock.reset();
  const ChildResult done = first.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  const ChildResult waited = second.wait();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out.rfind(waiting, 0), 0u) << waited.out;
  EXPECT_EQ(test::withoutStartLines(waited.err), "") << waited.err;
  EXPECT_TRUE(SourceRegistry::load(otherRegistry)->sources[0].lastIngestedWatermark.has_value());
  expectWholeArchive(dest, 200);
}

// The lines of the starts file beside an error log.
std::vector<ScheduledRunLog::Start> startsBeside(const std::string& errorLog) {
  std::vector<ScheduledRunLog::Start> starts;
  std::istringstream lines(test::readText(Path::join(Path::parent(errorLog), ScheduledRunLog::kStartsFileName)));
  for (std::string line; std::getline(lines, line);)
    if (auto start = ScheduledRunLog::parseStart(line)) starts.push_back(*start);
  return starts;
}

// A night killed right after it started (here while it waits for another
// run): its start line is in the starts file beside its error log, where the
// app reads it, and is synced there before anything is read; the error log
// keeps only failures. Once the lock is free, the night shows as unfinished.
TEST_F(RunSafetyProcess, ANightKilledRightAfterItStartsLeavesItsStartLine) {
  const auto [errorLog, lockPath, scheduled] = scheduledNight();
  auto held = FileSystem::FileLock::tryAcquire(lockPath);
  ASSERT_TRUE(held);
  StartedChild night(QXCTL_PATH, scheduled, withHome, errorLog);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (startsBeside(errorLog).empty() && night.running() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  night.kill(SIGKILL);
  night.wait();
  const std::vector<ScheduledRunLog::Start> starts = startsBeside(errorLog);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].archiveRoot, dest);
  EXPECT_EQ(test::readText(errorLog), "");
  const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(errorLog);
  ASSERT_TRUE(nights.start);
  EXPECT_FALSE(ScheduledRunLog::unfinishedNight(nights, starts[0].machineID, lockPath)) << "the lock is still held";
  held.reset();
  const auto unfinished = ScheduledRunLog::unfinishedNight(nights, starts[0].machineID, lockPath);
  ASSERT_TRUE(unfinished);
  EXPECT_EQ(unfinished->at, starts[0].at);
}

// A night waits for a run by hand that holds the archive; that run writes
// this computer's report, and the night is killed after it took the archive.
// It names itself again once it holds the archive, so its last start is
// later than that report and Health shows the night as not finished.
TEST_F(RunSafetyProcess, AKilledNightThatWaitedForAnotherRunIsShown) {
  const auto [errorLog, lockPath, scheduled] = scheduledNight();
  // The run by hand, holding the archive.
  auto held = FileSystem::FileLock::tryAcquire(lockPath);
  ASSERT_TRUE(held);
  StartedChild night(QXCTL_PATH, scheduled, withHome, errorLog);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (night.outputSoFar().find("this run waits for it to finish") == std::string::npos && night.running() &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(night.running());
  const std::vector<ScheduledRunLog::Start> first = startsBeside(errorLog);
  ASSERT_EQ(first.size(), 1u);
  const std::string machine = first[0].machineID;
  // The run by hand ends in a later second than the night started, with
  // this computer's report.
  while (std::floor(TimePoint::now().secondsSince1970) <= first[0].at.secondsSince1970)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CoverageReport report;
  report.generatedAt = TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970));
  fs::create_directories(dest + "/machines");
  tessaly::test::writeFile(ArchiveLayout(dest).machineStatusPath(machine),
                           JsonWriter::pretty(toJson(report, DateForm::iso8601)));
  // The night then holds the archive until it is killed: the source list's
  // lock keeps it at its save.
  auto listLock = FileSystem::FileLock::tryAcquire(registryPath + ".lock");
  ASSERT_TRUE(listLock);
  held.reset();
  while (startsBeside(errorLog).size() < 2 && night.running() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  night.kill(SIGKILL);
  night.wait();
  ASSERT_EQ(startsBeside(errorLog).size(), 2u);

  const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(errorLog);
  const auto unfinished = ScheduledRunLog::unfinishedNight(nights, machine, lockPath);
  ASSERT_TRUE(unfinished);
  const auto own = VorpEngine::readStatus(ArchiveLayout(dest).machineStatusPath(machine));
  ASSERT_TRUE(own);
  const std::vector<HealthAlert> alerts =
      HealthAlertPolicy{}.alerts(own, true, dest, true, TimePoint::now(), unfinished, own->generatedAt);
  EXPECT_NE(std::find(alerts.begin(), alerts.end(), HealthAlert::unfinishedRun(unfinished->at)), alerts.end());
}

// A night into a folder of a long path, stopped (as at shutdown) while it
// waits for another run: the failure it leaves names that folder, never the
// folder of an earlier failed night in its log, so Health judges it as the
// night of the folder the run archives into.
TEST_F(RunSafetyProcess, AStoppedNightIntoAFolderOfALongPathNamesItsFolder) {
  while (dest.size() < 2000) dest += "/" + std::string(200, 'd');
  const auto [errorLog, lockPath, scheduled] = scheduledNight();
  const ScheduledRunLog::Start earlier{TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970) - 86400),
                                       "m1", dir.file("earlier archive"), 1, ""};
  tessaly::test::writeFile(errorLog, ScheduledRunLog::startLine(earlier) + "\n" +
                                         ScheduledRunLog::stampLine(earlier.at) + "\nERROR: the folder is missing\n");
  auto held = FileSystem::FileLock::tryAcquire(lockPath);
  ASSERT_TRUE(held);
  StartedChild night(QXCTL_PATH, scheduled, withHome, errorLog);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (night.outputSoFar().find("this run waits for it to finish") == std::string::npos && night.running() &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(night.running());
  night.kill(SIGTERM);
  night.wait();

  const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(errorLog);
  ASSERT_TRUE(nights.failure);
  EXPECT_TRUE(nights.failure->sentence.starts_with(ScheduledRunLog::kStoppedPrefix)) << nights.failure->sentence;
  // Compared as truths: the folder is too long to print.
  EXPECT_TRUE(nights.failure->archiveRoot == dest)
      << "the failure names " << nights.failure->archiveRoot.value_or("no folder").substr(0, 80);
  ASSERT_TRUE(nights.start);
  EXPECT_TRUE(nights.start->archiveRoot == dest);
}

TEST_F(RunSafetyProcess, ASourceAddedDuringARunIsKept) {
  makeSources(300, 200);
  makeBackup();
  auto listLock = FileSystem::FileLock::tryAcquire(registryPath + ".lock");
  ASSERT_TRUE(listLock);
  StartedChild run(QXCTL_PATH, ingestArguments(registryPath, dest), withHome);
  ASSERT_TRUE(waitFor(dest + "/alice/vorp.db", run)) << run.wait().err;  // the run has read the list
  StartedChild add(QXCTL_PATH, {"add-backup", kUdid, "--registry", registryPath, "--owner", "alice"}, withHome);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // lets it read the list as well
  EXPECT_TRUE(run.running());
  listLock.reset();  // both save now, in either order
  const ChildResult added = add.wait();
  EXPECT_EQ(added.status, 0) << added.err;
  const ChildResult done = run.wait();
  EXPECT_EQ(done.status, 0) << done.err;

  const auto registry = SourceRegistry::load(registryPath);
  ASSERT_EQ(registry->sources.size(), 2u);
  EXPECT_EQ(registry->sources[0].id, "live");
  EXPECT_TRUE(registry->sources[0].lastIngestedWatermark.has_value());
  EXPECT_EQ(registry->sources[1].id, std::string("ios-") + kUdid);
  EXPECT_FALSE(registry->sources[1].lastIngestedAt.has_value());
}

// SIGKILL at random moments of a run that copies a few thousand attachments;
// each kill lands while the run is still going. A last run completes: the
// archive equals that of an uninterrupted run.
TEST_F(RunSafetyProcess, RunsKilledWhileCopyingRecoverOnTheNextRun) {
  constexpr int64_t kAttachments = 3000;
  const auto made = std::chrono::steady_clock::now();
  makeSources(1000, kAttachments);
  std::cout << "sources made in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made).count()
            << " ms\n";
  const std::string pristine = test::readText(registryPath);

  const std::string referenceRegistry = dir.file("reference/sources.json");
  tessaly::test::writeFile(referenceRegistry, pristine);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult reference = ingest(referenceRegistry, dir.file("reference-archive"));
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "an uninterrupted run takes " << full.count() << " ms\n";
  const ArchiveState expected = stateOf(dir.file("reference-archive"));
  ASSERT_EQ(expected.hashes.size(), static_cast<size_t>(kAttachments));

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, std::max<long>(1, full.count()));
  int kills = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    StartedChild run(QXCTL_PATH, ingestArguments(registryPath, dest), withHome);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    if (!run.running()) continue;  // finished first: nothing to test this time
    run.kill(SIGKILL);
    const ChildResult killed = run.wait();
    // It may have ended on its own between the check and the signal.
    if (killed.status == 0) continue;
    EXPECT_EQ(killed.status, -1) << killed.err;
    ++kills;
  }
  const auto lastStart = std::chrono::steady_clock::now();
  const ChildResult last = ingest(registryPath, dest);
  ASSERT_EQ(last.status, 0) << last.err;
  std::cout << kills << " runs killed while running; the last run took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastStart).count()
            << " ms\n";

  const ArchiveState state = stateOf(dest);
  EXPECT_EQ(state.guids, expected.guids);
  EXPECT_EQ(state.hashes, expected.hashes);
  expectWholeArchive(dest, kAttachments);
  const auto report = VorpEngine::readStatus(dest + "/STATUS.json");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->attachmentsTotal, kAttachments);
}

// A small file system of its own for the archive, so the copies run out of
// space part-way. Needs the right to mount (root with CAP_SYS_ADMIN).
class MountedTmpfs {
 public:
  MountedTmpfs(const std::string& path, const std::string& size) : path_(path) {
    fs::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
    if (!mounted_) reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~MountedTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  bool resize(const std::string& size) {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

TEST_F(RunSafetyProcess, AFullFileSystemHoldsTheWatermarkAndTheNextRunStoresTheFiles) {
  makeSources(60, 30, 64 * 1024);
  MountedTmpfs volume(dest, "1m");
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();

  const ChildResult full = ingest(registryPath, dest);
  // Either the run names the failed copies or it fails outright (the
  // manifest could not be saved); it never reports success.
  EXPECT_EQ(full.status, 1) << full.out;
  EXPECT_EQ(full.out.find("NOT CHECKED THIS RUN"), std::string::npos) << full.out;
  if (const auto report = VorpEngine::readStatus(dest + "/STATUS.json")) {
    EXPECT_GT(report->attachmentsMissing, 0);
    EXPECT_GT(report->attachmentsNotStored.value_or(0), 0);
    EXPECT_NE(full.err.find("attachment files could not be stored"), std::string::npos) << full.err;
    bool noSpace = false;
    for (const std::string& e : report->verificationErrors) noSpace |= e.find("No space left") != std::string::npos;
    EXPECT_TRUE(noSpace) << testing::PrintToString(report->verificationErrors);
  }
  EXPECT_FALSE(SourceRegistry::load(registryPath)->sources[0].lastIngestedWatermark.has_value());

  ASSERT_TRUE(volume.resize("16m"));
  const ChildResult roomy = ingest(registryPath, dest);
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  expectWholeArchive(dest, 30);
  EXPECT_TRUE(SourceRegistry::load(registryPath)->sources[0].lastIngestedWatermark.has_value());
}

// The private copy of the Messages database cannot be written: the disk
// that holds it is full. The source is not archived, and the night fails by
// name instead of ending well with one source marked FAIL.
TEST_F(RunSafetyProcess, APrivateCopyOnAFullDiskFailsTheNight) {
  // A write of Messages cut short: its journal makes the run read a copy.
  fs::create_directories(messagesFolder);
  fixture::writeInterruptedWrite(messagesFolder + "/chat.db");
  test::writeRegistry(registryPath, {test::makeSource("live", "alice", messagesFolder, SourceFormat::liveChatDB)});
  const std::string scratch = dir.file("scratch");
  MountedTmpfs volume(scratch, "4k");
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  std::vector<std::string> environment = withHome;
  environment.push_back("TMPDIR=" + scratch);
  const ChildResult ran = tessaly::test::runChildProcess(QXCTL_PATH, ingestArguments(registryPath, dest), environment);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("[FAIL]"), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("ERROR: live was not archived because a disk is full: "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(std::strerror(ENOSPC)), std::string::npos) << ran.err;
}

// The source list on a read-only mount: the run archives, then fails by name,
// since no watermark it moved was kept.
TEST_F(RunSafetyProcess, ASourceListThatCannotBeSavedFailsTheRun) {
  makeSources(40, 0);
  const std::string settings = fs::path(registryPath).parent_path().string();
  const std::string list = test::readText(registryPath);
  MountedTmpfs volume(settings, "1m");
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  tessaly::test::writeFile(registryPath, list);
  // This computer's identity is there already: only the list's save fails.
  MachineIdentity::resolve(settings, [] { return std::string("5D2C0A1B-0000-4000-8000-00000000C0DE"); },
                           TimePoint::now());
  ASSERT_EQ(::mount("tmpfs", settings.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0) << std::strerror(errno);

  const ChildResult run = ingest(registryPath, dest);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "ERROR: the source list " + registryPath +
                         " could not be saved, so this run's watermarks were not kept (see ERRORS); the archive "
                         "keeps what was stored, and the next run reads these sources again\n");
  EXPECT_NE(run.out.find("registry save failed: "), std::string::npos) << run.out;
  EXPECT_EQ(tessaly::test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message")[0][0], "40");
  const auto report = VorpEngine::readStatus(dest + "/STATUS.json");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->registryNotSaved);
  EXPECT_EQ(test::readText(registryPath), list);
}

TEST_F(RunSafetyProcess, VerifyChecksEveryEarlierObjectAfterTheManifestWasLost) {
  makeSources(100, 40);
  ASSERT_EQ(ingest(registryPath, dest).status, 0);
  const AttachmentStore store(dest + "/alice/attachments");
  tessaly::test::writeFile(store.manifestPath(), "{\"entr");  // damaged
  const ChildResult again = ingest(registryPath, dest);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("the attachment manifest was rebuilt from the archive's records: 40 objects"),
            std::string::npos)
      << again.out;

  const ChildResult verify =
      tessaly::test::runChildProcess(QXCTL_PATH, {"verify", "--dest", dest, "--owner", "alice"}, {kTimerPath});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out.rfind("checked 40, ok 40, missing 0", 0), 0u) << verify.out;
}

}  // namespace
}  // namespace tessaly::qxctl
