#include "app/model/AppModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "app/common/AppVersion.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/platform/SystemdScheduleBackend.h"
#include "app/support/AppModelFixture.h"
#include "backup/HouseholdStore.h"
#include "common/Path.h"
#include "proof/SealFile.h"
#include "proof/VorpManifest.h"
#include "run/VorpEngine.h"
#include "analysis/ScheduledRunLog.h"
#include "settings/ArchiveLayout.h"
#include "settings/ConfigFile.h"
#include "settings/MachineIdentity.h"
#include "support/ArchiveRunTest.h"
#include "support/ChildProcess.h"
#include "support/MirrorMount.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fs = std::filesystem;
using tessaly::test::makeSource;
using tessaly::test::sha256OfFile;
using tessaly::test::writeFile;
using test::AppModelHome;
using test::settle;

std::string text(const std::optional<std::string>& value) { return value.value_or("<none>"); }

std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

// Runs every job and every main-thread step they leave, until nothing waits.
void drain(ManualExecutor& executor) {
  for (int i = 0; i < 10; ++i) {
    settle();
    executor.runAll();
  }
  settle();
}

// A run's report as STATUS.json; with `machineID`, also as that computer's own.
void writeStatusReport(const std::string& root, tessaly::TimePoint generatedAt,
                       std::optional<std::string> machineID = std::nullopt) {
  tessaly::CoverageReport report;
  report.generatedAt = generatedAt;
  tessaly::VorpEngine engine(std::make_shared<tessaly::SourceRegistry>(root + "/none.json", std::vector<tessaly::Source>{}),
                             root, tessaly::IngesterRegistry{}, nullptr, tessaly::FilterSet{});
  fs::create_directories(root);
  engine.writeStatus(report, machineID);
}

// ------------------------------------------------------------ start-up

TEST(AppModelStartUp, AnEmptyHomeGivesTheDefaultsAndANewMachineIdentity) {
  AppModelHome home;
  auto model = home.makeModel();

  EXPECT_TRUE(fs::is_directory(home.settings));
  EXPECT_EQ(model->configDir(), home.settings);
  EXPECT_TRUE(model->registry()->sources.empty());
  EXPECT_FALSE(model->registry()->writesBlockedReason);
  EXPECT_EQ(model->sources().filters(), tessaly::FilterSet{});
  EXPECT_EQ(model->health().alertSettings(), tessaly::HealthAlertSettings{});
  EXPECT_EQ(model->household().household().name, "Your Macs");
  EXPECT_TRUE(model->household().household().members.empty());
  EXPECT_FALSE(model->report());
  EXPECT_TRUE(model->health().isStale());
  EXPECT_EQ(model->proof().pendingAnchorCount(), 0);
  EXPECT_EQ(model->destinationRoot(), home.defaultRoot);
  EXPECT_EQ(model->household().machineID(), home.machineID);
  EXPECT_TRUE(fs::exists(tessaly::MachineIdentity::path(home.settings)));
  EXPECT_EQ(model->household().machineName(), "Test Mac");
  EXPECT_EQ(model->health().fdaVerdict(), tessaly::FullDiskAccessProbe::Verdict::notChecked("not run yet"));
  EXPECT_EQ(model->route(), Route::sources);
  EXPECT_FALSE(model->lastError()) << *model->lastError();
  // The start-up health task: the archive folder was never made, which is no
  // missing drive; nothing is archived yet, and no alert says otherwise.
  EXPECT_FALSE(fs::exists(home.defaultRoot));
  EXPECT_TRUE(model->health().activeAlerts().empty());
  EXPECT_EQ(home.notifications->onScreen().count("qx.alert.destinationUnreachable"), 0u);
  EXPECT_EQ(home.anchors->retries(), std::vector<bool>{false});
}

TEST(AppModelStartUp, AMissingArchiveFolderIsAMissingDriveOnlyOnceSomethingWasArchived) {
  struct Case {
    const char* name;
    bool scannedBefore;
    bool alert;
  };
  for (const Case& c : {Case{"never scanned", false, false}, Case{"scanned before", true, true}}) {
    SCOPED_TRACE(c.name);
    AppModelHome home;
    home.makeLiveMessages(3);
    home.registerLiveSource("live", "alice");
    if (c.scannedBefore) {
      auto registry = tessaly::SourceRegistry::load(home.setting("sources.json"));
      registry->sources[0].lastIngestedAt = tessaly::TimePoint{1765000000.0};
      registry->save();
    }
    auto model = home.makeModel();
    settle();
    const bool alerted =
        std::any_of(model->health().activeAlerts().begin(), model->health().activeAlerts().end(),
                    [](const auto& a) { return a.kind == tessaly::HealthAlert::Kind::destinationUnreachable; });
    EXPECT_EQ(alerted, c.alert);
  }
}

TEST(AppModelStartUp, AZeroByteSourceListBlocksEverySaveAndKeepsItsBytes) {
  AppModelHome home;
  home.writeSetting("sources.json", "");
  const std::string before = sha256OfFile(home.setting("sources.json"));
  auto model = home.makeModel();

  EXPECT_EQ(text(model->registry()->writesBlockedReason), tessaly::ConfigFile::emptyFileReason);
  EXPECT_EQ(text(model->lastError()),
            "Your source list at " + home.setting("sources.json") + " could not be read: " +
                tessaly::ConfigFile::emptyFileReason +
                ". Penwold is showing no sources and will NOT overwrite that file, so your existing list is still on "
                "disk. Repair or move it, then restart.");

  tessaly::Source added = makeSource("extra", "alice", home.messages, tessaly::SourceFormat::liveChatDB);
  model->registry()->add(added);
  model->saveRegistry("add extra");
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your source list (add extra): ", 0), 0u)
      << text(model->lastError());
  EXPECT_NE(text(model->lastError()).find("then restart Penwold. The change may be lost when you quit."),
            std::string::npos)
      << text(model->lastError());
  EXPECT_EQ(text(model->lastError()).find(".."), std::string::npos);
  model->sources().removeSource("extra");
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your source list (remove extra): ", 0), 0u);
  EXPECT_EQ(sha256OfFile(home.setting("sources.json")), before);
  EXPECT_EQ(fs::file_size(home.setting("sources.json")), 0u);
}

