/*
 * Runs the import sheet's model against backups written into a temporary folder, checking its
 * scans, its polling and its move from the guide to the list. Harness supplies the executor,
 * timers, backup root and device query, so time passes when a test calls advance. With the inline
 * executor, results are in place when scan or startPolling returns; two tests swap in a manual
 * executor to look at the state while work is still queued. A poll is judged against the list as
 * it stood when polling began, so the order of scan, setStep and startPolling matters in these
 * tests.
 */
#include "app/onboarding/PhoneImportModel.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/support/VirtualTimers.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fixture = tessaly::fixture;
using tessaly::TimePoint;
using Step = PhoneImportModel::Step;
using ScanError = PhoneImportModel::ScanError;

// Gives a small backup with five messages and no attachments. The udid also names the backup's
// folder below the root, which is why writing the same udid again stands for the same phone backed
// up once more.
fixture::BackupOptions phone(const std::string& udid, double date, bool encrypted = false) {
  fixture::BackupOptions o;
  o.udid = udid;
  o.deviceName = "Phone " + udid;
  o.lastBackupDate = TimePoint::fromSeconds(date);
  o.encrypted = encrypted;
  o.messages.messageCount = 5;
  o.messages.attachmentCount = 0;
  return o;
}

// Declare it before the model in a test: the device query handed out by services() keeps a pointer
// to this object, so the harness has to be destroyed after the model. Within it, home must come
// before root, whose initializer uses it.
struct Harness {
  tessaly::test::TempDir home;
  std::string root = home.file("Library/Application Support/MobileSync/Backup");
  std::shared_ptr<InlineExecutor> executor = std::make_shared<InlineExecutor>();
  std::shared_ptr<test::VirtualTimers> timers = std::make_shared<test::VirtualTimers>();
  std::vector<PhoneImportModel::Device> devices;
  int deviceQueries = 0;
  double lastTimeout = 0;

  PhoneImportServices services() {
    PhoneImportServices s;
    s.executor = executor;
    s.timers = timers;
    s.backupRoot = root;
    // The list is read at the time of the query, so a test can change devices between two cycles
    // and the next cycle sees the change.
    s.connectedDevices = [this](double timeout) {
      ++deviceQueries;
      lastTimeout = timeout;
      return devices;
    };
    return s;
  }
  // The folder is not made up front: a test that writes no backup then has no root at all, which
  // is the case the noBackupDirectory problem reports.
  void makeRoot() { std::filesystem::create_directories(root); }
  void write(const fixture::BackupOptions& o) {
    makeRoot();
    fixture::writeIPhoneBackup(root, o);
  }
};

// Objects released with deleteLater go away when their event is delivered, and no event loop runs
// here, so the pending deletions are delivered by hand.
void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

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

