/*
 * Drives PhoneImportModel through its three activities: scanning the backup folder, polling for a
 * new backup while the guide is shown, and importing a chosen backup. The backups are written to
 * temporary folders, the connected devices are supplied by a lambda and the clock is advanced by
 * hand, so no test waits for real time or needs a phone. The scan and poll tests use the model
 * alone, through Harness. The import tests add an AppModel through ImportHome, because an import
 * registers a source and starts a run there; they call settle before reading the outcome.
 */
#include "app/model/PhoneImportModel.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/model/AppModel.h"
#include "app/support/OnboardingFixture.h"
#include "app/support/VirtualTimers.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fixture = tessaly::fixture;
using tessaly::TimePoint;
using Step = PhoneImportModel::Step;
using ScanError = PhoneImportModel::ScanError;

// Describes a backup with 5 messages and no attachments; the import tests expect exactly that 5 in
// their figures. The fixture also names the backup's folder after the udid, which the tests use to
// find, delete or rename it.
fixture::BackupOptions phoneBackup(const std::string& udid, double date, bool encrypted = false) {
  fixture::BackupOptions o;
  o.udid = udid;
  o.deviceName = "Phone " + udid;
  o.lastBackupDate = TimePoint::fromSeconds(date);
  o.encrypted = encrypted;
  o.messages.messageCount = 5;
  o.messages.attachmentCount = 0;
  return o;
}

// Stands in for the surroundings of a model. The services hold a lambda that points back at this
// object, so it must outlive the model and stay where it is; the tests declare it first for that
// reason. The backup folder does not exist until write or makeRoot is called, which lets a test
// begin without one.
struct Harness {
  tessaly::test::TempDir home;
  // Built from home, so it has to stay declared after it.
  std::string root = home.file("Library/Application Support/MobileSync/Backup");
  std::shared_ptr<InlineExecutor> executor = std::make_shared<InlineExecutor>();
  std::shared_ptr<test::VirtualTimers> timers = std::make_shared<test::VirtualTimers>();
  std::vector<PhoneImportModel::Device> devices;
  // Goes up by one for each poll cycle that asks for devices, which lets a test count cycles.
  int deviceQueries = 0;
  double lastTimeout = 0;

  PhoneImportServices services() {
    PhoneImportServices s;
    s.executor = executor;
    s.timers = timers;
    s.backupRoot = root;
    s.connectedDevices = [this](double timeout) {
      ++deviceQueries;
      lastTimeout = timeout;
      return devices;
    };
    return s;
  }
  void makeRoot() { std::filesystem::create_directories(root); }
  void write(const fixture::BackupOptions& o) {
    makeRoot();
    fixture::writeIPhoneBackup(root, o);
  }
};

// Objects released with deleteLater go only when a DeferredDelete event is delivered. These tests
// run no event loop at that point, so the event is sent by hand.
void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With the inline executor the work is done and applied before scan returns, so both changes of
// the scanning flag are already counted on the next line. A missing folder is a reported problem
// that carries the path, and it leaves the step on found.
TEST(PhoneImportModelTest, ScanWithoutBackupFolderReportsItAndAnEmptyList) {
  Harness h;
  PhoneImportModel model(h.services());
  QSignalSpy scanning(&model, &PhoneImportModel::isScanningChanged);
  model.scan({}, true);
  EXPECT_TRUE(model.backups().empty());
  ASSERT_TRUE(model.scanProblem());
  EXPECT_EQ(model.scanProblem()->kind(), ScanError::Kind::noBackupDirectory);
  EXPECT_EQ(model.scanProblem()->path(), h.root);
  EXPECT_FALSE(model.isScanning());
  EXPECT_EQ(scanning.count(), 2);  // on, then off
  EXPECT_EQ(model.step(), Step::found);
}