// Which start-up problem stays visible: the later step's sentence wins.
TEST(AppModelStartUp, TheLaterFailingStepDecidesLastError) {
  const std::string contactNames = "Could not load your saved contact names (";
  const std::string sourceList = "Your source list at ";
  const std::string householdFile = "Your household file at ";
  struct Case {
    const char* name;
    bool badOverrides, badSources, badMachine, badHousehold;
    std::string expectedStart;
  };
  const std::vector<Case> cases = {
      {"contact names alone", true, false, false, false, contactNames},
      {"source list after contact names", true, true, false, false, sourceList},
      {"machine identity after the source list", false, true, true, false, "<machine>"},
      {"household after the source list", false, true, false, true, householdFile},
      {"household after everything", true, true, true, true, householdFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppModelHome home;
    if (c.badOverrides) home.writeSetting("contacts-overrides.json", "{not json");
    if (c.badSources) home.writeSetting("sources.json", "");
    if (c.badMachine) home.writeSetting("machine.json", "{not json");
    if (c.badHousehold) home.writeSetting("household.json", "[]");
    auto model = home.makeModel();
    const std::string error = text(model->lastError());
    if (c.expectedStart == "<machine>") {
      EXPECT_NE(error.find("machine.json"), std::string::npos) << error;
      EXPECT_TRUE(model->household().machineID().empty());
    } else {
      EXPECT_EQ(error.rfind(c.expectedStart, 0), 0u) << error;
    }
    EXPECT_EQ(model->registry()->writesBlockedReason.has_value(), c.badSources);
    EXPECT_EQ(model->household().householdLoadProblem().has_value(), c.badHousehold);
  }
}

TEST(AppModelStartUp, AnUnreadableHouseholdIsNeverSaved) {
  AppModelHome home;
  home.writeSetting("household.json", "[]");
  const std::string before = sha256OfFile(home.setting("household.json"));
  auto model = home.makeModel();
  EXPECT_EQ(text(model->lastError()),
            "Your household file at " + tessaly::HouseholdStore::path(home.settings) + " could not be read (" +
                *model->household().householdLoadProblem() +
                "). It is NOT being overwritten, so the file is still on disk. Repair or move it aside, then restart.");
  EXPECT_EQ(model->household().household().name, "Your Macs");
  model->household().renameMac("nobody", "Kitchen");
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your household: ", 0), 0u) << text(model->lastError());
  EXPECT_EQ(sha256OfFile(home.setting("household.json")), before);
}

// Another process (the app on another settings folder's run, qxctl) changes
// household.json after this app read it: the app's change keeps theirs.
TEST(AppModelStartUp, AHouseholdChangeKeepsWhatAnotherProcessSavedMeanwhile) {
  AppModelHome home;
  tessaly::Household first{"Your Macs", {}};
  first.recordRun("kim", "M3", "Old", tessaly::TimePoint::fromSeconds(1'750'000'000), 1);
  tessaly::HouseholdStore::save(first, home.settings, false);
  auto model = home.makeModel();
  tessaly::Household theirs = first;
  theirs.recordRun("dee", "M4", "Den", tessaly::TimePoint::fromSeconds(1'750'000'000), 1);
  tessaly::HouseholdStore::save(theirs, home.settings, false);

  model->household().renameMac("M3", "Kitchen");
  const tessaly::Household saved = *tessaly::HouseholdStore::load(home.settings).household();
  EXPECT_EQ(saved, model->household().household());
  ASSERT_EQ(saved.members.size(), 2u);
  EXPECT_EQ(saved.members[0].macs.at(0).displayName, "Kitchen");
  EXPECT_EQ(saved.members[1].owner, "dee");
}

TEST(AppModelStartUp, ADestinationRootFromTheDefaultsIsUsedUnchangedAndMayBeAbsent) {
  AppModelHome home;
  const std::string absent = home.home + "/Drives/Archive";
  home.defaults->setValue("destinationRoot", QString::fromStdString(absent));
  auto model = home.makeModel();
  EXPECT_EQ(model->destinationRoot(), absent);
  EXPECT_FALSE(fs::exists(absent));
  ASSERT_FALSE(model->health().activeAlerts().empty());
  EXPECT_EQ(model->health().activeAlerts()[0].kind, tessaly::HealthAlert::Kind::destinationUnreachable);
}

// ------------------------------------------------------------ health

TEST(AppModelHealth, AReportExactly48HoursOldIsNotStale) {
  AppModelHome home;
  writeStatusReport(home.defaultRoot, home.clock->now() - 172800, home.machineID);
  auto model = home.makeModel();
  ASSERT_TRUE(model->report());
  EXPECT_FALSE(model->health().isStale());
  home.clock->advance(1);
  EXPECT_TRUE(model->health().isStale());
}

// Two computers share one archive folder, and STATUS.json holds whichever
// finished last. Staleness is this computer's own: another computer's fresh
// run makes this one's old night no fresher, nor its old run this one's
// fresh night stale.
TEST(AppModelHealth, StalenessIsThisComputersOwnOnASharedArchiveFolder) {
  const std::string other = "99999999-8888-7777-6666-555555555555";
  const struct {
    const char* name;
    std::optional<double> ownAge;
    double otherAge;
    bool stale;
  } cases[] = {
      {"own 3 days old, the other's fresh", 3 * 86400, 60, true},
      {"own fresh, the other's 3 days old", 60, 3 * 86400, false},
      {"no own report, the other's fresh", std::nullopt, 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppModelHome home;
    // Oldest first, as the runs finished: STATUS.json ends up the later one's.
    std::vector<std::pair<double, std::string>> runs = {{c.otherAge, other}};
    if (c.ownAge) runs.emplace_back(*c.ownAge, home.machineID);
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [age, machineID] : runs) writeStatusReport(home.defaultRoot, home.clock->now() - age, machineID);
    auto model = home.makeModel();
    ASSERT_TRUE(model->report());
    ASSERT_EQ(model->report()->generatedAt, home.clock->now() - runs.back().first);
    EXPECT_EQ(model->health().isStale(), c.stale);
  }
}

TEST(AppModelHealth, CheckHealthPublishesAlwaysAndPostsOnlyWhenAsked) {
  AppModelHome home;
  auto model = home.makeModel();
  const size_t shown = home.notifications->history().size();
  QSignalSpy alerts(&model->health(), &HealthModel::activeAlertsChanged);

  home.clock->advance(1);
  writeStatusReport(home.defaultRoot, home.clock->now() - 10 * 86400, home.machineID);
  model->reloadStatus();
  model->health().checkHealth(false);
  settle();
  ASSERT_EQ(model->health().activeAlerts().size(), 1u);
  EXPECT_EQ(model->health().activeAlerts()[0].kind, tessaly::HealthAlert::Kind::stale);
  EXPECT_EQ(alerts.count(), 1);
  EXPECT_EQ(home.notifications->history().size(), shown);

  model->health().checkHealth(true);
  settle();
  ASSERT_EQ(home.notifications->history().size(), shown + 1);
  EXPECT_EQ(home.notifications->history().back().identifier, "qx.alert.stale");

  // Nothing wrong: nothing posted, nothing withdrawn.
  writeStatusReport(home.defaultRoot, home.clock->now(), home.machineID);
  model->reloadStatus();
  model->health().checkHealth(true);
  settle();
  EXPECT_TRUE(model->health().activeAlerts().empty());
  EXPECT_EQ(home.notifications->history().size(), shown + 1);
}

TEST(AppModelHealth, ProbeRunsOnceAtATimeAndPublishesItsVerdict) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  home.probeOutcome = tessaly::FullDiskAccessProbe::ScheduledOutcome::ran({0, false, std::nullopt});
  auto model = home.makeModel();
  drain(*manual);

  QSignalSpy verdicts(&model->health(), &HealthModel::fdaVerdictChanged);
  model->health().probeFullDiskAccess();
  EXPECT_TRUE(model->health().isProbingFDA());
  model->health().probeFullDiskAccess();
  EXPECT_EQ(manual->pending(), 1u);
  drain(*manual);
  EXPECT_FALSE(model->health().isProbingFDA());
  EXPECT_EQ(home.probeRuns->load(), 1);
  EXPECT_EQ(verdicts.count(), 1);
  EXPECT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::noMessagesDatabase);
}

// The access verdict says how many messages the scheduled job can read
// "right now". This computer's Messages database then goes (the folder moved
// away) with no source change and no night: Health looked at again, and its
// minute's check, do not go on saying the job can read it.
TEST(AppModelHealth, TheAccessVerdictIsNotKeptOverADatabaseGoneSince) {
  AppModelHome home;
  home.makeLiveMessages(5);
  home.probeOutcome = tessaly::FullDiskAccessProbe::ScheduledOutcome::ran({5, true, std::nullopt});
  auto model = home.makeModel();
  model->health().probeFullDiskAccess();
  settle();
  ASSERT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::bothCanRead);

  fs::rename(home.messages, home.home + "/Messages moved away");
  model->health().recheckOnShow();
  settle();
  model->health().minuteCheck();
  settle();
  EXPECT_NE(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::bothCanRead)
      << model->health().fdaVerdict().headline();
}

// A look at Health, and its minute's check, probe again only when whether
// the Messages database is there no longer agrees with the verdict shown,
// and then once: the probe starts a process, so a look that finds nothing
// moved runs none. A verdict never asked for stays unasked.
TEST(AppModelHealth, ALookProbesAgainOnlyWhenTheDatabaseCameOrWent) {
  using Kind = tessaly::FullDiskAccessProbe::Verdict::Kind;
  using Outcome = tessaly::FullDiskAccessProbe::ScheduledOutcome;
  struct Case {
    const char* name;
    bool thereWhenProbed;
    bool thereWhenLooked;
    Outcome outcome;
    bool asked;
    bool probesAgain;
    Kind shown;
  };
  const Outcome canRead = Outcome::ran({5, true, std::nullopt});
  const Outcome denied = Outcome::ran({0, true, std::string("authorization denied")});
  const Outcome none = Outcome::ran({0, false, std::nullopt});
  for (const Case& c : {
           Case{"readable, still there", true, true, canRead, true, false, Kind::bothCanRead},
           Case{"denied, gone since", true, false, denied, true, true, Kind::noMessagesDatabase},
           Case{"none, still none", false, false, none, true, false, Kind::noMessagesDatabase},
           Case{"none, there since", false, true, canRead, true, true, Kind::bothCanRead},
           Case{"never asked, there since", false, true, canRead, false, false, Kind::notChecked},
       }) {
    SCOPED_TRACE(c.name);
    AppModelHome home;
    home.probeOutcome = c.outcome;
    if (c.thereWhenProbed) home.makeLiveMessages(5);
    auto model = home.makeModel();
    if (c.asked) model->health().probeFullDiskAccess();
    settle();
    const int probesBefore = home.probeRuns->load();

    if (c.thereWhenProbed && !c.thereWhenLooked) fs::rename(home.messages, home.home + "/Messages moved away");
    if (!c.thereWhenProbed && c.thereWhenLooked) home.makeLiveMessages(5);
    model->health().recheckOnShow();
    settle();
    model->health().minuteCheck();
    settle();
    EXPECT_EQ(home.probeRuns->load(), probesBefore + (c.probesAgain ? 1 : 0));
    EXPECT_EQ(model->health().fdaVerdict().kind, c.shown) << model->health().fdaVerdict().headline();
  }
}

// A look while a probe runs goes by what that probe found: the database gone
// after it looked asks for one more probe once it ends; gone before it
// looked, none.
TEST(AppModelHealth, ALookDuringAProbeGoesByWhatThatProbeFound) {
  for (const bool goneBeforeTheProbe : {false, true}) {
    SCOPED_TRACE(goneBeforeTheProbe ? "gone before the probe" : "gone during the probe");
    AppModelHome home;
    auto manual = std::make_shared<ManualExecutor>();
    home.executor = manual;
    home.makeLiveMessages(5);
    home.probeOutcome = tessaly::FullDiskAccessProbe::ScheduledOutcome::ran({5, true, std::nullopt});
    auto model = home.makeModel();
    model->health().probeFullDiskAccess();
    drain(*manual);
    ASSERT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::bothCanRead);
    const int probesBefore = home.probeRuns->load();

    if (goneBeforeTheProbe) fs::rename(home.messages, home.home + "/Messages moved away");
    model->health().probeFullDiskAccess();
    if (!goneBeforeTheProbe) fs::rename(home.messages, home.home + "/Messages moved away");
    model->health().recheckOnShow();
    drain(*manual);
    EXPECT_EQ(home.probeRuns->load(), probesBefore + (goneBeforeTheProbe ? 1 : 2));
    EXPECT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::noMessagesDatabase);
  }
}

// Health shows the access verdict above the archived count: a source change
// (here connecting this computer's Messages folder copied in after the
// verdict was made, and its scan) brings the verdict up to date at once,
// without "Check now".
TEST(AppModelHealth, ASourceChangeRefreshesTheAccessVerdict) {
  AppModelHome home;
  home.probeOutcome = tessaly::FullDiskAccessProbe::ScheduledOutcome::ran({0, false, std::nullopt});
  auto model = home.makeModel();
  model->health().probeFullDiskAccess();
  settle();
  ASSERT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::noMessagesDatabase);

  home.makeLiveMessages(5);
  const int probesBefore = home.probeRuns->load();
  ASSERT_TRUE(test::connectThisMac(model->sources()));
  settle();
  EXPECT_GT(home.probeRuns->load(), probesBefore);
  EXPECT_NE(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::noMessagesDatabase);
  ASSERT_TRUE(model->report().has_value());
  EXPECT_EQ(model->report()->totalUniqueMessages, 5);

  // Removing it asks again too; a verdict never asked for stays unasked.
  const int probesAfterConnect = home.probeRuns->load();
  model->sources().removeSource("local-messages");
  settle();
  EXPECT_GT(home.probeRuns->load(), probesAfterConnect);
  AppModelHome fresh;
  auto unasked = fresh.makeModel();
  unasked->sources().removeSource("nothing");
  settle();
  EXPECT_EQ(fresh.probeRuns->load(), 0);
}

