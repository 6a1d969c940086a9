#include "app/model/OnboardingModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/model/FirstScanWait.h"
#include "app/support/OnboardingFixture.h"
#include "common/Path.h"
#include "settings/SourceRegistry.h"

namespace penwold {
namespace {

// Counts are grouped through ICU, whose locale follows LANG.
const bool localePinned = [] { return setenv("LANG", "en_US.UTF-8", 1) == 0; }();

namespace fs = std::filesystem;
namespace OB = tessaly::Onboarding;
using Step = OB::Step;
using ScanOutcome = OB::ScanOutcome;
using tessaly::FullDiskAccessProbe::Verdict;
using test::OnboardingHome;

std::string text(const std::optional<std::string>& value) { return value.value_or("<none>"); }

struct PresentCase {
  const char* name;
  bool hasSource;
  bool completed;
  bool skipped;
  bool finished;
  bool opened;
  bool presents;
};

class ShouldPresentTable : public ::testing::TestWithParam<PresentCase> {};

TEST_P(ShouldPresentTable, FollowsFinishedOpenedSourcesAndTheStoredFlags) {
  const auto& c = GetParam();
  OnboardingHome h;
  if (c.hasSource) h.app.registerLiveSource("local-messages", "tester");
  if (c.completed) h.app.defaults->setValue("onboardingCompleted", true);
  if (c.skipped) h.app.defaults->setValue("onboardingSkipped", true);
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->setIsFinished(c.finished);
  onboarding->setExplicitlyOpened(c.opened);
  EXPECT_EQ(onboarding->shouldPresent(), c.presents);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldPresentTable,
    ::testing::Values(PresentCase{"freshInstall", false, false, false, false, false, true},
                      PresentCase{"aSourceRegisteredElsewhere", true, false, false, false, false, false},
                      PresentCase{"completedBefore", false, true, false, false, false, false},
                      PresentCase{"putOffBefore", false, false, true, false, false, false},
                      PresentCase{"openedFromTheMenu", true, true, true, false, true, true},
                      PresentCase{"finishedThisRun", false, false, false, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A join finished in the wizard is this computer's setup: quit before the
// wizard is finished, the next launch does not start it again (joining a
// second time would add the destination twice); the menu still opens it.
TEST(OnboardingModelTest, AFinishedJoinKeepsTheWizardFromComingBackOnTheNextLaunch) {
  OnboardingHome h;
  {
    auto model = h.makeModel();
    auto onboarding = h.makeOnboarding(*model);
    ASSERT_TRUE(onboarding->shouldPresent());
    onboarding->setArchiveChoice(OB::ArchiveChoice::joinExisting);
    onboarding->setJoinCompleted(true);
  }
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  EXPECT_FALSE(onboarding->shouldPresent());
  onboarding->reopen();
  EXPECT_TRUE(onboarding->shouldPresent());
  EXPECT_FALSE(onboarding->joinCompleted());
}

TEST(OnboardingModelTest, PutOffThenReopenFromTheMenuThenFinish) {
  OnboardingHome h;
  h.app.registerLiveSource("local-messages", "tester");
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->setStep(Step::archiveChoice);
  onboarding->setArchiveChoice(OB::ArchiveChoice::startFresh);
  onboarding->setLastError("old problem");
  onboarding->putOff();
  EXPECT_TRUE(h.app.defaults->value("onboardingSkipped").toBool());
  EXPECT_FALSE(onboarding->shouldPresent());

  onboarding->reopen();
  EXPECT_TRUE(onboarding->shouldPresent());
  EXPECT_EQ(onboarding->step(), Step::welcome);
  EXPECT_FALSE(onboarding->archiveChoice());
  EXPECT_FALSE(onboarding->lastError());
  EXPECT_EQ(onboarding->scan(), ScanOutcome::notRun());
  EXPECT_EQ(h.preferences->reads, 2);  // the refresh and the welcome step's entry

  // Straight to the last step with a run that archived nothing: "Finish
  // anyway" finishes and stores the completed flag too.
  onboarding->setStep(Step::firstScan);
  model->setLastError(std::nullopt);
  onboarding->startFirstScan();  // the registered database is missing: run fails
  onboarding->advance();
  EXPECT_TRUE(onboarding->isFinished());
  EXPECT_TRUE(h.app.defaults->value("onboardingCompleted").toBool());
  EXPECT_FALSE(onboarding->explicitlyOpened());
}

TEST(OnboardingModelTest, AdvanceStopsOnlyAtABlockedGateAndEntersTheNextStep) {
  OnboardingHome h;
  h.app.makeLiveMessages(12);
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->advance();
  EXPECT_EQ(onboarding->step(), Step::fullDiskAccess);
  EXPECT_EQ(*h.app.probeRuns, 1);  // the step's entry probed
  EXPECT_EQ(model->health().fdaVerdict().kind, Verdict::Kind::notChecked);
  onboarding->advance();  // notChecked blocks
  EXPECT_EQ(onboarding->step(), Step::fullDiskAccess);

  h.engineBlocked();
  model->health().probeFullDiskAccess();
  EXPECT_EQ(model->health().fdaVerdict().kind, Verdict::Kind::scheduledBlocked);
  onboarding->advance();  // a warning lets the user on
  EXPECT_EQ(onboarding->step(), Step::archiveChoice);
  onboarding->advance();
  EXPECT_EQ(onboarding->step(), Step::archiveChoice);
  onboarding->setArchiveChoice(OB::ArchiveChoice::joinExisting);
  onboarding->advance();
  EXPECT_EQ(onboarding->step(), Step::archiveChoice);
  onboarding->setJoinCompleted(true);
  onboarding->advance();
  EXPECT_EQ(onboarding->step(), Step::firstScan);
  onboarding->advance();  // not run: blocked
  EXPECT_EQ(onboarding->step(), Step::firstScan);
  EXPECT_FALSE(onboarding->isFinished());
}

TEST(OnboardingModelTest, LiveFactsReadTheSettingTheCountAndTheAttachments) {
  OnboardingHome h;
  h.app.makeLiveMessages(1234, 3);
  h.preferences->setting = tessaly::RetentionPolicy::Setting::keepDays(30);
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  EXPECT_EQ(onboarding->retention().kind, tessaly::RetentionPolicy::Setting::Kind::unknown);
  EXPECT_EQ(onboarding->retention().reason, "not read yet");
  onboarding->refreshLiveFacts();
  EXPECT_EQ(onboarding->retention(), tessaly::RetentionPolicy::Setting::keepDays(30));
  EXPECT_TRUE(onboarding->isDeleting());
  EXPECT_EQ(onboarding->liveMessages(), 1234);
  EXPECT_EQ(onboarding->liveMessagesText(), "1,234 messages in the Messages folder on this computer right now");
  EXPECT_GT(onboarding->liveAttachmentBytes(), 0);
}

TEST(OnboardingModelTest, FirstScanCompletesWithTheArchivedCount) {
  OnboardingHome h;
  h.app.makeLiveMessages(25);
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  QSignalSpy scans(onboarding.get(), &OnboardingModel::scanChanged);
  onboarding->startFirstScan();
  EXPECT_TRUE(model->sources().thisMacSource());
  EXPECT_EQ(onboarding->scan(), ScanOutcome::completed(25));
  EXPECT_EQ(scans.count(), 2);  // running, then completed
  EXPECT_FALSE(onboarding->isWaitingForScan());
  // Again with the source registered: scanAll, and the whole archive counts.
  onboarding->startFirstScan();
  EXPECT_EQ(onboarding->scan(), ScanOutcome::completed(25));
}

// The whole walk: the first archive registers this computer's Messages
// folder, so the rule that opens the wizard turns false, yet setup is not
// over; the last step keeps the run's outcome and takes the schedule, and
// Done records completion, not a skip.
TEST(OnboardingModelTest, TheWalkThroughTheLastStepEndsInCompletion) {
  OnboardingHome h;
  h.app.makeLiveMessages(40);
  h.engineReads(40);
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  QSignalSpy finished(onboarding.get(), &OnboardingModel::isFinishedChanged);
  ASSERT_TRUE(onboarding->shouldPresent());
  onboarding->advance();
  onboarding->advance();
  onboarding->setArchiveChoice(OB::ArchiveChoice::startFresh);
  onboarding->advance();
  ASSERT_EQ(onboarding->step(), Step::firstScan);

  onboarding->startFirstScan();
  EXPECT_EQ(onboarding->scan(), ScanOutcome::completed(40));
  EXPECT_EQ(model->registry()->sources.size(), 1u);
  EXPECT_FALSE(onboarding->shouldPresent());
  EXPECT_FALSE(onboarding->isFinished());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(onboarding->step(), Step::firstScan);
  EXPECT_EQ(OB::gate(onboarding->state()), OB::StepGate::satisfied());

  onboarding->installSchedule();
  test::settle();
  EXPECT_TRUE(onboarding->scheduleInstalled());
  EXPECT_EQ(h.app.schedule->installs().size(), 1u);

  onboarding->advance();
  EXPECT_TRUE(onboarding->isFinished());
  EXPECT_TRUE(h.app.defaults->value("onboardingCompleted").toBool());
  EXPECT_FALSE(h.app.defaults->value("onboardingSkipped").toBool());
  EXPECT_TRUE(onboarding->scheduleInstalled());  // going past the step leaves the schedule as chosen
}

// This computer's Messages folder registered by hand under another id: the
// first archive archives it as it is, instead of failing on a second
// registration that could only be refused.
TEST(OnboardingModelTest, FirstScanArchivesAFolderRegisteredUnderAnotherId) {
  OnboardingHome h;
  h.app.makeLiveMessages(9);
  auto model = h.makeModel();
  tessaly::Source byHand;
  byHand.id = "my-mac";
  byHand.owner = model->currentOwner().owner;
  byHand.path = h.app.messages;
  byHand.format = tessaly::SourceFormat::macosMessagesFolder;
  fs::create_directories(h.app.settings);
  tessaly::SourceRegistry(h.app.setting("sources.json"), {byHand}).save();
  model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->startFirstScan();
  EXPECT_EQ(onboarding->scan(), ScanOutcome::completed(9)) << text(model->lastError());
  ASSERT_EQ(model->registry()->sources.size(), 1u);
  EXPECT_EQ(model->registry()->sources[0].id, "my-mac");
}

TEST(OnboardingModelTest, FirstScanFailsAtOnceWithoutAMessagesDatabase) {
  OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->startFirstScan();
  EXPECT_EQ(onboarding->scan(),
            ScanOutcome::failed("No Messages database found at " + h.app.home +
                                "/Library/Messages. If you have never used Messages on this computer, there is nothing "
                                "to connect."));
  EXPECT_FALSE(onboarding->isWaitingForScan());
  EXPECT_EQ(h.timers->pending(), 0u);
}

TEST(OnboardingModelTest, FirstScanWithoutAccessRegistersAndFailsWithTheBlockedText) {
  OnboardingHome h;
  // A folder where the database should be cannot be opened, as a file
  // withheld by permissions cannot (the tests run as root).
  fs::create_directories(h.app.messages + "/chat.db");
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->startFirstScan();
  EXPECT_TRUE(model->sources().thisMacSource());
  EXPECT_EQ(onboarding->scan(),
            ScanOutcome::failed(
                "Connected, but your user account cannot read your messages. Let it read ~/Library/Messages and "
                "chat.db inside it, then press Scan All."));
}

TEST(OnboardingModelTest, FirstScanGivesUpAfter12000PollsWhileTheRunGoesOn) {
  OnboardingHome h;
  auto manual = std::make_shared<ManualExecutor>();
  h.app.executor = manual;
  h.app.makeLiveMessages(5);
  auto model = h.makeModel();
  manual->runAll();
  test::settle();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->startFirstScan();
  // Connecting looks for the folder under another id first, off the window
  // thread.
  EXPECT_FALSE(model->sources().isRunning());
  ASSERT_TRUE(manual->runOne(Executor::Lane::read));
  ASSERT_TRUE(model->sources().isRunning());  // the run's job waits in the executor
  EXPECT_EQ(onboarding->scan(), ScanOutcome::running());
  onboarding->startFirstScan();  // ignored while running: one wait only
  EXPECT_EQ(h.timers->pending(), 1u);
  int polls = 0;
  while (onboarding->scan().kind == ScanOutcome::Kind::running && h.timers->fireNext()) ++polls;
  EXPECT_EQ(polls, FirstScanWait::pollLimit);
  EXPECT_EQ(onboarding->scan(), ScanOutcome::failed(OnboardingModel::stillRunningText));
  EXPECT_TRUE(model->sources().isRunning());  // the run itself goes on
  manual->runAll();
}

// The run's own outcome decides: another screen's problem in lastError
// during a successful run does not turn the first archive into a failure.
TEST(OnboardingModelTest, FirstScanJudgesItsOwnRunNotLastError) {
  OnboardingHome h;
  auto manual = std::make_shared<ManualExecutor>();
  h.app.executor = manual;
  h.app.makeLiveMessages(7);
  auto model = h.makeModel();
  manual->runAll();
  test::settle();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->startFirstScan();
  h.timers->advance(0.9);
  model->setLastError("Could not save your filters: disk full");
  manual->runAll();  // the run finishes and publishes its report
  h.timers->advance(0.3);
  manual->runAll();  // the archive count
  EXPECT_EQ(onboarding->scan(), ScanOutcome::completed(7));
}

TEST(OnboardingModelTest, RenameNormalisesAndReportsBlankOrIneffectiveNames) {
  OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  onboarding->renameArchive("  \t ");
  EXPECT_EQ(text(onboarding->lastError()), "An archive name cannot be blank.");
  onboarding->renameArchive(" Alex/Smith:Home ");
  EXPECT_FALSE(onboarding->lastError()) << text(onboarding->lastError());
  EXPECT_EQ(model->archiveOwner(), "alex_smith_home");
  EXPECT_EQ(model->currentOwner().owner, "alex_smith_home");
}

TEST(OnboardingModelTest, CurrentOwnerIsNewOnlyBesideOtherArchives) {
  OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  EXPECT_FALSE(onboarding->currentOwnerIsNew());
  fs::create_directories(model->destinationRoot() + "/sam");
  tessaly::test::writeFile(model->destinationRoot() + "/sam/vorp.db", "");
  model->setArchiveOwner("alex");
  EXPECT_TRUE(onboarding->currentOwnerIsNew());
  model->setArchiveOwner("sam");
  EXPECT_FALSE(onboarding->currentOwnerIsNew());
}

TEST(OnboardingModelTest, ScheduleInstallFailureAndRemoval) {
  OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  EXPECT_FALSE(onboarding->scheduleInstalled());
  // systemctl cannot reach the user's manager: the problem in the app's
  // words, what systemctl said beneath it, without its closing line break.
  h.app.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  onboarding->installSchedule();
  test::settle();
  EXPECT_FALSE(onboarding->scheduleInstalled());
  EXPECT_EQ(text(onboarding->lastError()),
            "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: "
            "turn it on again here or in Settings once the reason below is dealt with.");
  EXPECT_EQ(onboarding->lastErrorDetail(),
            "Could not register the schedule: Failed to connect to bus: No medium found");

  onboarding->installSchedule();
  test::settle();
  EXPECT_TRUE(onboarding->scheduleInstalled());
  EXPECT_FALSE(onboarding->lastError());
  EXPECT_FALSE(onboarding->lastErrorDetail());
  ASSERT_EQ(h.app.schedule->installs().size(), 2u);
  const auto request = h.app.schedule->installs().back();
  EXPECT_EQ(request.hour, 3);
  EXPECT_EQ(request.minute, 30);
  EXPECT_EQ(request.registryPath, tessaly::Path::join(model->configDir(), "sources.json"));

  onboarding->removeSchedule();
  test::settle();
  EXPECT_FALSE(onboarding->scheduleInstalled());
  EXPECT_EQ(h.app.schedule->removals(), 1);
}

}  // namespace
}  // namespace penwold