// The manual executor holds the work until runAll, which opens a window between start and result.
// In that window the flag must be on and the list still empty.
TEST(PhoneImportModelTest, ScanIsInFlightUntilItsResultIsApplied) {
  Harness h;
  auto manual = std::make_shared<ManualExecutor>();
  auto services = h.services();
  services.executor = manual;
  h.write(phoneBackup("AAAA", 1'700'000'000));
  PhoneImportModel model(services);
  model.scan({}, true);
  EXPECT_TRUE(model.isScanning());
  EXPECT_TRUE(model.backups().empty());
  manual->runAll();
  EXPECT_FALSE(model.isScanning());
  ASSERT_EQ(model.backups().size(), 1u);
  EXPECT_FALSE(model.scanProblem());
}

// The signature is path, date in seconds with six decimals, and Messages size, separated by "|". A
// backup with neither date nor size gives zeros. Polling recognises a backup by it, so the same
// folder with a later date counts as a new one. The half second is exact in binary, which keeps
// the expected text stable.
TEST(PhoneImportModelTest, SignatureChangesWithDateAndSize) {
  PhoneImportModel::Backup b;
  b.path = "/r/A";
  EXPECT_EQ(PhoneImportModel::signature(b), "/r/A|0.000000|0");
  b.lastBackupDate = TimePoint::fromSeconds(1'700'000'000.5);
  b.messagesBytes = 4096;
  EXPECT_EQ(PhoneImportModel::signature(b), "/r/A|1700000000.500000|4096");
  auto later = b;
  later.lastBackupDate = TimePoint::fromSeconds(1'700'000'100);
  EXPECT_NE(PhoneImportModel::signature(later), PhoneImportModel::signature(b));
}

// A poll moves the sheet from the guide to the list only for a usable backup
// that was not there when polling started.
TEST(PhoneImportModelTest, PollMovesFromGuideToFoundOnlyForANewUsableBackup) {
  Harness h;
  h.write(phoneBackup("OLD0", 1'600'000'000));
  PhoneImportModel model(h.services());
  model.scan({}, true);
  model.setStep(Step::guide);
  model.startPolling({});
  EXPECT_EQ(h.deviceQueries, 1);  // the first cycle runs at once
  // The timeout, in seconds, that each cycle hands to the device query.
  EXPECT_EQ(h.lastTimeout, 6);
  EXPECT_EQ(model.step(), Step::guide);  // the known backup is not new

  // An encrypted backup appears: the list follows, the step does not.
  h.write(phoneBackup("ENC1", 1'700'000'000, true));
  // Cycles are ten seconds apart: nothing fires at 9.9, and the remaining 0.1 fires exactly one.
  EXPECT_EQ(h.timers->advance(9.9), 0);
  EXPECT_EQ(h.timers->advance(0.1), 1);
  EXPECT_EQ(model.backups().size(), 2u);
  EXPECT_EQ(model.step(), Step::guide);

  // The old phone is backed up again into the same folder: new signature.
  std::filesystem::remove_all(h.root + "/OLD0");
  // Same path, but the date moves from 1'600'000'000 to 1'700'000'500, so the signature is no
  // longer the one noted when polling started.
  h.write(phoneBackup("OLD0", 1'700'000'500));
  h.devices = {{"Alex's iPhone", std::nullopt, std::nullopt}};
  h.timers->advance(10);
  EXPECT_EQ(model.connectedDevice().value(), "Alex's iPhone");
  EXPECT_EQ(model.step(), Step::found);
}

// A connected phone is reported even when there is no backup folder, and a cycle that finds
// nothing leaves the list and the scan's problem alone.
TEST(PhoneImportModelTest, PollWithAPhoneAndNoBackupsKeepsTheListAndProblem) {
  Harness h;
  PhoneImportModel model(h.services());
  model.scan({}, true);  // no folder
  h.devices = {{"iPad", std::string("0x12ab"), std::nullopt}};
  model.setStep(Step::guide);
  model.startPolling({});
  EXPECT_EQ(model.connectedDevice().value(), "iPad");
  EXPECT_TRUE(model.backups().empty());
  EXPECT_EQ(model.scanProblem()->kind(), ScanError::Kind::noBackupDirectory);
  // Polling started with nothing listed: the first usable backup is new.
  h.devices.clear();
  h.write(phoneBackup("NEW1", 1'700'000'000));
  h.timers->advance(10);
  // The device is renewed with each cycle, so an unplugged phone disappears. The step still moves
  // on, since it depends on the new backup and not on a connected phone.
  EXPECT_FALSE(model.connectedDevice());
  EXPECT_EQ(model.step(), Step::found);
  // A poll does not clear the opening scan's problem.
  EXPECT_TRUE(model.scanProblem());
}

// Only the guide gives way to the list. Here the step is already found, so the cycle adds the
// backup and must leave the step as it is.
TEST(PhoneImportModelTest, NewBackupWhileOnTheListDoesNotChangeTheStep) {
  Harness h;
  PhoneImportModel model(h.services());
  model.scan({}, true);
  model.startPolling({});
  h.write(phoneBackup("NEW1", 1'700'000'000));
  h.timers->advance(10);
  EXPECT_EQ(model.backups().size(), 1u);
  EXPECT_EQ(model.step(), Step::found);
}

// The second startPolling notes NEW1 as already known. With the first, empty baseline still in
// use, the guide would jump to the list at once, although nothing had changed since it was shown
// again.
TEST(PhoneImportModelTest, StartingAgainTakesAFreshBaseline) {
  Harness h;
  PhoneImportModel model(h.services());
  model.scan({}, true);
  model.startPolling({});
  h.write(phoneBackup("NEW1", 1'700'000'000));
  h.timers->advance(10);  // listed while on the list face
  model.setStep(Step::guide);
  model.startPolling({});  // the guide shown again
  // Three full periods, so a late cycle would be caught too.
  h.timers->advance(30);
  EXPECT_EQ(model.step(), Step::guide);
}

TEST(PhoneImportModelTest, StoppingOrReleasingEndsThePoll) {
  Harness h;
  {
    PhoneImportModel model(h.services());
    model.startPolling({});
    EXPECT_TRUE(model.isPolling());
    model.stopPolling();
    // Lets objects waiting for deletion go before the timers are counted.
    flushDeletes();
    EXPECT_FALSE(model.isPolling());
    EXPECT_EQ(h.timers->pending(), 0u);
    EXPECT_EQ(h.timers->advance(60), 0);
    // Just the cycle that ran at the start; sixty more seconds added none.
    EXPECT_EQ(h.deviceQueries, 1);
  }
  {
    auto model = std::make_unique<PhoneImportModel>(h.services());
    model->startPolling({});
    EXPECT_EQ(h.timers->pending(), 1u);
    model.reset();  // the sheet's model released while its guide polls
    EXPECT_EQ(h.timers->pending(), 0u);
    EXPECT_EQ(h.timers->advance(60), 0);
    // The harness is shared by both blocks, so this is one query from each model.
    EXPECT_EQ(h.deviceQueries, 2);
  }
}

// The first cycle is queued and polling stops before it runs. When it finishes later, its device
// must not be published and it must not arm the next timer; otherwise a stopped poll would come
// back to life.
TEST(PhoneImportModelTest, StopBeforeTheCycleLandsDropsItsResult) {
  Harness h;
  auto manual = std::make_shared<ManualExecutor>();
  auto services = h.services();
  services.executor = manual;
  h.devices = {{"iPhone", std::nullopt, std::nullopt}};
  PhoneImportModel model(services);
  model.startPolling({});
  model.stopPolling();
  manual->runAll();
  EXPECT_FALSE(model.connectedDevice());
  EXPECT_EQ(h.timers->pending(), 0u);
}

// ---- import through the application model

struct ImportHome {
  test::OnboardingHome home;
  std::string root = home.app.home + "/Library/Application Support/MobileSync/Backup";
  std::unique_ptr<AppModel> model;

  // Reads the executor when called, so a test that replaces it must do so before asking for the
  // services.
  PhoneImportServices services() {
    PhoneImportServices s;
    s.executor = home.app.executor;
    s.timers = home.timers;
    s.backupRoot = root;
    s.connectedDevices = [](double) { return std::vector<PhoneImportModel::Device>{}; };
    return s;
  }
  // Writes the backup and returns it as the scanner reports it, so the import receives what the
  // list would have given. If two folders carry the same udid, the first one scanned is returned.
  PhoneImportModel::Backup listed(const fixture::BackupOptions& o) {
    std::filesystem::create_directories(root);
    fixture::writeIPhoneBackup(root, o);
    for (const auto& b : tessaly::DeviceBackupScanner::scan(root, {}))
      if (b.udid == o.udid) return b;
    throw std::runtime_error("backup not listed");
  }
};

// Importing from the guide stops the poll and moves the step to importing. The source gets the id
// "ios-" plus the udid and belongs to the application's current owner, and since nothing else is
// archived all 5 messages are unique to it.
TEST(PhoneImportModelTest, ImportRegistersArchivesAndCountsTheSource) {
  ImportHome h;
  h.model = h.home.makeModel();
  PhoneImportModel phone(h.services());
  const auto backup = h.listed(phoneBackup("IMP1", 1'700'000'000));
  phone.setStep(Step::guide);
  phone.startPolling({});
  QSignalSpy registry(h.model.get(), &AppModel::registryChanged);
  phone.importBackup(backup, h.model->state(), h.model->sources());
  test::settle();
  EXPECT_EQ(phone.step(), Step::importing);
  EXPECT_FALSE(phone.isPolling());
  EXPECT_FALSE(phone.isImporting());
  EXPECT_FALSE(phone.importError());
  ASSERT_TRUE(phone.importResult());
  EXPECT_EQ(phone.importResult()->sourceID, "ios-IMP1");
  EXPECT_EQ(phone.importResult()->label, tessaly::DeviceBackupScanner::label(backup));
  EXPECT_EQ(phone.importResult()->messagesFromThisSource, 5);
  EXPECT_EQ(phone.importResult()->uniqueToThisSource, 5);
  EXPECT_FALSE(phone.importResult()->countProblem);
  // At least one, since the number of notifications is not part of the rule.
  EXPECT_GE(registry.count(), 1);
  ASSERT_EQ(h.model->registry()->sources.size(), 1u);
  EXPECT_EQ(h.model->registry()->sources[0].owner, h.model->currentOwner().owner);
  // Saved: a new application model reads it back.
  EXPECT_EQ(h.home.makeModel()->registry()->sources.size(), 1u);

  // Importing the same phone again replaces its entry.
  PhoneImportModel again(h.services());
  // A new phone model with the same backup finds ios-IMP1 already registered. The list stays at
  // one entry, and the 5 messages still count as unique because the earlier import was the same
  // source.
  again.importBackup(backup, h.model->state(), h.model->sources());
  test::settle();
  EXPECT_EQ(h.model->registry()->sources.size(), 1u);
  EXPECT_EQ(again.importResult()->uniqueToThisSource, 5);
}

// An older snapshot of a phone ("<udid>-YYYYMMDD-HHMMSS") has the current
// backup's udid. Imported after the current one, it is registered under an
// id of its own; the current backup stays registered at its folder.
TEST(PhoneImportModelTest, AnOlderSnapshotOfAnImportedPhoneGetsAnIdOfItsOwn) {
  ImportHome h;
  h.model = h.home.makeModel();
  // The fixture can only write to a folder named after the udid. The older backup is therefore
  // written as IMP1 and renamed, which frees that name for the current one. Its date is the moment
  // in the folder's name, in UTC.
  const std::string older = h.root + "/IMP1-20231101-101010";
  std::filesystem::create_directories(h.root);
  fixture::writeIPhoneBackup(h.root, phoneBackup("IMP1", 1'698'833'410));
  std::filesystem::rename(h.root + "/IMP1", older);
  const auto current = h.listed(phoneBackup("IMP1", 1'700'000'000));
  std::optional<PhoneImportModel::Backup> snapshot;
  // Matched by path, because both folders report the udid IMP1.
  for (const auto& b : tessaly::DeviceBackupScanner::scan(h.root, {}))
    if (b.path == older) snapshot = b;
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->udid, "IMP1");

  PhoneImportModel first(h.services());
  first.importBackup(current, h.model->state(), h.model->sources());
  test::settle();
  ASSERT_TRUE(first.importResult());
  PhoneImportModel second(h.services());
  second.importBackup(*snapshot, h.model->state(), h.model->sources());
  test::settle();
  EXPECT_FALSE(second.importError());
  ASSERT_TRUE(second.importResult());
  EXPECT_EQ(second.importResult()->sourceID, "ios-IMP1-20231101-101010");
  // Checks the list in memory and the one a new application model loads from disk, so an entry
  // that was only replaced on screen or only on disk would show.
  for (const auto& registry : {h.model->registry(), h.home.makeModel()->registry()}) {
    ASSERT_EQ(registry->sources.size(), 2u);
    EXPECT_EQ(registry->source("ios-IMP1")->path, current.path);
    EXPECT_EQ(registry->source("ios-IMP1-20231101-101010")->path, older);
  }
}

// A copied or renamed backup folder: its name, with a comma, becomes the
// udid. The import registers it under an id without the comma and archives
// it, instead of ending the program.
TEST(PhoneImportModelTest, ABackupFolderWithACommaInItsNameIsImported) {
  ImportHome h;
  h.model = h.home.makeModel();
  PhoneImportModel phone(h.services());
  const auto backup = h.listed(phoneBackup("IMP1, copy", 1'700'000'000));
  phone.importBackup(backup, h.model->state(), h.model->sources());
  test::settle();
  EXPECT_FALSE(phone.importError());
  ASSERT_TRUE(phone.importResult());
  // Only the comma changes, to "-"; the blank after it stays.
  EXPECT_EQ(phone.importResult()->sourceID, "ios-IMP1- copy");
  EXPECT_EQ(phone.importResult()->messagesFromThisSource, 5);
  EXPECT_TRUE(h.model->registry()->source("ios-IMP1- copy"));
}

TEST(PhoneImportModelTest, ImportWhileARunGoesKeepsTheSourceAndSaysAlreadyRunning) {
  ImportHome h;
  auto manual = std::make_shared<ManualExecutor>();
  // Replaced before the model is made and before services() is called, so that startup, the scan
  // and the import all wait in one queue.
  h.home.app.executor = manual;
  h.home.app.makeLiveMessages(3);
  h.home.app.registerLiveSource("local-messages", "tester");
  h.model = h.home.makeModel();
  // Empties the queue of startup work, so the scan below is the run the import meets.
  manual->runAll();
  test::settle();
  const auto backup = h.listed(phoneBackup("BUSY", 1'700'000'000));
  // Queued but not carried out, so a run is in progress for the rest of the test.
  h.model->sources().scanAll();
  ASSERT_TRUE(h.model->sources().isRunning());
  PhoneImportModel phone(h.services());
  phone.importBackup(backup, h.model->state(), h.model->sources());
  // The source is registered before the run is asked for. The refusal is therefore reported as the
  // import's error while the source stays in the list, ready for a later scan.
  EXPECT_EQ(phone.importError().value_or(""), "A scan is already running. Wait for it to finish.");
  EXPECT_FALSE(phone.isImporting());
  EXPECT_FALSE(phone.importResult());
  EXPECT_EQ(phone.step(), Step::importing);
  EXPECT_TRUE(h.model->registry()->source("ios-BUSY"));
  // Lets the waiting run finish while its models still exist.
  manual->runAll();
}

TEST(PhoneImportModelTest, AFailedSaveIsReportedAndTheImportGoesOn) {
  ImportHome h;
  h.home.app.writeSetting("sources.json", "");  // unreadable: every save refused
  h.model = h.home.makeModel();
  const auto backup = h.listed(phoneBackup("SAVE", 1'700'000'000));
  PhoneImportModel phone(h.services());
  std::vector<std::string> errors;
  // Collects each error as it is announced, since a later change could replace or clear lastError
  // before the end of the test.
  QObject::connect(h.model.get(), &AppModel::lastErrorChanged, [&] {
    if (h.model->lastError()) errors.push_back(*h.model->lastError());
  });
  phone.importBackup(backup, h.model->state(), h.model->sources());
  test::settle();
  ASSERT_FALSE(errors.empty());
  // rfind with position 0 matches only at the start; the cause after the colon is left open and
  // printed on failure.
  EXPECT_EQ(errors.front().rfind("Could not save your source list (add ios-SAVE): ", 0), 0u) << errors.front();
  ASSERT_TRUE(phone.importResult());
  EXPECT_EQ(phone.importResult()->messagesFromThisSource, 5);
}

// Without figures the outcome says why, instead of "still calculating".
TEST(PhoneImportModelTest, AnImportWithoutFiguresCarriesTheReason) {
  // The import accepts a backup that is not usable. It ends with 0 messages, no unique figure and
  // a reason in countProblem.
  ImportHome h;
  h.model = h.home.makeModel();
  auto options = phoneBackup("NONE", 1'700'000'000);
  options.smsDomain.reset();  // the index names no Messages database
  const auto backup = h.listed(options);
  ASSERT_FALSE(backup.isUsable());
  PhoneImportModel phone(h.services());
  phone.importBackup(backup, h.model->state(), h.model->sources());
  test::settle();
  ASSERT_TRUE(phone.importResult());
  EXPECT_EQ(phone.importResult()->messagesFromThisSource, 0);
  EXPECT_FALSE(phone.importResult()->uniqueToThisSource);
  const std::string store = h.model->storePath(h.model->currentOwner().owner).value();
  const std::string reason = phone.importResult()->countProblem.value_or("<none>");
  EXPECT_TRUE(reason == "the archive file " + store + " does not exist" ||
              reason == "the archive holds no messages from ios-NONE")
      << reason;
}

}  // namespace
}  // namespace penwold