// A night that ran while the app was open (a report of this computer's
// later than the one Health judged) brings the scheduled job's count of
// readable messages up to date, as a scan in the app does; a check with no
// new night asks nothing again.
TEST(AppModelHealth, ANightRefreshesTheAccessVerdict) {
  AppModelHome home;
  home.probeOutcome = tessaly::FullDiskAccessProbe::ScheduledOutcome::ran({0, false, std::nullopt});
  writeStatusReport(home.defaultRoot, home.clock->now() - 86400, home.machineID);
  auto model = home.makeModel();
  model->health().probeFullDiskAccess();
  settle();
  const int probesBefore = home.probeRuns->load();
  model->health().checkHealth(false);
  settle();
  EXPECT_EQ(home.probeRuns->load(), probesBefore);
  home.clock->advance(60);
  writeStatusReport(home.defaultRoot, home.clock->now(), home.machineID);
  model->health().checkHealth(false);
  settle();
  EXPECT_EQ(home.probeRuns->load(), probesBefore + 1);
}

// The night failed because the disk its archive is on was not mounted (a
// catch-up night at login, its wait over): once the folder is there, the app
// starts the missed night, once for that failure; while it is away, not.
TEST(AppModelHealth, AMissedNightRunsOnceItsDiskIsThere) {
  AppModelHome home;
  tessaly::test::TempDir logs;
  home.schedule->setLogsFolder(logs.path());
  home.schedule->setInstalled(true);
  writeStatusReport(home.defaultRoot, home.clock->now() - 2 * 86400, home.machineID);
  const std::string away = home.defaultRoot + ".away";
  std::filesystem::rename(home.defaultRoot, away);
  tessaly::ScheduledRunLog::Start start{tessaly::TimePoint::fromSeconds(std::floor(home.clock->now().secondsSince1970) - 3600),
                                       home.machineID, home.defaultRoot, 1, ""};
  writeFile(logs.file(tessaly::ScheduledRunLog::kFileName),
            tessaly::ScheduledRunLog::startLine(start) + "\n" + tessaly::ScheduledRunLog::stampLine(start.at + 600) +
                "\nERROR: destination volume not mounted: /media/u/USB is not mounted \u2014 refusing to write to the "
                "internal disk instead.\n");
  auto model = home.makeModel();
  model->health().checkHealth(false);
  settle();
  ASSERT_FALSE(model->health().activeAlerts().empty());
  EXPECT_EQ(home.schedule->runsNow(), 0);
  std::filesystem::rename(away, home.defaultRoot);
  model->health().checkHealth(false);
  settle();
  EXPECT_EQ(home.schedule->runsNow(), 1);
  model->health().checkHealth(false);
  settle();
  EXPECT_EQ(home.schedule->runsNow(), 1);
}

// This computer's identity file cannot be read: every night fails for it,
// and the app cannot tell which computer it is either. Another computer's
// good run since, in the shared STATUS.json, does not clear the failure.
TEST(AppModelHealth, AnotherComputersRunLeavesANightFailedForWantOfThisComputersId) {
  AppModelHome home;
  tessaly::test::TempDir logs;
  home.schedule->setLogsFolder(logs.path());
  home.schedule->setInstalled(true);
  fs::create_directories(home.settings);
  writeFile(home.settings + "/machine.json", "{ not json");
  tessaly::ScheduledRunLog::Start start{
      tessaly::TimePoint::fromSeconds(std::floor(home.clock->now().secondsSince1970) - 3600), home.machineID,
      home.defaultRoot, 1, ""};
  writeFile(logs.file(tessaly::ScheduledRunLog::kFileName),
            tessaly::ScheduledRunLog::startLine(start) + "\n" + tessaly::ScheduledRunLog::stampLine(start.at + 1) +
                "\nERROR: the identity file could not be read\n");
  writeStatusReport(home.defaultRoot, home.clock->now() - 600, "99999999-8888-7777-6666-555555555555");
  auto model = home.makeModel();
  model->health().checkHealth(false);
  settle();
  ASSERT_TRUE(model->household().machineID().empty());
  const auto failure = tessaly::ScheduledRunLog::lastFailure(logs.file(tessaly::ScheduledRunLog::kFileName));
  ASSERT_TRUE(failure);
  const auto& alerts = model->health().activeAlerts();
  EXPECT_NE(std::find(alerts.begin(), alerts.end(),
                      tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at)),
            alerts.end());
}

// A job whose work throws still clears its busy flag, and the model says
// what went wrong instead of staying "checking" until a restart.
TEST(AppModelHealth, AProbeThatThrowsClearsItsFlagAndSaysWhy) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  AppModel::Hooks hooks = home.hooks();
  hooks.engineProbe = [](double) -> tessaly::FullDiskAccessProbe::ScheduledOutcome {
    throw std::runtime_error("the engine's pipe broke");
  };
  AppModel model(home.environment(), hooks);
  drain(*manual);
  model.health().probeFullDiskAccess();
  EXPECT_TRUE(model.health().isProbingFDA());
  drain(*manual);
  EXPECT_FALSE(model.health().isProbingFDA());
  EXPECT_EQ(text(model.lastError()), "the engine's pipe broke");
  // The next press probes again.
  model.health().probeFullDiskAccess();
  EXPECT_TRUE(model.health().isProbingFDA());
  drain(*manual);
}

TEST(AppModelHealth, GrantedAccessBringsTheDismissedPromptBack) {
  AppModelHome home;
  home.makeLiveMessages(5);
  auto model = home.makeModel();
  EXPECT_TRUE(model->health().hasFullDiskAccess());
  model->health().setDismissedFullDiskAccessPrompt(true);
  model->health().checkFullDiskAccess();
  EXPECT_FALSE(model->health().dismissedFullDiskAccessPrompt());
}

TEST(AppModelHealth, PermissionsSummaryMapsTheNotificationState) {
  using A = NotificationCenter::Authorization;
  const std::vector<std::pair<A, std::optional<bool>>> cases = {
      {A::notDetermined, std::nullopt}, {A::authorized, true}, {A::provisional, true},
      {A::denied, false},               {A::unavailable, std::nullopt}};
  for (const auto& [state, allowed] : cases) {
    AppModelHome home;
    home.notifications->setAuthorization(state);
    auto model = home.makeModel();
    EXPECT_EQ(model->health().permissionsSummary().notificationsAllowed, allowed) << static_cast<int>(state);
  }
}

// ------------------------------------------------------------ runs

TEST(AppModelRuns, UnreadableFilterRulesAreSaidAtStartAndBeforeEveryScan) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  home.makeLiveMessages(5);
  home.registerLiveSource("live", "alice");
  // A folder where the file should be: unreadable even for root.
  fs::create_directories(home.setting("filters.json"));
  auto model = home.makeModel();
  drain(*manual);
  const std::string start = "Your filter rules at " + home.setting("filters.json") + " could not be read (";
  const std::string end = "). Scans archive without filter rules until that file is repaired or moved aside.";
  ASSERT_EQ(text(model->lastError()).rfind(start, 0), 0u) << text(model->lastError());
  EXPECT_NE(text(model->lastError()).find(end), std::string::npos);

  for (int scan = 0; scan < 2; ++scan) {
    model->setLastError(std::nullopt);
    model->sources().scanAll();
    EXPECT_EQ(text(model->lastError()).rfind(start, 0), 0u) << scan;
    drain(*manual);
    EXPECT_EQ(text(model->lastError()).rfind(start, 0), 0u) << scan;
  }
}

TEST(AppModelRuns, ScanAllTwiceStartsOneRunAndRecordsNewThisRun) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  home.makeLiveMessages(100);
  home.registerLiveSource("live", "alice");
  auto model = home.makeModel();
  drain(*manual);

  QSignalSpy running(&model->sources(), &SourcesModel::isRunningChanged);
  model->setLastError(std::string("earlier"));
  model->sources().scanAll();
  EXPECT_FALSE(model->lastError());
  model->setLastError(std::string("meanwhile"));
  model->sources().scanAll();
  EXPECT_EQ(text(model->lastError()), "meanwhile");
  EXPECT_EQ(manual->pending(), 1u);
  EXPECT_EQ(running.count(), 1);
  EXPECT_TRUE(model->sources().isRunning());

  drain(*manual);
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_EQ(running.count(), 2);
  ASSERT_TRUE(model->report());
  EXPECT_EQ(model->report()->newThisRun, 100);
  ASSERT_EQ(model->household().household().members.size(), 1u);
  const auto& member = model->household().household().members[0];
  EXPECT_EQ(member.owner, "alice");
  EXPECT_EQ(member.role, tessaly::Household::Role::host);
  ASSERT_EQ(member.macs.size(), 1u);
  EXPECT_EQ(member.macs[0].machineID, home.machineID);
  EXPECT_EQ(member.macs[0].displayName, "Test Mac");
  EXPECT_EQ(member.macs[0].lastRunMessages, 100);
  EXPECT_TRUE(tessaly::HouseholdStore::load(home.settings).household());
  // The run's watermark reached the screens' list and the file.
  EXPECT_TRUE(model->registry()->source("live")->lastIngestedWatermark);
  EXPECT_TRUE(tessaly::SourceRegistry::load(home.setting("sources.json"))->sources[0].lastIngestedWatermark);

  model->sources().scanAll();
  drain(*manual);
  EXPECT_EQ(model->report()->newThisRun, 0);
  EXPECT_EQ(model->household().household().members[0].macs[0].lastRunMessages, 0);
}