TEST(PhoneImportModelTest, ScanIsInFlightUntilItsResultIsApplied) {
  Harness h;
  auto manual = std::make_shared<ManualExecutor>();
  auto services = h.services();
  services.executor = manual;
  h.write(phone("AAAA", 1'700'000'000));
  PhoneImportModel model(services);
  model.scan({}, true);
  EXPECT_TRUE(model.isScanning());
  EXPECT_TRUE(model.backups().empty());
  // Runs the queued scan and applies its result; until this call the model stays in its scanning
  // state with an empty list.
  manual->runAll();
  EXPECT_FALSE(model.isScanning());
  ASSERT_EQ(model.backups().size(), 1u);
  EXPECT_FALSE(model.scanProblem());
}

TEST(PhoneImportModelTest, SignatureChangesWithDateAndSize) {
  PhoneImportModel::Backup b;
  b.path = "/r/A";
  // Path, date in seconds with six decimals, and message bytes, joined by bars; a backup with
  // neither date nor size gives zeros instead of empty parts.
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
  h.write(phone("OLD0", 1'600'000'000));
  PhoneImportModel model(h.services());
  // The scan comes before startPolling so that OLD0 is already listed and belongs to the baseline;
  // otherwise it would count as new in the first cycle.
  model.scan({}, true);
  model.setStep(Step::guide);
  model.startPolling({});
  EXPECT_EQ(h.deviceQueries, 1);  // the first cycle runs at once
  EXPECT_EQ(h.lastTimeout, 6);
  EXPECT_EQ(model.step(), Step::guide);  // the known backup is not new

  // An encrypted backup appears: the list follows, the step does not.
  h.write(phone("ENC1", 1'700'000'000, true));
  // advance returns how many timers fired: none at 9.9 seconds, one when the total reaches 10,
  // which pins the interval between cycles.
  EXPECT_EQ(h.timers->advance(9.9), 0);
  EXPECT_EQ(h.timers->advance(0.1), 1);
  EXPECT_EQ(model.backups().size(), 2u);
  EXPECT_EQ(model.step(), Step::guide);

  // The old phone is backed up again into the same folder: new signature.
  std::filesystem::remove_all(h.root + "/OLD0");
  // The path stays the same while the date goes from 1600000000 to 1700000500, so the signature is
  // not in the baseline and the backup counts as new.
  h.write(phone("OLD0", 1'700'000'500));
  h.devices = {{"Alex's iPhone", std::nullopt, std::nullopt}};
  h.timers->advance(10);
  EXPECT_EQ(model.connectedDevice().value(), "Alex's iPhone");
  EXPECT_EQ(model.step(), Step::found);
}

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
  h.write(phone("NEW1", 1'700'000'000));
  h.timers->advance(10);
  EXPECT_FALSE(model.connectedDevice());
  EXPECT_EQ(model.step(), Step::found);
  // A poll does not clear the opening scan's problem.
  EXPECT_TRUE(model.scanProblem());
}

TEST(PhoneImportModelTest, NewBackupWhileOnTheListDoesNotChangeTheStep) {
  Harness h;
  PhoneImportModel model(h.services());
  model.scan({}, true);
  // The step is still found here, as the opening scan left it; a new backup extends the list
  // without touching the step.
  model.startPolling({});
  h.write(phone("NEW1", 1'700'000'000));
  h.timers->advance(10);
  EXPECT_EQ(model.backups().size(), 1u);
  EXPECT_EQ(model.step(), Step::found);
}

TEST(PhoneImportModelTest, StartingAgainTakesAFreshBaseline) {
  Harness h;
  PhoneImportModel model(h.services());
  model.scan({}, true);
  model.startPolling({});
  h.write(phone("NEW1", 1'700'000'000));
  h.timers->advance(10);  // listed while on the list face
  model.setStep(Step::guide);
  // NEW1 is listed by now, so this second start takes it into the baseline, and the three cycles
  // in the next 30 seconds find nothing new.
  model.startPolling({});  // the guide shown again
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
    flushDeletes();
    EXPECT_FALSE(model.isPolling());
    EXPECT_EQ(h.timers->pending(), 0u);
    EXPECT_EQ(h.timers->advance(60), 0);
    EXPECT_EQ(h.deviceQueries, 1);
  }
  {
    auto model = std::make_unique<PhoneImportModel>(h.services());
    model->startPolling({});
    EXPECT_EQ(h.timers->pending(), 1u);
    // Destroying the model must cancel its waiting timer, or the callback would fire into a freed
    // object. The query count of 2 below is one immediate cycle from each of the two models.
    model.reset();  // the sheet's model released while its guide polls
    EXPECT_EQ(h.timers->pending(), 0u);
    EXPECT_EQ(h.timers->advance(60), 0);
    EXPECT_EQ(h.deviceQueries, 2);
  }
}

TEST(PhoneImportModelTest, StopBeforeTheCycleLandsDropsItsResult) {
  Harness h;
  auto manual = std::make_shared<ManualExecutor>();
  auto services = h.services();
  services.executor = manual;
  h.devices = {{"iPhone", std::nullopt, std::nullopt}};
  PhoneImportModel model(services);
  model.startPolling({});
  // The first cycle is still queued at this point. Running it afterwards must neither show the
  // connected phone nor set a timer for a next cycle.
  model.stopPolling();
  manual->runAll();
  EXPECT_FALSE(model.connectedDevice());
  EXPECT_EQ(h.timers->pending(), 0u);
}

}  // namespace
}  // namespace penwold