TEST(AppModelRuns, ARunHeldOffByAnotherProgramsRunChangesNothing) {
  AppModelHome home;
  home.makeLiveMessages(300, 50);
  home.registerLiveSource("live", "alice");
  const std::string registry = home.setting("sources.json");
  const std::string root = home.defaultRoot;

  // The test holds the list's lock, so the nightly run waits at its save
  // with the archive's run lock held.
  auto listLock = tessaly::FileSystem::FileLock::tryAcquire(registry + ".lock");
  ASSERT_TRUE(listLock);
  tessaly::test::StartedChild nightly(
      QXCTL_PATH, {"ingest", "--registry", registry, "--dest", root, "--attachments"},
      {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home.home});
  bool started = false;
  for (int i = 0; i < 6000 && !started; ++i) {
    started = fs::exists(root + "/alice/vorp.db");
    if (!started && !nightly.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started) << nightly.wait().err;

  auto model = home.makeModel();
  const std::string listBefore = sha256OfFile(registry);
  const auto householdBefore = model->household().household();
  model->sources().scanAll();
  settle();
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_EQ(text(model->lastError()), "another archiving run is writing to the archive at " + root +
                                          "; this run stopped without changing anything");
  EXPECT_FALSE(model->report());
  EXPECT_EQ(model->household().household(), householdBefore);
  EXPECT_EQ(sha256OfFile(registry), listBefore);
  EXPECT_FALSE(model->registry()->source("live")->lastIngestedAt);
  EXPECT_TRUE(nightly.running());

  // While the night runs, the banner stands; once it has ended, the look
  // its report brings clears it.
  model->health().recheck();
  EXPECT_TRUE(model->lastError());
  listLock.reset();
  const auto done = nightly.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  model->health().recheck();
  EXPECT_FALSE(model->lastError());
}

TEST(AppModelRuns, ASourceAddedDuringARunIsKept) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  home.makeLiveMessages(40);
  home.registerLiveSource("live", "alice");
  auto model = home.makeModel();
  drain(*manual);

  model->sources().scanAll();
  // The run has taken its copy of the list; the user adds a source meanwhile.
  tessaly::Source second =
      makeSource("second", "alice", home.home + "/Other", tessaly::SourceFormat::macosMessagesFolder);
  model->registry()->add(second);
  model->saveRegistry("add second");
  EXPECT_FALSE(model->lastError());
  drain(*manual);

  const auto onDisk = tessaly::SourceRegistry::load(home.setting("sources.json"));
  ASSERT_EQ(onDisk->sources.size(), 2u);
  EXPECT_EQ(onDisk->sources[0].id, "live");
  EXPECT_TRUE(onDisk->sources[0].lastIngestedWatermark);
  EXPECT_EQ(onDisk->sources[1].id, "second");
  ASSERT_EQ(model->registry()->sources.size(), 2u);
  EXPECT_TRUE(model->registry()->source("live")->lastIngestedWatermark);
}

TEST(AppModelRuns, AnImportScanWhileARunGoesIsAnsweredBusy) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  drain(*manual);
  model->sources().scanAll();
  model->setLastError(std::string("kept"));
  std::optional<SourcesModel::ImportScanResult> answer;
  model->sources().scanImportedSource(makeSource("phone", "alice", "/nowhere", tessaly::SourceFormat::iosDeviceBackup),
                                      [&](SourcesModel::ImportScanResult r) { answer = r; });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->succeeded);
  EXPECT_EQ(answer->failure, "A scan is already running. Wait for it to finish.");
  EXPECT_EQ(text(model->lastError()), "kept");
}

TEST(AppModelRuns, AnImportScanCountsTheSourcesMessages) {
  AppModelHome home;
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  auto model = home.makeModel();
  std::optional<SourcesModel::ImportScanResult> answer;
  model->sources().scanImportedSource(*model->registry()->source("live"),
                                      [&](SourcesModel::ImportScanResult r) { answer = r; });
  settle();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->succeeded);
  EXPECT_EQ(answer->messages, 30);
  EXPECT_EQ(answer->uniqueToSource, 30);
  // The duplicate analysis followed.
  EXPECT_EQ(model->sources().duplicateFindings().count("live"), 1u);

  std::optional<SourcesModel::ImportScanResult> unknown;
  model->sources().scanImportedSource(makeSource("gone", "alice", "/nowhere", tessaly::SourceFormat::iosDeviceBackup),
                                      [&](SourcesModel::ImportScanResult r) { unknown = r; });
  settle();
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->succeeded);
  EXPECT_EQ(unknown->messages, 0);
  EXPECT_FALSE(unknown->uniqueToSource);
}

// ------------------------------------------------------------ this Mac and owners

TEST(AppModelThisMac, WithoutAMessagesDatabaseNothingIsConnected) {
  AppModelHome home;
  auto model = home.makeModel();
  EXPECT_FALSE(test::connectThisMac(model->sources()));
  EXPECT_EQ(text(model->lastError()),
            "No Messages database found at " + home.home +
                "/Library/Messages. If you have never used Messages on this computer, there is "
                "nothing to connect.");
  EXPECT_FALSE(model->sources().thisMacSource());
}

TEST(AppModelThisMac, AnOwnerThatWouldSplitTheArchiveIsConfirmedFirst) {
  AppModelHome home;
  home.makeLiveMessages(10);
  writeFile(home.defaultRoot + "/bob/vorp.db", "");
  fs::create_directories(home.defaultRoot + "/empty-folder");
  auto model = home.makeModel();
  EXPECT_EQ(model->existingOwners(), std::vector<std::string>{"bob"});

  EXPECT_FALSE(test::connectThisMac(model->sources()));
  EXPECT_EQ(text(model->sources().pendingOwnerChoice()), "alice");
  EXPECT_EQ(
      text(model->lastError()),
      "This computer would archive as \"alice\", but this destination already holds: bob. Choose which archive this "
      "computer belongs to, or confirm a new one, so your history is not split across two.");
  EXPECT_FALSE(model->sources().thisMacSource());

  for (const char* refused : {"   ", ".", ".."}) {
    model->sources().confirmArchiveOwner(refused);
    EXPECT_TRUE(model->sources().pendingOwnerChoice()) << refused;
    EXPECT_TRUE(model->archiveOwner().empty()) << refused;
  }
  model->sources().confirmArchiveOwner("   ");
  EXPECT_EQ(text(model->lastError()), "An archive name cannot be blank.");

  QSignalSpy owner(model.get(), &AppModel::archiveOwnerChanged);
  model->sources().confirmArchiveOwner("  Bob/Work ");
  EXPECT_EQ(model->archiveOwner(), "bob_work");
  EXPECT_EQ(owner.count(), 1);
  EXPECT_FALSE(model->sources().pendingOwnerChoice());
  ASSERT_TRUE(model->sources().thisMacSource());
  EXPECT_EQ(model->registry()->source("local-messages")->owner, "bob_work");
  EXPECT_EQ(model->registry()->source("local-messages")->label, std::optional<std::string>("This Mac: Messages"));
  EXPECT_EQ(model->registry()->source("local-messages")->path, home.messages);
  // Access was granted, so the run started and finished (inline executor).
  EXPECT_FALSE(model->sources().isRunning());
  ASSERT_TRUE(model->report());
  EXPECT_EQ(model->report()->newThisRun, 10);
}

TEST(AppModelThisMac, WithoutAccessTheSourceIsStillRegistered) {
  AppModelHome home;
  fs::create_directories(home.messages + "/chat.db");  // there, but not a database this app can open
  auto model = home.makeModel();
  EXPECT_TRUE(test::connectThisMac(model->sources()));
  EXPECT_TRUE(model->sources().thisMacSource());
  EXPECT_EQ(text(model->lastError()),
            "Connected, but your user account cannot read your messages. Let it read ~/Library/Messages and chat.db "
            "inside it, then press Scan All.");
  EXPECT_FALSE(model->report());
  EXPECT_EQ(tessaly::SourceRegistry::load(home.setting("sources.json"))->sources.size(), 1u);
}

// The Messages folder registered already, under another id and through
// a symbolic link: connecting says so and adds nothing, so the folder never
// becomes its own copy.
TEST(AppModelThisMac, AFolderRegisteredAlreadyIsNotAddedAgain) {
  AppModelHome home;
  home.makeLiveMessages(3);
  fs::create_directories(home.home + "/copies");
  fs::create_symlink(home.messages, home.home + "/copies/Messages");
  tessaly::Source copied =
      makeSource("macbook", "alice", home.home + "/copies/Messages", tessaly::SourceFormat::macosMessagesFolder);
  fs::create_directories(home.settings);
  tessaly::SourceRegistry(home.setting("sources.json"), {copied}).save();
  const std::string before = sha256OfFile(home.setting("sources.json"));
  auto model = home.makeModel();

  EXPECT_FALSE(test::connectThisMac(model->sources()));
  EXPECT_EQ(text(model->lastError()), "This computer's Messages folder is already registered as \"macbook\" (" +
                                          home.home + "/copies/Messages), so nothing was added.");
  EXPECT_FALSE(model->sources().thisMacSource());
  // Still, the folder is this computer's: the screens treat it as connected.
  ASSERT_TRUE(model->sources().thisMacFolderSource());
  EXPECT_EQ(model->sources().thisMacFolderSource()->id, "macbook");
  ASSERT_EQ(model->registry()->sources.size(), 1u);
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_EQ(sha256OfFile(home.setting("sources.json")), before);
}

// The Messages folder registered through a mirror that shows it under
// another device number (a FUSE or network mount): the folder is found by
// the rule the analyses use, in the background (its database may be read
// whole), and connecting adds no second row.
TEST(AppModelThisMac, AFolderRegisteredThroughAMirrorIsNotAddedAgain) {
  AppModelHome home;
  home.makeLiveMessages(3);
  const std::string mirror = home.home + "/mirror";
  fs::create_directories(mirror);
  const tessaly::test::MirrorMount mount(home.messages, mirror);
  if (mount.error()) GTEST_SKIP() << *mount.error();
  tessaly::Source mirrored;
  mirrored.id = "mirrored";
  mirrored.owner = "alice";
  mirrored.path = mirror;
  mirrored.format = tessaly::SourceFormat::macosMessagesFolder;
  fs::create_directories(home.settings);
  tessaly::SourceRegistry(home.setting("sources.json"), {mirrored}).save();
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  // Nothing was looked at on the window thread.
  EXPECT_FALSE(model->sources().thisMacFolderSource());
  drain(*manual);
  ASSERT_TRUE(model->sources().thisMacFolderSource());
  EXPECT_EQ(model->sources().thisMacFolderSource()->id, "mirrored");

  std::optional<bool> connected;
  model->sources().connectThisMac([&](bool answer) { connected = answer; });
  EXPECT_FALSE(connected);
  EXPECT_EQ(manual->pending(Executor::Lane::read), 1u);
  drain(*manual);
  EXPECT_EQ(connected, std::optional<bool>(false));
  EXPECT_EQ(text(model->lastError()), "This computer's Messages folder is already registered as \"mirrored\" (" +
                                          mirror + "), so nothing was added.");
  EXPECT_EQ(model->registry()->sources.size(), 1u);
  EXPECT_EQ(tessaly::SourceRegistry::load(home.setting("sources.json"))->sources.size(), 1u);
}

// ------------------------------------------------------------ household

TEST(AppModelHousehold, RenamingAndRefreshing) {
  AppModelHome home;
  auto model = home.makeModel();
  model->household().renameMac("unknown", " \n ");
  EXPECT_EQ(text(model->lastError()), "A computer's name cannot be blank.");
  EXPECT_FALSE(fs::exists(home.setting("household.json")));

  // An unknown machine renames nothing but still saves.
  model->household().renameMac("unknown", "Kitchen");
  EXPECT_TRUE(fs::exists(home.setting("household.json")));

  fs::remove(home.setting("household.json"));
  QSignalSpy changed(&model->household(), &HouseholdModel::householdChanged);
  model->household().refreshHousehold();
  settle();
  EXPECT_FALSE(fs::exists(home.setting("household.json")));  // nothing new: published only
  EXPECT_EQ(changed.count(), 0);
}

// ------------------------------------------------------------ archive access

class AppModelArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    home.makeLiveMessages(60, 6);
    home.registerLiveSource("live", "alice");
    model = home.makeModel();
    model->sources().scanAll();
    settle();
    ASSERT_TRUE(model->report()) << text(model->lastError());
    tessaly::VorpStore store(*model->storePath("alice"), tessaly::VorpStore::OpenMode::inspect);
    const auto profiles = store.conversationProfiles("alice");
    ASSERT_FALSE(profiles.empty());
    conversation = profiles[0].key;
  }

  AppModelHome home;
  std::unique_ptr<AppModel> model;
  std::string conversation;
};

TEST_F(AppModelArchive, SearchTellsAMissingArchiveFromAnUnreadableOne) {
  // The search screen's search, answered on the main thread once settled.
  const auto searched = [&](const std::string& query, const std::string& owner) {
    std::optional<ReadingModel::SearchAnswer> answer;
    model->reading().searchArchive(query, owner, 200,
                                   [&](ReadingModel::SearchAnswer found) { answer = std::move(found); });
    settle();
    return answer;
  };
  model->setLastError(std::nullopt);
  auto missing = searched("hello", "nobody");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->hits.empty());
  EXPECT_EQ(missing->count, 0);
  EXPECT_FALSE(missing->problem);
  EXPECT_FALSE(fs::exists(home.defaultRoot + "/nobody"));
  for (const char* refused : {"", ".", ".."}) EXPECT_FALSE(model->storePath(refused)) << refused;
  EXPECT_EQ(text(model->storePath("a/b")), home.defaultRoot + "/a_b/vorp.db");
  EXPECT_FALSE(model->lastError());

  writeFile(home.defaultRoot + "/a_b/vorp.db", "this is not a database");
  auto unreadable = searched("hello", "a/b");
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->hits.empty());
  EXPECT_EQ(text(model->lastError()).rfind("Could not open a/b's archive: ", 0), 0u) << text(model->lastError());
  EXPECT_NE(text(model->lastError()).find(". The vorp file exists but is not readable."), std::string::npos);

  const std::string word = firstWord(tessaly::test::queryFile(*model->storePath("alice"),
                                                              "SELECT text FROM message WHERE text <> '' LIMIT 1")[0][0]
                                         .value());
  auto found = searched(word, "alice");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->hits.empty());
  EXPECT_GE(found->count, static_cast<int64_t>(found->hits.size()));
}

// A scan and a deletion check hold the long-work pool; a search of the
// screens runs on the pool of reads and publishes while they wait.
TEST_F(AppModelArchive, ScreenReadsDoNotWaitBehindLongWork) {
  auto manual = std::make_shared<ManualExecutor>();
  AppEnvironment env = home.environment();
  env.executor = manual;
  AppModel held(env, home.hooks());
  drain(*manual);
  held.sources().scanAll();
  held.sources().analyzeDeletion();
  const std::size_t longWork = manual->pending(Executor::Lane::work);
  EXPECT_GE(longWork, 2u);
  std::optional<ReadingModel::SearchAnswer> answer;
  held.reading().searchArchive("hello", "alice", 5,
                               [&](ReadingModel::SearchAnswer found) { answer = std::move(found); });
  held.sources().previewFilters("alice");
  EXPECT_EQ(manual->pending(Executor::Lane::read), 2u);
  while (manual->runOne(Executor::Lane::read)) {
  }
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->problem);
  EXPECT_TRUE(held.sources().filterPreview());
  EXPECT_EQ(manual->pending(Executor::Lane::work), longWork);
  EXPECT_TRUE(held.sources().isRunning());
  EXPECT_TRUE(held.sources().isAnalyzing());
  drain(*manual);
  EXPECT_FALSE(held.sources().isRunning());
  EXPECT_FALSE(held.sources().isAnalyzing());
}

TEST_F(AppModelArchive, AnExportWithTheSealServerDownIsQueuedWithoutStallingTheWindow) {
  // The real thread pool, and a seal server that takes its time to fail.
  home.anchors->setServerUp(false);
  home.anchors->setDelay(300);
  auto pool = std::make_shared<ThreadPoolExecutor>();
  AppEnvironment env = home.environment();
  env.executor = pool;
  AppModel threaded(env, home.hooks());
  settle();
  const int64_t before = threaded.proof().pendingAnchorCount();

  const std::string target = home.home + "/export.json";
  std::optional<ProofModel::ExportOutcome> outcome;
  QElapsedTimer clock;
  qint64 longest = 0;
  qint64 last = 0;
  clock.start();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  tick.start(5);
  threaded.proof().exportConversation("alice", conversation, tessaly::ExportFormat::json, target,
                                      [&](ProofModel::ExportOutcome o) { outcome = std::move(o); });
  while (!outcome && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  tick.stop();
  // Printed, not asserted: the gap depends on the machine's load.
  std::printf("longest main-thread gap during the export: %lld ms (target below 50 ms)\n",
              static_cast<long long>(longest));

  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->succeeded()) << outcome->error;
  EXPECT_EQ(outcome->result->exportPath, target);
  EXPECT_FALSE(outcome->result->seal.anchor);
  EXPECT_EQ(text(outcome->result->anchorProblem), test::FakeAnchorQueue::downProblem);
  EXPECT_TRUE(fs::exists(target + ".qxseal.json"));
  EXPECT_EQ(threaded.proof().pendingAnchorCount(), before + 1);
}

TEST_F(AppModelArchive, ExportsAndSealsNameTheAppsOwnVersion) {
  for (const auto format : {tessaly::ExportFormat::pdf, tessaly::ExportFormat::json}) {
    const std::string target = home.home + "/versioned." + tessaly::ExportFormats::rawValue(format);
    std::optional<ProofModel::ExportOutcome> outcome;
    model->proof().exportConversation("alice", conversation, format, target,
                                      [&](ProofModel::ExportOutcome o) { outcome = std::move(o); });
    settle();
    ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->error : "no outcome");
    const tessaly::SealFile seal = tessaly::SealFile::read(tessaly::SealFile::path(target));
    EXPECT_EQ(seal.appVersion, AppVersion::current());
    EXPECT_NE(seal.appVersion.find(" ("), std::string::npos) << seal.appVersion;
    EXPECT_EQ(outcome->result->seal.appVersion, AppVersion::current());
  }
}

// A long export tells the window how far it has come, on the main thread:
// messages read, then (PDF) laid out, then written, ending at the whole.
TEST_F(AppModelArchive, AnExportReportsHowManyMessagesItHasWritten) {
  using Stage = ProofModel::ExportProgress::Stage;
  const std::string target = home.home + "/told.pdf";
  std::vector<ProofModel::ExportProgress> told;
  std::optional<ProofModel::ExportOutcome> outcome;
  model->proof().exportConversation(
      "alice", conversation, tessaly::ExportFormat::pdf, target,
      [&](ProofModel::ExportOutcome o) { outcome = std::move(o); },
      [&](const ProofModel::ExportProgress& p) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        told.push_back(p);
      });
  settle();
  ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->error : "no outcome");
  ASSERT_GE(told.size(), 3u);
  const int64_t whole = outcome->result->seal.messageCount;
  EXPECT_EQ(told.front().stage, Stage::reading);
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& p) { return p.stage == Stage::layingOut; }));
  EXPECT_EQ(told.back().stage, Stage::writing);
  EXPECT_EQ(told.back().messages, whole);
  EXPECT_EQ(told.back().total, whole);
}

// A path in a folder that is not there (the save dialog takes a typed one)
// fails before a message is read, in plain words, and writes nothing.
TEST_F(AppModelArchive, AnExportIntoAFolderThatIsNotThereFailsBeforeItStarts) {
  tessaly::test::writeFile(home.home + "/a file", "not a folder");
  struct Case {
    std::string target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {home.home + "/gone/big.pdf", "The folder \"" + home.home +
                                        "/gone\" does not exist, so nothing was exported. Choose a folder that "
                                        "exists, or create this one first."},
      {home.home + "/gone/deeper/big.csv", "The folder \"" + home.home +
                                               "/gone/deeper\" does not exist, so nothing was exported. Choose a "
                                               "folder that exists, or create this one first."},
      {home.home + "/a file/big.pdf",
       "\"" + home.home + "/a file\" is not a folder, so nothing was exported. Choose a folder to save into."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int reports = 0;
    std::optional<ProofModel::ExportOutcome> outcome;
    model->proof().exportConversation(
        "alice", conversation, tessaly::ExportFormat::pdf, c.target,
        [&](ProofModel::ExportOutcome o) { outcome = std::move(o); },
        [&](const ProofModel::ExportProgress&) { ++reports; });
    settle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_EQ(outcome->error, c.error);
    EXPECT_EQ(reports, 0);  // not one message was read
    EXPECT_FALSE(fs::exists(home.home + "/gone"));
    EXPECT_EQ(model->proof().pendingAnchorCount(), 0);
  }
}

TEST_F(AppModelArchive, AnExportOfAnUnknownConversationFailsWithoutASeal) {
  const std::string target = home.home + "/none.csv";
  std::optional<ProofModel::ExportOutcome> outcome;
  model->proof().exportConversation("alice", "no such conversation", tessaly::ExportFormat::csv, target,
                                    [&](ProofModel::ExportOutcome o) { outcome = std::move(o); });
  settle();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->succeeded());
  EXPECT_FALSE(outcome->error.empty());
  EXPECT_FALSE(fs::exists(target + ".qxseal.json"));
  EXPECT_EQ(model->proof().pendingAnchorCount(), 0);

  // An owner without an archive gets none made for the export.
  outcome.reset();
  model->proof().exportConversation("carol", conversation, tessaly::ExportFormat::csv, target,
                                    [&](ProofModel::ExportOutcome o) { outcome = std::move(o); });
  settle();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->succeeded());
  EXPECT_FALSE(fs::exists(home.defaultRoot + "/carol"));
}

// The app's export and dry-run script pass the same guard as qxctl: the
// archive's store (by its path or a hard link) and the source list are
// refused with the guard's sentence, and stay as they were.
TEST_F(AppModelArchive, ExportsAndTheDryRunScriptNeverReplaceTheArchive) {
  const std::string store = home.defaultRoot + "/alice/vorp.db";
  const std::string linked = home.home + "/linked.db";
  fs::create_hard_link(store, linked);
  for (const std::string& target : {store, linked}) {
    std::optional<ProofModel::ExportOutcome> outcome;
    model->proof().exportConversation("alice", conversation, tessaly::ExportFormat::json, target,
                                      [&](ProofModel::ExportOutcome o) { outcome = std::move(o); });
    settle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded()) << target;
    EXPECT_EQ(outcome->error, tessaly::OutputGuard::exportRefusal(target, model->outputArchive()));
    EXPECT_EQ(outcome->error.rfind("refusing to write " + target + ": ", 0), 0u) << outcome->error;
    EXPECT_FALSE(fs::exists(target + ".qxseal.json"));
  }
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT count(*) FROM message")[0][0], "60");

  model->sources().analyzeDeletion();
  settle();
  ASSERT_TRUE(model->sources().deletion());
  const std::string list = home.setting("sources.json");
  const std::string listBytes = tessaly::FileSystem::readFile(list);
  model->sources().exportDryRunScript(list);
  EXPECT_EQ(model->lastError(), tessaly::OutputGuard::refusal(list, model->outputArchive()));
  EXPECT_EQ(text(model->lastError()).rfind("refusing to write " + list + ": that is the source list", 0), 0u);
  EXPECT_EQ(tessaly::FileSystem::readFile(list), listBytes);
}

TEST_F(AppModelArchive, ManifestWorkRunsOneAtATime) {
  EXPECT_TRUE(model->proof().manifestStateForOwner("alice").isUnknown());
  model->proof().refreshManifestState("alice");
  EXPECT_TRUE(model->proof().manifestStateForOwner("alice").isNotGenerated());

  model->proof().generateManifest("nobody");
  EXPECT_EQ(text(model->lastError()), "There is no archive for nobody yet, so there is nothing to seal.");

  auto manual = std::make_shared<ManualExecutor>();
  AppEnvironment env = home.environment();
  env.executor = manual;
  AppModel held(env, home.hooks());
  drain(*manual);
  held.proof().verifyManifest("alice");
  drain(*manual);
  EXPECT_TRUE(held.proof().manifestStateForOwner("alice").isNotGenerated());
  EXPECT_FALSE(held.proof().isManifesting());

  held.proof().generateManifest("alice");
  held.proof().generateManifest("alice");
  held.proof().verifyManifest("alice");
  EXPECT_EQ(manual->pending(), 1u);
  EXPECT_TRUE(held.proof().isManifesting());
  drain(*manual);
  EXPECT_FALSE(held.proof().isManifesting());
  const ProofModel::ManifestState generated = held.proof().manifestStateForOwner("alice");
  const auto* present = generated.asPresent();
  ASSERT_TRUE(present);
  EXPECT_EQ(present->messageCount, 60);

  held.proof().verifyManifest("alice");
  drain(*manual);
  const ProofModel::ManifestState checked = held.proof().manifestStateForOwner("alice");
  const auto* verified = checked.asVerified();
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->result.verdict, tessaly::VorpManifest::VerificationResult::Verdict::valid);
}

// Another computer sharing the archive folder names its owner "alice/x",
// whose folder is the one an owner "alice_x" of this computer would use:
// Generate never writes this owner's manifest over a store holding another
// owner's messages, nor keeps (moves) the manifest already there.
TEST_F(AppModelArchive, GenerateWritesNoManifestIntoAFolderAnotherOwnersArchiveHolds) {
  const tessaly::ArchiveLayout layout(home.defaultRoot);
  std::filesystem::create_directories(layout.ownerFolder("alice_x"));
  std::filesystem::copy_file(layout.storePath("alice"), layout.storePath("alice_x"));
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "generate");
    if (replace)
      model->proof().replaceManifest("alice_x");
    else
      model->proof().generateManifest("alice_x");
    settle();
    EXPECT_EQ(text(model->lastError()).rfind("Could not write the manifest: ", 0), 0u) << text(model->lastError());
    EXPECT_NE(text(model->lastError()).find("holds messages of the owner alice as well as of alice_x"),
              std::string::npos)
        << text(model->lastError());
    EXPECT_FALSE(tessaly::FileSystem::exists(layout.manifestPath("alice_x")));
  }
  // The owner whose messages the store holds still gets one.
  model->proof().generateManifest("alice");
  settle();
  EXPECT_TRUE(model->proof().manifestStateForOwner("alice").asPresent());
}

// The manifest's summary is read in the background: the window never waits
// for a large manifest, and an earlier read that answers late is dropped.
TEST_F(AppModelArchive, TheManifestIsReadInTheBackgroundAndTheLatestReadWins) {
  model->proof().generateManifest("alice");
  settle();
  ASSERT_TRUE(model->proof().manifestStateForOwner("alice").asPresent());

  auto manual = std::make_shared<ManualExecutor>();
  AppEnvironment env = home.environment();
  env.executor = manual;
  AppModel held(env, home.hooks());
  drain(*manual);
  held.proof().refreshManifestState("alice");
  EXPECT_TRUE(held.proof().manifestStateForOwner("alice").isUnknown());  // nothing read on this thread
  EXPECT_EQ(manual->pending(), 1u);
  held.proof().refreshManifestState("alice");
  drain(*manual);
  const ProofModel::ManifestState read = held.proof().manifestStateForOwner("alice");
  ASSERT_TRUE(read.asPresent());
  EXPECT_EQ(read.asPresent()->messageCount, 60);

  // A manifest that cannot be read says why.
  tessaly::FileSystem::writeAtomically(tessaly::VorpManifest::path(home.defaultRoot, "alice"), "{\"v\":",
                                       tessaly::FileSystem::privateFileMode);
  held.proof().refreshManifestState("alice");
  drain(*manual);
  ASSERT_TRUE(held.proof().manifestStateForOwner("alice").asUnreadable());
}

TEST_F(AppModelArchive, AnalysesPublishTheirResults) {
  model->sources().analyzeDuplicates();
  settle();
  EXPECT_EQ(model->sources().duplicateFindings().count("live"), 1u);
  EXPECT_EQ(model->sources().duplicateFindings().count("other"), 0u);

  model->sources().exportDryRunScript(home.home + "/dry-run.sh");
  EXPECT_EQ(text(model->lastError()), "Run Check Safety first \u2014 there is no deletion report to export yet.");
  model->sources().analyzeDeletion();
  settle();
  EXPECT_FALSE(model->sources().isAnalyzing());
  ASSERT_EQ(model->sources().coverage().size(), 1u);
  ASSERT_TRUE(model->sources().deletion());
  EXPECT_TRUE(std::any_of(model->sources().deletion()->sources.begin(), model->sources().deletion()->sources.end(),
                          [](const auto& source) { return source.sourceID == "live"; }));
  model->setLastError(std::nullopt);
  model->sources().exportDryRunScript(home.home + "/dry-run.sh");
  EXPECT_FALSE(model->lastError());
  EXPECT_TRUE(fs::exists(home.home + "/dry-run.sh"));
  model->sources().exportDryRunScript(home.home + "/no/such/folder/dry-run.sh");
  EXPECT_EQ(text(model->lastError()).rfind("Could not write the dry-run script: ", 0), 0u);
}

// A copy of the Messages folder made without its Attachments folder is not
// "the same" on the Sources rows: the files are compared too.
TEST_F(AppModelArchive, ACopyWithoutItsAttachmentsIsNotTheSameOnItsRow) {
  const std::string copy = home.home + "/copy";
  fs::copy(home.messages, copy, fs::copy_options::recursive);
  fs::remove_all(copy + "/Attachments");
  model->registry()->add(makeSource("copy", "alice", copy, tessaly::SourceFormat::macosMessagesFolder));
  model->saveRegistry("add copy");
  model->sources().scanAll();
  settle();
  model->sources().analyzeDuplicates();
  settle();
  const auto& findings = model->sources().duplicateFindings();
  ASSERT_EQ(findings.count("copy"), 1u);
  ASSERT_EQ(findings.count("live"), 1u);
  EXPECT_NE(findings.at("copy").relationship, "identical") << findings.at("copy").summary;
  EXPECT_EQ(findings.at("live").summary.find("exactly the same"), std::string::npos) << findings.at("live").summary;
  EXPECT_TRUE(model->sources().identicalGroups().empty());
}

// Two sources compared as identical; then a run reads a message only one of
// them holds. The comparison from before the run is not shown as current:
// it is dropped, and the one made again says they differ.
TEST_F(AppModelArchive, AComparisonFromBeforeARunIsNotShownAfterIt) {
  const std::string copy = home.home + "/copy";
  fs::copy(home.messages, copy, fs::copy_options::recursive);
  model->registry()->add(makeSource("copy", "alice", copy, tessaly::SourceFormat::macosMessagesFolder));
  model->saveRegistry("add copy");
  model->sources().scanAll();
  settle();
  model->sources().analyzeDuplicates();
  settle();
  ASSERT_EQ(model->sources().identicalGroups().size(), 1u);
  QSignalSpy dropped(&model->sources(), &SourcesModel::findingsDropped);

  // A message only this computer's Messages holds.
  tessaly::test::execFile(
      home.messages + "/chat.db",
      "INSERT INTO message (guid, text, handle_id, service, date, date_read, date_delivered, is_from_me, "
      "is_delivered, is_finished, is_read) SELECT 'ONLY-HERE', 'only here', handle_id, service, date + 1000000000, "
      "date_read, 0, is_from_me, 1, 1, 1 FROM message ORDER BY ROWID DESC LIMIT 1; "
      "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, (SELECT MAX(ROWID) FROM message) "
      "FROM chat_message_join ORDER BY message_id DESC LIMIT 1;");
  model->sources().scanAll();
  settle();
  EXPECT_TRUE(model->sources().identicalGroups().empty());
  EXPECT_TRUE(model->sources().duplicateFindings().empty());
  EXPECT_FALSE(model->sources().deletion());
  EXPECT_GE(dropped.count(), 1);

  model->sources().analyzeDuplicates();
  settle();
  EXPECT_TRUE(model->sources().identicalGroups().empty());
  ASSERT_EQ(model->sources().duplicateFindings().count("live"), 1u);
  EXPECT_EQ(model->sources().duplicateFindings().at("live").summary.find("exactly the same"), std::string::npos)
      << model->sources().duplicateFindings().at("live").summary;
}

// A run outdates the verdicts made before it, in the app or not: the report
// stays for the export's own check, but is no longer current, and the
// screens are told.
TEST_F(AppModelArchive, VerdictsFromBeforeARunAreNotCurrentAfterIt) {
  model->sources().scanAll();
  settle();
  model->sources().analyzeDeletion();
  settle();
  ASSERT_TRUE(model->sources().deletion());
  EXPECT_TRUE(model->sources().deletionCurrent());
  QSignalSpy dropped(&model->sources(), &SourcesModel::findingsDropped);
  model->sources().scanAll();
  settle();
  EXPECT_TRUE(model->sources().deletion());
  EXPECT_FALSE(model->sources().deletionCurrent());
  EXPECT_GE(dropped.count(), 1);
  model->sources().analyzeDeletion();
  settle();
  EXPECT_TRUE(model->sources().deletionCurrent());
}

// The saved script is the check the screen shows: after a source is added
// or removed, a run ends or a folder changes, the export refuses with a
// sentence that says what changed and writes nothing; a check made again
// is saved.
TEST_F(AppModelArchive, TheDryRunScriptIsWrittenOnlyFromACheckThatStillHolds) {
  using Change = std::function<void()>;
  const std::vector<std::tuple<std::string, Change, std::string>> cases = {
      {"a source added",
       [&] {
         model->registry()->add(makeSource("extra", "alice", home.home + "/elsewhere",
                                           tessaly::SourceFormat::macosMessagesFolder));
         model->saveRegistry("add extra");
       },
       "the source list"},
      {"a source removed", [&] { model->sources().removeSource("extra"); }, "the source list"},
      {"a run ended",
       [&] {
         model->sources().scanAll();
         settle();
       },
       "the archive's status"},
      {"a folder's database written",
       [&] {
         tessaly::test::execFile(home.messages + "/chat.db", "UPDATE message SET text = 'changed' WHERE ROWID = 1;");
       },
       "the folder " + home.messages},
      {"a file added to a folder", [&] { writeFile(home.messages + "/Attachments/new.txt", "new"); },
       "the folder " + home.messages},
      // A folder called safe leans on the archived objects: one written
      // over since, with bytes of its size, would leave its only good copy
      // in the folder the script removes.
      {"an archived object written over",
       [&] {
         const std::string objects = tessaly::ArchiveLayout(home.defaultRoot).attachmentsFolder("alice") + "/objects";
         std::string object;
         for (const auto& entry : fs::recursive_directory_iterator(objects))
           if (entry.is_regular_file()) object = entry.path().string();
         ASSERT_FALSE(object.empty());
         std::string bytes = tessaly::FileSystem::readFile(object);
         bytes[0] = static_cast<char>(bytes[0] ^ 1);
         std::fstream(object, std::ios::binary | std::ios::in | std::ios::out) << bytes;  // in place
       },
       "the archived attachments of alice"},
  };
  const std::string script = home.home + "/dry-run.sh";
  for (const auto& [what, change, changed] : cases) {
    SCOPED_TRACE(what);
    model->sources().analyzeDeletion();
    settle();
    ASSERT_TRUE(model->sources().deletion());
    change();
    model->setLastError(std::nullopt);
    EXPECT_FALSE(model->sources().exportDryRunScript(script));
    EXPECT_EQ(text(model->lastError()), "The dry-run script was not written: " + changed +
                                            " changed since the last Check Safety. Run Check Safety again, then "
                                            "export the script.");
    EXPECT_FALSE(fs::exists(script));
  }
  model->sources().analyzeDeletion();
  settle();
  model->setLastError(std::nullopt);
  EXPECT_TRUE(model->sources().exportDryRunScript(script));
  EXPECT_FALSE(model->lastError());
  EXPECT_TRUE(fs::exists(script));
}

TEST_F(AppModelArchive, FilterPreviewFollowsTheOwner) {
  model->sources().previewFilters("alice");
  settle();
  ASSERT_TRUE(model->sources().filterPreview());
  EXPECT_FALSE(model->sources().filterPreview()->impacts.empty());
  model->sources().previewFilters("");
  EXPECT_FALSE(model->sources().filterPreview());
  EXPECT_TRUE(model->sources().filterSuggestions().empty());
  model->sources().previewFilters("alice");
  settle();
  model->sources().previewFilters("nobody");
  EXPECT_FALSE(model->sources().filterPreview());
}

// A model over alice's live folder of 60 messages, scanned once under a
// rule that keeps every message out.
std::unique_ptr<AppModel> scannedWithEverythingKeptOut(AppModelHome& home) {
  home.makeLiveMessages(60, 6);
  home.registerLiveSource("live", "alice");
  auto model = home.makeModel();
  const tessaly::FilterRule any{
      "any", tessaly::FilterRule::Kind::pattern, ".", tessaly::FilterRule::Effect::exclude, std::nullopt, true};
  model->sources().setFilters(tessaly::FilterSet{{any}, {}});
  model->sources().scanAll();
  settle();
  return model;
}

// A rule that kept messages out of the archive: the filter preview counts
// them, as the scan did, though the archive never held them; once the rule
// is removed the next scan brings them in, and the health panel says so.
TEST(AppModelFilters, ThePreviewCountsWhatARuleKeptOutAndALiftedRuleLetsItIn) {
  AppModelHome home;
  auto model = scannedWithEverythingKeptOut(home);
  ASSERT_TRUE(model->report()) << text(model->lastError());
  const int64_t keptOut = model->report()->filteredOut.value_or(0);
  ASSERT_GT(keptOut, 0);

  model->sources().previewFilters("alice");
  settle();
  ASSERT_TRUE(model->sources().filterPreview());
  EXPECT_EQ(model->sources().filterPreview()->excludedMessages(), keptOut);
  EXPECT_EQ(model->sources().filterPreview()->alreadyArchived, 0);

  model->sources().setFilters(tessaly::FilterSet{});
  model->sources().scanAll();
  settle();
  ASSERT_TRUE(model->report());
  EXPECT_EQ(model->report()->newThisRun, keptOut);
  EXPECT_EQ(model->report()->totalUniqueMessages, 60);
}

// The Filters screen left open while a run archives: its counts are what
// the archive keeps after the run, with the rules as they are now.
TEST(AppModelFilters, ThePreviewIsRedoneAfterARun) {
  AppModelHome home;
  auto model = scannedWithEverythingKeptOut(home);
  ASSERT_TRUE(model->report()) << text(model->lastError());
  const auto archived = [&] {
    int64_t held = 0;
    for (const auto& impact : model->sources().filterPreview()->impacts) held += impact.archivedMessages.value_or(-1);
    return held;
  };
  model->sources().previewFilters("alice");
  settle();
  ASSERT_TRUE(model->sources().filterPreview());
  ASSERT_EQ(archived(), 0);
  ASSERT_GT(model->sources().filterPreview()->excludedMessages(), 0);

  model->sources().setFilters(tessaly::FilterSet{});
  model->sources().scanAll();
  settle();
  ASSERT_EQ(model->report()->totalUniqueMessages, 60);
  ASSERT_TRUE(model->sources().filterPreview());
  EXPECT_EQ(archived(), 60);
  EXPECT_EQ(model->sources().filterPreview()->excludedMessages(), 0);
}

// ------------------------------------------------------------ anchors

TEST(AppModelAnchors, RetryTexts) {
  using Outcome = ProofModel::AnchorQueue::RetryOutcome;
  EXPECT_EQ(ProofModel::anchorRetryText(Outcome{}), std::nullopt);
  EXPECT_EQ(text(ProofModel::anchorRetryText(Outcome{0, 0, 0, 3, true})), "3 waiting; checked recently.");
  EXPECT_EQ(text(ProofModel::anchorRetryText(Outcome{0, 0, 1, 2, false})), "Anchored 0 of 0; 2 still waiting.");
  EXPECT_EQ(text(ProofModel::anchorRetryText(Outcome{1200, 1000, 0, 200, false})),
            "Anchored 1000 of 1200; 200 still waiting.");
}

TEST(AppModelAnchors, StartUpRetriesUnforcedAndPublishesTheCount) {
  AppModelHome home;
  home.anchors->setServerUp(false);
  home.anchors->setQueued({"/a.qxseal.json", "/b.qxseal.json"});
  auto model = home.makeModelWithoutTasks();
  EXPECT_EQ(model->proof().pendingAnchorCount(), 2);
  EXPECT_FALSE(model->proof().lastAnchorRetry());
  settle();
  EXPECT_EQ(home.anchors->retries(), std::vector<bool>{false});
  EXPECT_EQ(text(model->proof().lastAnchorRetry()), "Anchored 0 of 2; 2 still waiting.");
  home.anchors->setServerUp(true);
  model->proof().retryPendingAnchors(true);
  settle();
  EXPECT_EQ(model->proof().pendingAnchorCount(), 0);
  EXPECT_EQ(text(model->proof().lastAnchorRetry()), "Anchored 2 of 2; 0 still waiting.");
}

TEST(AppModelAnchors, OneRetryPassAtATimeWhoeverAsks) {
  AppModelHome home;
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  home.anchors->setServerUp(false);
  home.anchors->setQueued({"/a.qxseal.json"});
  auto model = home.makeModel();
  QCoreApplication::processEvents();  // the start-up retry is submitted, not run
  int finished = 0;
  model->proof().retryPendingAnchors(true, [&] { ++finished; });  // a press while it runs
  model->proof().retryPendingAnchors(true, [&] { ++finished; });
  EXPECT_EQ(finished, 2);  // told at once that nothing more was started
  drain(*manual);
  EXPECT_EQ(home.anchors->retries(), std::vector<bool>{false});

  // Once the pass is over, the next one runs.
  model->proof().retryPendingAnchors(true, [&] { ++finished; });
  drain(*manual);
  EXPECT_EQ(home.anchors->retries(), (std::vector<bool>{false, true}));
  EXPECT_EQ(finished, 3);
}

// ------------------------------------------------------------ settings files

TEST(AppModelSettings, AnUnreadableFiltersFileIsNeverReplaced) {
  AppModelHome home;
  home.writeSetting("filters.json", "");
  auto model = home.makeModel();
  EXPECT_EQ(model->sources().filters(), tessaly::FilterSet{});
  model->sources().saveFilters();
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your filters: ", 0), 0u);
  EXPECT_EQ(fs::file_size(home.setting("filters.json")), 0u);
}

TEST(AppModelSettings, AFailedFiltersSaveKeepsTheRules) {
  AppModelHome home;
  fs::create_directories(home.setting("filters.json"));  // a folder where the file goes
  auto model = home.makeModel();
  tessaly::FilterSet rules;
  rules.global.push_back(tessaly::FilterRule{});
  model->sources().setFilters(rules);
  model->sources().saveFilters();
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your filters: ", 0), 0u);
  EXPECT_EQ(model->sources().filters(), rules);
}

TEST(AppModelSettings, AFailedAlertSaveStillRechecksHealth) {
  AppModelHome home;
  fs::create_directories(home.setting("alerts.json"));
  // A chosen archive drive that is not there: an alert to switch off.
  home.defaults->setValue("destinationRoot", QString::fromStdString(home.home + "/Drives/Archive"));
  auto model = home.makeModel();
  ASSERT_FALSE(model->health().activeAlerts().empty());
  model->health().setAlertSettings(tessaly::HealthAlertSettings(false, 7));
  model->health().saveAlertSettings();
  EXPECT_EQ(text(model->lastError()).rfind("Could not save your notification settings: ", 0), 0u);
  EXPECT_TRUE(model->health().activeAlerts().empty());
}

TEST(AppModelSettings, UnreadableContactNamesAreKeptAndNewOnesStillApply) {
  AppModelHome home;
  home.writeSetting("contacts-overrides.json", "{broken");
  const std::string before = sha256OfFile(home.setting("contacts-overrides.json"));
  auto model = home.makeModel();
  auto names = model->reading().overrides();
  names.set("+15550001", "Grandma");
  model->reading().setOverrides(names);
  model->reading().saveContactOverrides();
  EXPECT_EQ(model->reading().resolver()->displayName("+15550001"), std::optional<std::string>("Grandma"));
  EXPECT_EQ(text(model->lastError()).rfind("Could not save the name you entered: ", 0), 0u);
  EXPECT_NE(text(model->lastError()).find(". It will be lost when you quit."), std::string::npos);
  EXPECT_EQ(sha256OfFile(home.setting("contacts-overrides.json")), before);
}

TEST(AppModelSettings, ContactsDeniedKeepTheEarlierCounts) {
  AppModelHome home;
  writeFile(home.settings + "/Contacts/a.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Grandma\r\nTEL:+1 555 0001\r\nEND:VCARD\r\n");
  auto model = home.makeModel();
  EXPECT_EQ(model->reading().contactsAuthorization(), tessaly::ContactsAuthorization::authorized);
  EXPECT_EQ(model->reading().contactsScanned(), 1);
  const auto loaded = model->reading().contactsLoadedCount();
  EXPECT_GE(loaded, 1);
  // A file where the Contacts folder belongs reads as access denied.
  fs::remove_all(home.settings + "/Contacts");
  writeFile(home.settings + "/Contacts", "");
  model->reading().requestContactsAccess();
  settle();
  EXPECT_EQ(model->reading().contactsAuthorization(), tessaly::ContactsAuthorization::denied);
  EXPECT_EQ(model->reading().contactsLoadedCount(), loaded);
}

// ------------------------------------------------------------ schedule

// At start-up an installed schedule that carries something else than what
// the app would install now (an earlier version's unit without the filters
// pair, a moved engine) is written again; a current one is left alone.
TEST(AppModelSchedule, StartUpRewritesAnInstalledScheduleThatIsNotCurrent) {
  AppModelHome home;
  {
    auto model = home.makeModel();
    settle();
    EXPECT_TRUE(home.schedule->installs().empty());
    ScheduleRequest earlier = model->health().scheduleRequest();
    earlier.filtersPath.clear();
    home.schedule->setInstalledWith(earlier);
  }
  auto model = home.makeModel();
  settle();
  ASSERT_EQ(home.schedule->installs().size(), 1u);
  EXPECT_EQ(home.schedule->installs()[0], model->health().scheduleRequest());
  EXPECT_EQ(home.schedule->installs()[0].filtersPath, home.setting("filters.json"));
  EXPECT_FALSE(model->lastError());

  auto again = home.makeModel();
  settle();
  EXPECT_EQ(home.schedule->installs().size(), 1u);
}

// Started after the archive folder changed, the app installs the run for the
// new folder; when that fails, the run installed for the earlier folder goes
// on, and the banner says which folder it still archives into.
TEST(AppModelSchedule, StartUpSaysWhereTheRunStillArchivesWhenItCannotFollow) {
  AppModelHome home;
  ScheduleRequest earlier;
  {
    auto model = home.makeModel();
    earlier = model->health().scheduleRequest();
    earlier.archiveRoot = home.home + "/old archive";
    home.schedule->setInstalledWith(earlier);
  }
  home.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  auto model = home.makeModel();
  settle();
  ASSERT_EQ(home.schedule->installs().size(), 1u);
  EXPECT_EQ(home.schedule->installs()[0], model->health().scheduleRequest());
  EXPECT_EQ(home.schedule->installedArchiveRoot(), earlier.archiveRoot);
  EXPECT_EQ(text(model->lastError()),
            "The nightly run could not be moved to the new archive folder: it still archives into " +
                earlier.archiveRoot +
                " every night. Choose the folder again in Settings once the reason below is dealt with.\nCould not "
                "register the schedule: Failed to connect to bus: No medium found");
}

// The logs folder the installed run's units append to, gone (cleaned away
// with the rest of ~/.local/state): systemd makes no folder for those logs,
// so every night would fail before the engine runs and leave no line. At
// start-up the app makes it again, with its logs and their room, through
// the real installer over a stand-in systemctl.
TEST(AppModelSchedule, StartUpMakesTheInstalledRunsLogsFolderAgain) {
  AppModelHome home;
  ScheduleInstaller::Setup setup;
  setup.appIdentifier = "org.tessaly.Penwold";
  setup.unitFolder = home.home + "/.config/systemd/user";
  setup.logsFolder = home.home + "/.local/state/Tessaly";
  setup.enginePath = QXCTL_PATH;
  auto calls = std::make_shared<std::vector<std::vector<std::string>>>();
  setup.systemctl = [calls](const std::vector<std::string>& arguments) {
    calls->push_back(arguments);
    return ScheduleInstaller::CommandResult{0, ""};
  };
  auto backend = std::make_shared<SystemdScheduleBackend>(setup);
  AppEnvironment environment = home.environment();
  environment.schedule = backend;
  {
    AppModel model(environment, home.hooks());
    settle();
    backend->install(model.health().scheduleRequest());
  }
  std::filesystem::remove_all(home.home + "/.local/state");
  const std::string service = tessaly::FileSystem::readFile(ScheduleInstaller::servicePath(setup));

  AppModel model(environment, home.hooks());
  settle();
  EXPECT_TRUE(std::filesystem::is_directory(setup.logsFolder));
  for (const char* name : {tessaly::ScheduledRunLog::kFileName, tessaly::ScheduledRunLog::kStartsFileName})
    EXPECT_TRUE(std::filesystem::is_regular_file(setup.logsFolder + "/" + name)) << name;
  EXPECT_EQ(tessaly::FileSystem::readFile(ScheduleInstaller::servicePath(setup)), service);
  EXPECT_TRUE(backend->isInstalled());
  EXPECT_FALSE(model.lastError());
}

TEST(AppModelSchedule, ANewArchiveRootReinstallsAnInstalledSchedule) {
  AppModelHome home;
  auto model = home.makeModel();
  model->setDestinationRoot(home.home + "/first");
  EXPECT_TRUE(home.schedule->installs().empty());
  EXPECT_EQ(home.defaults->value("destinationRoot").toString().toStdString(), home.home + "/first");

  home.schedule->setInstalled(true);
  model->setDestinationRoot(home.home + "/second root");
  settle();
  ASSERT_EQ(home.schedule->installs().size(), 1u);
  const ScheduleRequest request = home.schedule->installs()[0];
  EXPECT_EQ(request.archiveRoot, home.home + "/second root");
  EXPECT_EQ(request.registryPath, home.setting("sources.json"));
  EXPECT_EQ(request.filtersPath, home.setting("filters.json"));
  EXPECT_EQ(request.machineID, home.machineID);
  EXPECT_EQ(request.hour, 3);
  EXPECT_EQ(request.minute, 30);

  // The reinstall fails: the run installed for the second root goes on, and
  // the banner says where it still archives, with the installer's words.
  home.schedule->failNextInstall("no user manager");
  model->setDestinationRoot(home.home + "/third");
  settle();
  EXPECT_EQ(text(model->lastError()),
            "The nightly run could not be moved to the new archive folder: it still archives into " + home.home +
                "/second root every night. Choose the folder again in Settings once the reason below is dealt "
                "with.\nCould not register the schedule: no user manager");
  EXPECT_EQ(home.schedule->installedArchiveRoot(), home.home + "/second root");
}

}  // namespace
}  // namespace penwold

namespace penwold {
namespace {

// ------------------------------------------------------------ first-run model

TEST(AppModelOnboarding, MadeOnFirstUseAndKept) {
  test::AppModelHome home;
  auto model = home.makeModel();
  EXPECT_EQ(model->onboarding(), nullptr);  // no factory wired
  int made = 0;
  int marker = 0;
  AppModel* madeWith = nullptr;
  model->setOnboardingFactory([&](AppModel& owner) {
    ++made;
    madeWith = &owner;
    // A stand-in object: the real first-run model lives with its screens.
    return std::shared_ptr<OnboardingModel>(std::shared_ptr<void>(), reinterpret_cast<OnboardingModel*>(&marker));
  });
  OnboardingModel* first = model->onboarding();
  EXPECT_EQ(first, reinterpret_cast<OnboardingModel*>(&marker));
  EXPECT_EQ(model->onboarding(), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(madeWith, model.get());
}

}  // namespace
}  // namespace penwold
