// The health panel, the coverage screen and the menu-bar view over a
// temporary home: STATUS.json fixtures, real runs and analyses.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <thread>
#include <cmath>
#include <fstream>
#include <functional>

#include "platform/FileSystem.h"
#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/screens/coverage/CoverageView.h"
#include "app/screens/coverage/CoverageViewModel.h"
#include "app/screens/health/HealthView.h"
#include "app/screens/health/ManifestPanel.h"
#include "app/screens/status/MenuBarView.h"
#include "app/screens/health/SealedExportsPanel.h"
#include "app/model/Executor.h"
#include "app/widgets/SymbolLabel.h"
#include "app/support/AppModelFixture.h"
#include "app/support/Screenshot.h"
#include "analysis/ScheduledRunLog.h"
#include "app/model/NightlyRun.h"
#include "common/Json.h"
#include "ingest/FilterSet.h"
#include "ingest/ScheduleArguments.h"
#include "run/VorpEngine.h"
#include "support/ArchiveRunTest.h"
#include "support/ChildProcess.h"
#include "common/Path.h"
#include "settings/ArchiveLayout.h"
#include "settings/MachineIdentity.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::CoverageGap;
using tessaly::CoverageReport;
using tessaly::GapKind;
using tessaly::TimePoint;
using test::settle;

constexpr double day = 86400;

class HealthScreensTest : public ::testing::Test {
 protected:
  TimePoint now() const { return home.clock->now(); }

  CoverageReport report(double ageSeconds) const {
    CoverageReport r;
    r.generatedAt = now() - ageSeconds;
    r.totalUniqueMessages = 1234;
    r.newThisRun = 12;
    r.duplicatesCollapsed = 40;
    r.corroboratedMessages = 600;
    return r;
  }

  // The archive's STATUS.json alone: whichever computer finished last.
  void writeStatus(const CoverageReport& r) const {
    tessaly::test::writeFile(tessaly::Path::join(home.defaultRoot, "STATUS.json"), tessaly::toJson(r).dump());
  }

  // A run of this computer: STATUS.json and this computer's own report.
  void writeOwnRun(const CoverageReport& r) const {
    writeStatus(r);
    tessaly::test::writeFile(ownReportPath(), tessaly::toJson(r).dump());
  }

  std::string ownReportPath() const { return home.defaultRoot + "/machines/" + home.machineID + ".json"; }

  // The nightly run is installed and its log is nightLog; this computer's
  // last night, ten hours ago, was good. The app is started.
  std::unique_ptr<AppModel> openAfterAGoodNight() {
    std::filesystem::create_directories(nightLogs);
    home.schedule->setLogsFolder(nightLogs);
    home.schedule->setInstalled(true);
    writeOwnRun(report(10 * 3600));
    auto model = home.makeModel();
    settle();
    return model;
  }

  CoverageGap gap(GapKind kind, double startDay, double endDay, std::optional<std::string> note) const {
    CoverageGap g;
    g.owner = "ann";
    g.start = now() - (400 - startDay) * day;
    g.end = now() - (400 - endDay) * day;
    g.days = static_cast<int64_t>(endDay - startDay);
    g.kind = kind;
    g.note = std::move(note);
    return g;
  }

  template <typename T>
  T* find(QWidget& view, const QString& name) {
    T* w = view.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  bool shown(QWidget& view, const QString& name) {
    QWidget* w = view.findChild<QWidget*>(name);
    return w != nullptr && w->isVisible();
  }
  QString label(QWidget& view, const QString& name) {
    if (auto* s = view.findChild<SymbolLabel*>(name)) return s->text();
    if (auto* l = view.findChild<QLabel*>(name)) return l->text();
    ADD_FAILURE() << name.toStdString();
    return {};
  }

  test::AppModelHome home;
  std::string nightLogs = home.home + "/.local/state/Tessaly";
  std::string nightLog = nightLogs + "/" + tessaly::ScheduledRunLog::kFileName;
};

TEST_F(HealthScreensTest, NoReportNoAlerts) {
  std::filesystem::create_directories(home.defaultRoot);
  auto model = home.makeModel();
  model->health().checkHealth(false);
  ASSERT_TRUE(model->health().activeAlerts().empty());
  HealthView view(*model);
  view.resize(720, 600);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  EXPECT_FALSE(shown(view, "alertsBox"));
  EXPECT_TRUE(shown(view, "noReport"));
  EXPECT_EQ(find<QWidget>(view, "noReport")->findChild<QLabel*>("unavailableTitle")->text(), "No run yet");
  EXPECT_FALSE(view.manifestPanel()->isVisible());
  EXPECT_FALSE(view.sealedExportsPanel()->isVisible());
  EXPECT_FALSE(shown(view, "lastRunBox"));
  // Shown with no verdict yet: the access probe runs.
  EXPECT_EQ(home.probeRuns->load(), 1);
  test::saveScreenshot(view, "health-no-report");
}

TEST_F(HealthScreensTest, AlertsAndTheNotificationsNote) {
  home.schedule->setInstalled(true);  // switched on, never ran
  home.notifications->setAuthorization(NotificationCenter::Authorization::authorized);
  auto model = home.makeModel();
  model->health().checkHealth(false);
  ASSERT_FALSE(model->health().activeAlerts().empty());
  HealthView view(*model);
  view.resize(720, 600);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  EXPECT_TRUE(shown(view, "alertsBox"));
  EXPECT_EQ(label(view, "alertTitle0"), QString::fromStdString(model->health().activeAlerts()[0].title()));
  EXPECT_EQ(label(view, "alertBody0"), QString::fromStdString(model->health().activeAlerts()[0].body()));
  EXPECT_FALSE(shown(view, "notificationsNote"));
  test::saveScreenshot(view, "health-alerts");

  home.notifications->setAuthorization(NotificationCenter::Authorization::denied);
  bool refreshed = false;
  model->health().notifier().refreshAuthorization([&] { refreshed = true; });
  settle();
  ASSERT_TRUE(refreshed);
  QTest::mouseClick(find<QPushButton>(view, "refreshButton"), Qt::LeftButton);
  settle();
  EXPECT_EQ(label(view, "notificationsNote"),
            "Notifications are off, so you will only see these by opening this panel.");
  test::saveScreenshot(view, "health-alerts-notifications-off");
}

// The archive folder is moved after the nightly run was installed: the
// next scheduled run (the built qxctl with the timer's arguments, its
// standard error appended to the log as systemd does) starts no new archive,
// and the app shows its sentence and time at its next start.
TEST_F(HealthScreensTest, AScheduledRunThatFailedIsShownAtTheNextStart) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const std::string logs = home.home + "/.local/state/Tessaly";
  std::filesystem::create_directories(logs);
  home.schedule->setLogsFolder(logs);
  home.schedule->setInstalled(true);
  const ScheduleRequest request = NightlyRun::request(home.settings, home.defaultRoot, home.machineID);
  const std::vector<std::string> arguments = tessaly::ScheduleArguments::ingest(
      QXCTL_PATH, request.registryPath, request.archiveRoot, request.filtersPath, request.machineID, true);
  const std::vector<std::string> timerEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  auto nightly = [&] {
    const tessaly::test::ChildResult ran = tessaly::test::runChildProcess(
        QXCTL_PATH, std::vector<std::string>(arguments.begin() + 1, arguments.end()), timerEnvironment);
    std::ofstream(logs + "/ingest.error.log", std::ios::app) << ran.err;
    return ran;
  };
  // The first archive, made by hand, then one nightly run into it.
  ASSERT_EQ(tessaly::test::runChildProcess(QXCTL_PATH, {"ingest", "--registry", request.registryPath, "--dest",
                                                        request.archiveRoot, "--machine-id", home.machineID},
                                           timerEnvironment)
                .status,
            0);
  ASSERT_EQ(nightly().status, 0);

  std::filesystem::rename(home.defaultRoot, home.home + "/Moved Archive");
  const tessaly::test::ChildResult failed = nightly();
  EXPECT_EQ(failed.status, 1);
  const std::string sentence = "the archive folder " + home.defaultRoot +
                               " is missing, so this scheduled run archived nothing and started no new archive in "
                               "its place: if you moved or renamed the folder, choose it in Penwold's Settings; if "
                               "it is on a disk, attach the disk";
  EXPECT_TRUE(failed.err.ends_with("\nERROR: " + sentence + "\n")) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(home.defaultRoot));

  auto model = home.makeModel();
  model->health().checkHealth(false);
  const auto failure = tessaly::ScheduledRunLog::lastFailure(logs + "/ingest.error.log");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->sentence, sentence);
  const std::vector<tessaly::HealthAlert> expected = {
      tessaly::HealthAlert::destinationUnreachable(home.defaultRoot),
      tessaly::HealthAlert::scheduledRunFailed(sentence, failure->at)};
  EXPECT_EQ(model->health().activeAlerts(), expected);
  HealthView view(*model);
  view.resize(720, 700);
  view.show();
  settle();
  EXPECT_EQ(label(view, "alertBody1"), QString::fromStdString(expected[1].body()));
  test::saveScreenshot(view, "health-scheduled-run-failed");

  // The moved folder chosen in Settings: the run is installed for it, and
  // the failure of the run installed before is no longer shown.
  model->setDestinationRoot(home.home + "/Moved Archive");
  settle();
  ASSERT_EQ(home.schedule->installedArchiveRoot(), home.home + "/Moved Archive");
  model->health().checkHealth(false);
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

// The nightly run as the timer starts it over one home: its standard error
// appended to the log the app reads.
struct NightlyHome {
  test::AppModelHome& home;
  std::string logs = home.home + "/.local/state/Tessaly";
  std::vector<std::string> arguments;

  explicit NightlyHome(test::AppModelHome& h) : home(h) {
    std::filesystem::create_directories(logs);
    home.schedule->setLogsFolder(logs);
    home.schedule->setInstalled(true);
    const ScheduleRequest request = NightlyRun::request(home.settings, home.defaultRoot, home.machineID);
    arguments = tessaly::ScheduleArguments::ingest(QXCTL_PATH, request.registryPath, request.archiveRoot,
                                                   request.filtersPath, request.machineID, true);
  }
  tessaly::test::ChildResult run(std::vector<std::string> argv) const {
    const tessaly::test::ChildResult ran = tessaly::test::runChildProcess(
        QXCTL_PATH, std::vector<std::string>(argv.begin() + 1, argv.end()), {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
    std::ofstream(logs + "/ingest.error.log", std::ios::app) << ran.err;
    return ran;
  }
  tessaly::test::ChildResult nightly() const { return run(arguments); }
  // The first archive, made by hand as the app's first scan makes it: as
  // this computer, whose id the app gives its runs.
  tessaly::test::ChildResult archiveByHand() const {
    return run({QXCTL_PATH, "ingest", "--registry", home.settings + "/sources.json", "--dest", home.defaultRoot,
                "--machine-id", home.machineID});
  }
  // A night whose source list was moved away fails; the list is put back.
  tessaly::test::ChildResult nightWithoutTheList() const {
    const std::string list = home.settings + "/sources.json";
    std::filesystem::rename(list, list + ".moved");
    const tessaly::test::ChildResult ran = nightly();
    std::filesystem::rename(list + ".moved", list);
    return ran;
  }
  std::optional<tessaly::ScheduledRunLog::Failure> failure() const {
    return tessaly::ScheduledRunLog::lastFailure(logs + "/ingest.error.log");
  }
  // Another computer sharing the archive folder archives another owner into
  // it from the same Messages folder.
  int otherComputerArchives(const std::string& machineID) const {
    const std::string otherList = home.home + "/other-computer/sources.json";
    std::filesystem::create_directories(home.home + "/other-computer");
    {
      tessaly::SourceRegistry other(otherList, {});
      other.add(tessaly::test::makeSource("bob-live", "bob", home.messages, tessaly::SourceFormat::liveChatDB));
      other.save();
    }
    return tessaly::test::runChildProcess(
               QXCTL_PATH, {"ingest", "--registry", otherList, "--dest", home.defaultRoot, "--machine-id", machineID},
               {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"})
        .status;
  }
};

// An owner whose sources were archived before, whose archive is gone from
// the folder the nightly run archives into: the run starts no archive in its
// place and Health shows the failure, naming the owner's folder.
TEST_F(HealthScreensTest, AnArchivedOwnerMovedAwayIsAFailedNightOnHealth) {
  const struct {
    const char* name;
    std::function<void(const std::string& root)> move;
  } cases[] = {
      {"contents moved",
       [](const std::string& root) {
         const std::string drive = root + "-new-drive";
         std::filesystem::create_directories(drive);
         for (const auto& entry : std::filesystem::directory_iterator(root))
           std::filesystem::rename(entry.path(), drive + "/" + entry.path().filename().string());
       }},
      {"owner folder moved",
       [](const std::string& root) { std::filesystem::rename(root + "/alice", root + "-alice"); }},
      {"folder made again",
       [](const std::string& root) {
         std::filesystem::rename(root, root + "-old");
         std::filesystem::create_directories(root);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppModelHome h;
    h.makeLiveMessages(30);
    h.registerLiveSource("live", "alice");
    const NightlyHome night(h);
    ASSERT_EQ(night.archiveByHand().status, 0);
    ASSERT_EQ(night.nightly().status, 0);
    c.move(h.defaultRoot);
    const tessaly::test::ChildResult failed = night.nightly();
    EXPECT_EQ(failed.status, 1);
    const std::string store = h.defaultRoot + "/alice/vorp.db";
    EXPECT_FALSE(std::filesystem::exists(store));
    const auto failure = night.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sentence, "the archive folder " + h.defaultRoot +
                                     "/alice is missing, so this scheduled run archived nothing and started no new "
                                     "archive in its place: if you moved or renamed the folder, choose it in "
                                     "Penwold's Settings; if it is on a disk, attach the disk");
    auto model = h.makeModel();
    model->health().checkHealth(false);
    const auto& alerts = model->health().activeAlerts();
    EXPECT_NE(std::find(alerts.begin(), alerts.end(),
                        tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at)),
              alerts.end())
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(store));
  }
}

// Two computers share one archive folder. This computer's nightly run fails;
// then the other computer's run succeeds, and its report is the folder's
// STATUS.json. This computer's failure stays on Health (compared with its own
// last report), and "Last run" names the computer whose run it shows.
TEST_F(HealthScreensTest, AnotherComputersGoodRunLeavesThisComputersFailedNightShown) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);
  ASSERT_EQ(night.nightly().status, 0);

  // This computer's source list is moved away: its night fails.
  EXPECT_EQ(night.nightWithoutTheList().status, 1);
  const auto failure = night.failure();
  ASSERT_TRUE(failure);

  // The other computer archives another owner into the same folder, later.
  const std::string other = "99999999-8888-7777-6666-555555555555";
  ASSERT_EQ(night.otherComputerArchives(other), 0);
  auto later = tessaly::VorpEngine::readStatus(home.defaultRoot + "/STATUS.json");
  ASSERT_TRUE(later);
  later->generatedAt = failure->at + 60;
  for (const std::string& path : {home.defaultRoot + "/STATUS.json", home.defaultRoot + "/machines/" + other + ".json"})
    tessaly::test::writeFile(path, tessaly::toJson(*later).dump());

  auto model = home.makeModel();
  model->health().checkHealth(false);
  const std::vector<tessaly::HealthAlert> expected = {
      tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at)};
  EXPECT_EQ(model->health().activeAlerts(), expected);
  HealthView view(*model);
  view.resize(720, 800);
  view.show();
  settle();
  EXPECT_EQ(label(view, "alertBody0"), QString::fromStdString(expected[0].body()));
  EXPECT_EQ(label(view, "lastRunElsewhere"), "This run was made on Computer 99999999, not on this computer.");
  test::saveScreenshot(view, "health-failed-night-beside-another-computers-run");

  // This computer's own later run: its failure is over, and "Last run" is
  // its own. Reports and stamps name whole seconds: the later night comes in
  // a later second, as nights do.
  while (std::floor(tessaly::TimePoint::now().secondsSince1970) <= std::floor(failure->at.secondsSince1970))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(night.nightly().status, 0);
  model->reloadStatus();
  model->health().checkHealth(false);
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
  EXPECT_EQ(model->health().lastRunElsewhere(), std::nullopt);
}

// Two computers share one archive folder. This computer's night finds its
// Messages folder unreadable and says so in its report; the other computer's
// later good run replaces STATUS.json. The unreadable source is this
// computer's, and stays on its Health.
TEST_F(HealthScreensTest, AnotherComputersGoodRunLeavesThisComputersUnreadableSourceShown) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);

  const std::string away = home.home + "/messages-away";
  std::filesystem::rename(home.messages, away);
  const tessaly::test::ChildResult unreadable = night.nightly();
  ASSERT_EQ(unreadable.status, 0) << unreadable.err;
  std::filesystem::rename(away, home.messages);
  const auto own = tessaly::VorpEngine::readStatus(home.defaultRoot + "/machines/" + home.machineID + ".json");
  ASSERT_TRUE(own);
  ASSERT_EQ(own->sources.size(), 1u);
  ASSERT_FALSE(own->sources[0].reachable);

  ASSERT_EQ(night.otherComputerArchives("99999999-8888-7777-6666-555555555555"), 0);

  auto model = home.makeModel();
  ASSERT_TRUE(model->report());
  ASSERT_TRUE(model->report()->sources.at(0).reachable);  // the other computer's run
  model->health().checkHealth(false);
  ASSERT_EQ(own->verificationErrors, std::vector<std::string>{"source live unreachable"});
  const std::vector<tessaly::HealthAlert> expected = {tessaly::HealthAlert::sourceUnreachable("live", 1),
                                                      tessaly::HealthAlert::runFailed("source live unreachable")};
  EXPECT_EQ(model->health().activeAlerts(), expected);
  EXPECT_EQ(model->health().lastRunElsewhere(), "Computer 99999999");
}

// Staleness is this computer's own: another computer's fresh run hides no
// old night here, and another computer's old run makes no fresh one stale.
// A computer with no report of its own shows what a computer that never ran
// shows.
TEST_F(HealthScreensTest, StaleAlertsJudgeThisComputersOwnReport) {
  const std::string other = "99999999-8888-7777-6666-555555555555";
  const struct {
    const char* name;
    std::optional<double> ownAge;
    double otherAge;
    std::vector<tessaly::HealthAlert> expected;
  } cases[] = {
      {"own 12 days old, other's fresh", 12 * day, 60,
       {tessaly::HealthAlert::stale(12, tessaly::HealthAlertSettings::defaultStalenessThresholdDays)}},
      {"own fresh, other's 12 days old", 60, 12 * day, {}},
      {"no own report, other's fresh", std::nullopt, 60, {tessaly::HealthAlert::neverRan()}},
  };
  home.schedule->setInstalled(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.defaultRoot);
    std::filesystem::create_directories(home.defaultRoot + "/machines");
    // STATUS.json holds whichever run finished last.
    const bool ownLast = c.ownAge && *c.ownAge < c.otherAge;
    if (c.ownAge)
      tessaly::test::writeFile(home.defaultRoot + "/machines/" + home.machineID + ".json",
                               tessaly::toJson(report(*c.ownAge)).dump());
    tessaly::test::writeFile(home.defaultRoot + "/machines/" + other + ".json",
                             tessaly::toJson(report(c.otherAge)).dump());
    writeStatus(report(ownLast ? *c.ownAge : c.otherAge));
    auto model = home.makeModel();
    model->health().checkHealth(false);
    EXPECT_EQ(model->health().activeAlerts(), c.expected);
  }
}

// A good night that writes a warning (an unreadable filter file) after a
// failed one: the failure keeps its own time and stays behind the good
// night's report.
TEST_F(HealthScreensTest, AWarningOfALaterGoodNightBringsNoFailureBack) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  tessaly::FilterSet{}.save(home.settings + "/filters.json", false);
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);
  ASSERT_EQ(night.nightWithoutTheList().status, 1);
  const auto failure = night.failure();
  ASSERT_TRUE(failure);

  home.writeSetting("filters.json", "{ not json");
  const tessaly::test::ChildResult good = night.nightly();
  ASSERT_EQ(good.status, 0) << good.err;
  // Its warning, then its start line once it knows the computer it runs as.
  ASSERT_TRUE(good.err.starts_with("WARNING: ")) << good.err;
  const auto goodStart = tessaly::ScheduledRunLog::lastStartIn(good.err);
  ASSERT_TRUE(goodStart) << good.err;
  // The good night's report, dated after the failure's second and no
  // earlier than its own start's (a loaded machine may start it seconds later).
  auto report = tessaly::VorpEngine::readStatus(home.defaultRoot + "/STATUS.json");
  ASSERT_TRUE(report);
  report->generatedAt = std::max(failure->at, goodStart->at) + 1;
  for (const std::string& path :
       {home.defaultRoot + "/STATUS.json", home.defaultRoot + "/machines/" + home.machineID + ".json"})
    tessaly::test::writeFile(path, tessaly::toJson(*report).dump());
  EXPECT_EQ(night.failure()->at, failure->at);

  auto model = home.makeModel();
  model->health().checkHealth(false);
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

TEST_F(HealthScreensTest, StaleOnlyStrictlyAfterFortyEightHours) {
  struct Case {
    double age;
    bool stale;
    const char* shot;
  };
  const Case cases[] = {
      {60, false, "health-fresh"},
      {3 * 3600 + 12 * 60, false, "health-hours-and-minutes"},
      {172800, false, "health-exactly-48h"},
      {172801, true, "health-48h-and-1s"},
      {47 * 3600 + 59 * 60 + 172801 - 172800, false, "health-hours-and-minutes-long"},
      {3 * 86400 + 23 * 3600, true, "health-days-and-hours"}};
  for (const Case& c : cases) {
    writeOwnRun(report(c.age));
    auto model = home.makeModel();
    HealthView view(*model);
    view.resize(720, 900);
    view.show();
    settle();  // widgets added to a shown page appear on the next event turn
    ASSERT_TRUE(shown(view, "lastRunBox")) << c.age;
    EXPECT_EQ(model->health().isStale(), c.stale);
    EXPECT_EQ(find<QLabel>(view, "statusDot")->property("tint").toString(), c.stale ? "orange" : "green");
    EXPECT_EQ(shown(view, "staleMark"), c.stale) << c.age;
    EXPECT_TRUE(label(view, "lastRunAgo").endsWith(" ago"));
    // On one line, the mark beside it.
    auto* ago = find<QLabel>(view, "lastRunAgo");
    EXPECT_GE(ago->width(), ago->fontMetrics().horizontalAdvance(ago->text())) << c.age;
    EXPECT_LT(ago->height(), 2 * ago->fontMetrics().lineSpacing()) << c.age;
    EXPECT_EQ(label(view, "archivedCount"), "1234 unique messages archived");
    EXPECT_EQ(label(view, "newThisRun"), "12 new this run");
    EXPECT_EQ(label(view, "duplicatesLine"), "40 duplicates collapsed · 600 corroborated across sources");
    EXPECT_EQ(label(view, "verificationLine"), "Not checked in the last run");
    EXPECT_EQ(label(view, "noGaps"), "No gaps detected");
    EXPECT_FALSE(shown(view, "errorsBox"));
    EXPECT_TRUE(view.manifestPanel()->isVisible());
    EXPECT_TRUE(view.sealedExportsPanel()->isVisible());
    test::saveScreenshot(view, c.shot);
  }
}

TEST_F(HealthScreensTest, TheTimeSinceTheLastRunKeepsUpWhileShown) {
  writeOwnRun(report(60));
  auto model = home.makeModel();
  HealthView view(*model);
  view.resize(720, 900);
  view.show();
  settle();
  const QString before = label(view, "lastRunAgo");
  auto* ticker = view.findChild<QTimer*>(QStringLiteral("agoTicker"));
  ASSERT_TRUE(ticker);
  EXPECT_TRUE(ticker->isActive());

  // Three hours later, with no change in the model: the next tick says so.
  home.clock->advance(3 * 3600);
  QMetaObject::invokeMethod(ticker, "timeout");
  const QString after = label(view, "lastRunAgo");
  EXPECT_NE(after, before);
  EXPECT_TRUE(after.endsWith(" ago"));
  EXPECT_NE(after.indexOf(QStringLiteral("3")), -1) << after.toStdString();

  view.hide();
  EXPECT_FALSE(ticker->isActive());
}

TEST_F(HealthScreensTest, MissingAndCorruptObjectsEveryGapKindAndErrors) {
  CoverageReport r = report(3600);
  r.newThisRun = 0;
  r.attachmentsTotal = 120;
  r.attachmentsChecked = 120;
  r.attachmentsVerified = 118;
  r.attachmentsMissing = 1;
  r.verificationErrors = {"verification: 1 missing, 1 corrupt", "source old-mac unreachable"};
  r.gaps = {
      gap(GapKind::uncovered, 0, 45, "No source covers this window. Data may exist only in iCloud or on a device."),
      gap(GapKind::quiet, 50, 51, std::nullopt),
      gap(GapKind::unscanned, 60, 90, "The last scan did not read this source in full."),
      gap(GapKind::trailing, 370, 400, "Nothing archived since this date — the most recent history is unprotected.")};
  writeOwnRun(r);
  auto model = home.makeModel();
  HealthView view(*model);
  view.resize(720, 1400);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  EXPECT_EQ(label(view, "newThisRun"), "nothing new this run");
  // A sweep that found bad or missing objects is no green tick.
  EXPECT_EQ(label(view, "verificationLine"), "Full sweep: all 120 objects hashed, 2 failed");
  EXPECT_EQ(find<SymbolLabel>(view, "verificationLine")->tint(), "orange");
  EXPECT_EQ(label(view, "verifiedCount"), "118 verified");
  EXPECT_EQ(label(view, "missingCount"), "1 missing bytes");
  EXPECT_FALSE(shown(view, "verifyAllButton"));
  EXPECT_EQ(label(view, "gapTitle0"), "ann — Not archived anywhere");
  EXPECT_EQ(label(view, "gapTitle1"), "ann — Likely a quiet period");
  EXPECT_EQ(label(view, "gapTitle2"), "ann — Not yet scanned");
  EXPECT_EQ(label(view, "gapTitle3"), "ann — Nothing archived since");
  EXPECT_EQ(find<SymbolLabel>(view, "gapTitle3")->tint(), "red");
  EXPECT_EQ(label(view, "gapDays0"), "· 45 days");
  EXPECT_EQ(label(view, "gapDays1"), "· 1 day");
  EXPECT_TRUE(shown(view, "gapNote0"));
  EXPECT_FALSE(view.findChild<QWidget*>("gapNote1"));
  EXPECT_TRUE(shown(view, "errorsBox"));
  test::saveScreenshot(view, "health-full-sweep-failures-gaps-errors");
}

TEST_F(HealthScreensTest, VerifyEveryObjectNowRunsAFullSweep) {
  home.makeLiveMessages(120, 60);
  home.registerLiveSource("local-messages", "alice");
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  manual->runAll();
  settle();
  model->sources().scanAll();  // the usual sample of 50
  manual->runAll();
  settle();
  ASSERT_TRUE(model->report()) << model->lastError().value_or("");
  ASSERT_EQ(model->report()->attachmentsTotal, 60) << model->lastError().value_or("");
  HealthView view(*model);
  view.resize(720, 1000);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  EXPECT_EQ(label(view, "verificationLine"), "Spot-check: 50 of 60 objects hashed");
  EXPECT_TRUE(shown(view, "sampleNote"));
  auto* verifyAll = find<QPushButton>(view, "verifyAllButton");
  EXPECT_EQ(verifyAll->toolTip(),
            "Re-hashes all 60 stored objects. Slower, but the only basis for a deletion decision.");
  test::saveScreenshot(view, "health-spot-check");

  QTest::mouseClick(verifyAll, Qt::LeftButton);
  settle();
  EXPECT_TRUE(model->sources().isRunning());
  EXPECT_FALSE(find<QPushButton>(view, "verifyAllButton")->isEnabled());
  EXPECT_EQ(label(view, "verificationLine"), "Spot-check: 50 of 60 objects hashed");  // the old report stays
  test::saveScreenshot(view, "health-verifying");
  manual->runAll();
  settle();
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_EQ(label(view, "verificationLine"), "Full sweep: all 60 objects hashed");
  EXPECT_EQ(find<SymbolLabel>(view, "verificationLine")->tint(), "green");
  EXPECT_FALSE(shown(view, "verifyAllButton"));
  EXPECT_FALSE(shown(view, "sampleNote"));
  test::saveScreenshot(view, "health-full-sweep");
}

class CoverageScreenTest : public HealthScreensTest {
 protected:
  // alice's archive: messages on days 0-10 and 60-70 of the last 100 days.
  void makeArchive() {
    home.registerLiveSource("local-messages", "alice");
    tessaly::VorpStore store(tessaly::Path::join(home.defaultRoot, "alice/vorp.db"));
    std::vector<tessaly::VorpMessage> batch;
    for (int d : {0, 2, 5, 10, 60, 63, 70}) {
      batch.push_back(tessaly::test::message("m" + std::to_string(d), "alice", {"local-messages"}, "hi",
                                             (now() - (100 - d) * day).secondsSince1970));
    }
    store.mergeBatch(batch);
  }
};

TEST_F(CoverageScreenTest, NothingAnalyzedStartsOneAnalysis) {
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  manual->runAll();
  settle();
  CoverageView view(model->sources(), model->environment());
  view.resize(720, 500);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  EXPECT_TRUE(model->sources().isAnalyzing());
  EXPECT_FALSE(find<QPushButton>(view, "refreshButton")->isEnabled());
  EXPECT_TRUE(shown(view, "analysisProgress"));
  test::saveScreenshot(view, "coverage-analyzing");
  manual->runAll();
  settle();
  EXPECT_FALSE(model->sources().isAnalyzing());
  EXPECT_TRUE(find<QPushButton>(view, "refreshButton")->isEnabled());
  EXPECT_FALSE(shown(view, "analysisProgress"));
  EXPECT_EQ(find<QWidget>(view, "nothingAnalyzed")->findChild<QLabel*>("unavailableTitle")->text(),
            "Nothing analyzed yet");
  EXPECT_TRUE(shown(view, "nothingAnalyzed"));
  EXPECT_FALSE(view.findChild<QWidget*>("legend"));
  test::saveScreenshot(view, "coverage-nothing-analyzed");
}

TEST_F(CoverageScreenTest, CardsTimelineAndLegend) {
  makeArchive();
  auto model = home.makeModel();
  CoverageView view(model->sources(), model->environment());
  view.resize(720, 700);
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  settle();
  ASSERT_EQ(model->sources().coverage().size(), 1u);
  const tessaly::OwnerCoverage& c = model->sources().coverage()[0];
  ASSERT_FALSE(c.gaps.empty());
  EXPECT_EQ(label(view, "ownerName"), "alice");
  EXPECT_EQ(label(view, "ownerMessages"), "7 messages");
  EXPECT_TRUE(shown(view, "firstDate"));
  auto* bar = find<TimelineBar>(view, "timelineBar");
  EXPECT_EQ(bar->height(), 26);
  EXPECT_EQ(bar->accessibleName(), "Coverage timeline for alice");
  EXPECT_EQ(bar->accessibleDescription(), CoverageViewModel::summary(c, now()));
  EXPECT_TRUE(bar->accessibleDescription().contains("totalling")) << bar->accessibleDescription().toStdString();
  const auto segments = CoverageViewModel::segments(c, now(), bar->width());
  EXPECT_EQ(segments.size(), c.covered.size() + c.gaps.size());
  EXPECT_TRUE(shown(view, "gapRow0"));
  EXPECT_TRUE(shown(view, "legend"));
  EXPECT_TRUE(label(view, "legendNote").startsWith("‘Quiet’"));
  test::saveScreenshot(view, "coverage-cards");
}

TEST_F(HealthScreensTest, MenuBarNeverRunHealthyStale) {
  struct Case {
    std::optional<double> age;
    QString state;
    const char* shot;
  };
  const Case cases[] = {{std::nullopt, "Never run", "menubar-never-run"},
                        {172800, "Healthy", "menubar-healthy"},
                        {172801, "Stale", "menubar-stale"}};
  for (const Case& c : cases) {
    std::filesystem::remove(tessaly::Path::join(home.defaultRoot, "STATUS.json"));
    std::filesystem::remove(ownReportPath());
    if (c.age) {
      CoverageReport r = report(*c.age);
      r.totalUniqueMessages = 1;
      r.gaps = {gap(GapKind::uncovered, 0, 45, std::nullopt), gap(GapKind::quiet, 50, 60, std::nullopt)};
      writeOwnRun(r);
    }
    auto model = home.makeModel();
    QuitAfterRun quit(model->sources(), {});
    MenuBarView view(*model, {}, quit);
    view.show();
    settle();  // widgets added to a shown page appear on the next event turn
    EXPECT_EQ(view.width(), 240);
    if (!c.age) {
      EXPECT_TRUE(shown(view, "neverRun"));
      EXPECT_FALSE(shown(view, "statusDot"));
      EXPECT_FALSE(shown(view, "archived"));
    } else {
      EXPECT_EQ(label(view, "state"), c.state);
      EXPECT_EQ(find<QLabel>(view, "statusDot")->property("tint").toString(), c.state == "Stale" ? "orange" : "green");
      EXPECT_EQ(label(view, "archived"), "1 message archived");
      EXPECT_EQ(label(view, "gaps"), "1 coverage gap");
    }
    EXPECT_FALSE(shown(view, "lastRunElsewhere"));
    EXPECT_TRUE(find<QPushButton>(view, "scanNowButton")->isEnabled());
    test::saveScreenshot(view, c.shot);
  }
}

// Two computers share one archive folder. This computer's own last run is
// three days old; the other computer ran a minute ago, so STATUS.json is its
// run. The dot, the stale mark and the menu bar's state are this computer's,
// and both places name the computer whose run they show.
TEST_F(HealthScreensTest, AnotherComputersFreshRunLeavesThisComputersDotStale) {
  const std::string other = "99999999-8888-7777-6666-555555555555";
  writeOwnRun(report(3 * day));
  CoverageReport theirs = report(60);
  theirs.totalUniqueMessages = 214;
  writeStatus(theirs);
  tessaly::test::writeFile(home.defaultRoot + "/machines/" + other + ".json", tessaly::toJson(theirs).dump());
  const QString elsewhere = QStringLiteral("This run was made on Computer 99999999, not on this computer.");

  auto model = home.makeModel();
  ASSERT_TRUE(model->report());
  ASSERT_EQ(model->report()->totalUniqueMessages, 214);
  EXPECT_TRUE(model->health().isStale());

  QuitAfterRun quit(model->sources(), {});
  MenuBarView menuBar(*model, {}, quit);
  menuBar.show();
  settle();
  EXPECT_EQ(label(menuBar, "state"), "Stale");
  EXPECT_EQ(find<QLabel>(menuBar, "statusDot")->property("tint").toString(), "orange");
  // Its counts are this computer's own report's, so no other computer's run
  // is named there.
  EXPECT_EQ(label(menuBar, "archived"), "1234 messages archived");
  model->health().checkHealth(false);
  settle();
  EXPECT_FALSE(shown(menuBar, "lastRunElsewhere"));
  test::saveScreenshot(menuBar, "menubar-stale-beside-another-computers-run");

  HealthView view(*model);
  view.resize(720, 900);
  view.show();
  settle();
  EXPECT_EQ(find<QLabel>(view, "statusDot")->property("tint").toString(), "orange");
  EXPECT_TRUE(shown(view, "staleMark"));
  EXPECT_EQ(label(view, "lastRunAgo"), "1 minute ago");
  EXPECT_EQ(label(view, "lastRunElsewhere"), elsewhere);
  test::saveScreenshot(view, "health-stale-beside-another-computers-run");

  // This computer runs again: fresh, and the run shown is its own.
  writeOwnRun(report(30));
  model->reloadStatus();
  model->health().checkHealth(false);
  settle();
  EXPECT_FALSE(model->health().isStale());
  EXPECT_EQ(label(menuBar, "state"), "Healthy");
  EXPECT_FALSE(shown(menuBar, "lastRunElsewhere"));
  EXPECT_EQ(find<QLabel>(view, "statusDot")->property("tint").toString(), "green");
  EXPECT_FALSE(shown(view, "lastRunElsewhere"));
}

// Two computers share one archive folder: this computer's own report holds
// a 220-day gap and four verified attachments, the other computer's later
// clean run is STATUS.json. What Health and the status view say of this
// computer's archiving is its own report's; "Last run" names the computer
// whose run it shows.
TEST_F(HealthScreensTest, TheBoxesAboutThisComputersArchivingAreItsOwnReport) {
  const std::string other = "99999999-8888-7777-6666-555555555555";
  CoverageReport mine = report(3600);
  mine.gaps = {gap(GapKind::uncovered, 0, 220, std::nullopt)};
  mine.attachmentsTotal = 4;
  mine.attachmentsChecked = 4;
  mine.attachmentsVerified = 4;
  writeOwnRun(mine);
  CoverageReport theirs = report(60);
  theirs.totalUniqueMessages = 214;
  writeStatus(theirs);
  tessaly::test::writeFile(home.defaultRoot + "/machines/" + other + ".json", tessaly::toJson(theirs).dump());

  auto model = home.makeModel();
  HealthView view(*model);
  view.resize(720, 1100);
  view.show();
  settle();
  EXPECT_EQ(label(view, "gapTitle0"), "ann \u2014 Not archived anywhere");
  EXPECT_EQ(label(view, "gapDays0"), "\u00b7 220 days");
  EXPECT_EQ(view.findChild<QWidget*>("noGaps"), nullptr);
  EXPECT_EQ(label(view, "verificationLine"), "Full sweep: all 4 objects hashed");
  EXPECT_EQ(label(view, "verifiedCount"), "4 verified");
  EXPECT_EQ(label(view, "lastRunElsewhere"), "This run was made on Computer 99999999, not on this computer.");
  test::saveScreenshot(view, "health-own-gap-beside-another-computers-clean-run");

  QuitAfterRun quit(model->sources(), {});
  MenuBarView menuBar(*model, {}, quit);
  menuBar.show();
  settle();
  EXPECT_EQ(label(menuBar, "archived"), "1234 messages archived");
  EXPECT_EQ(label(menuBar, "gaps"), "1 coverage gap");
  EXPECT_FALSE(shown(menuBar, "lastRunElsewhere"));
  test::saveScreenshot(menuBar, "menubar-own-gap-beside-another-computers-clean-run");
}

// The user's own Scan All, on a computer with no other: the run shown is
// this computer's, whatever the sub-second of its time.
TEST_F(HealthScreensTest, AnInAppRunIsNeverAnotherComputers) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  auto model = home.makeModel();
  model->sources().scanAll();
  settle();
  ASSERT_TRUE(model->report());
  ASSERT_EQ(model->report()->totalUniqueMessages, 30);
  ASSERT_TRUE(std::filesystem::exists(ownReportPath()));
  EXPECT_EQ(model->health().lastRunElsewhere(), std::nullopt);
  HealthView view(*model);
  view.resize(720, 900);
  view.show();
  settle();
  EXPECT_FALSE(shown(view, "lastRunElsewhere"));
  test::saveScreenshot(view, "health-after-an-in-app-run");
  QuitAfterRun quit(model->sources(), {});
  MenuBarView menuBar(*model, {}, quit);
  menuBar.show();
  settle();
  EXPECT_FALSE(shown(menuBar, "lastRunElsewhere"));
}

// The app left open across a night: a good report, then the night fails and
// writes its log while the model lives. The status view, looked at in the
// morning, says the alert, not "Healthy"; the notification is posted once,
// however often the app looks again.
TEST_F(HealthScreensTest, ANightThatFailedWhileTheAppWasOpenIsShownAndPostedOnce) {
  auto model = openAfterAGoodNight();
  QuitAfterRun quit(model->sources(), {});
  MenuBarView view(*model, {}, quit);
  view.show();
  settle();
  ASSERT_EQ(label(view, "state"), "Healthy");
  ASSERT_TRUE(home.notifications->history().empty());
  view.hide();

  std::ofstream(nightLog, std::ios::app) << tessaly::ScheduledRunLog::stampLine(now() - 3600)
                                    << "\nERROR: the source list could not be read\n";
  const auto failure = tessaly::ScheduledRunLog::lastFailure(nightLog);
  ASSERT_TRUE(failure);
  const tessaly::HealthAlert alert = tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at);

  view.show();
  settle();
  EXPECT_EQ(label(view, "state"), QString::fromStdString(alert.title()));
  EXPECT_EQ(find<QLabel>(view, "statusDot")->property("tint").toString(), "orange");
  test::saveScreenshot(view, "menubar-failed-night-while-open");
  // Looked at again, and on Health: no second notification.
  view.hide();
  view.show();
  HealthView health(*model);
  health.resize(720, 900);
  health.show();
  settle();
  EXPECT_EQ(label(health, "alertTitle0"), QString::fromStdString(alert.title()));
  const auto posted = home.notifications->history();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title.toStdString(), alert.title());
  EXPECT_EQ(posted[0].body.toStdString(), alert.body());
}

// Nothing shown: the watch on this computer's report and the run's log
// finds a night by itself, also after a report replaced by a rename (which
// a watch of the file alone loses).
TEST_F(HealthScreensTest, TheAppFindsANightByItselfThroughItsReportAndLog) {
  auto model = openAfterAGoodNight();
  ASSERT_TRUE(model->health().activeAlerts().empty());
  const auto replaceOwnReport = [&](double age) {
    tessaly::test::writeFile(ownReportPath() + ".new", tessaly::toJson(report(age)).dump());
    std::filesystem::rename(ownReportPath() + ".new", ownReportPath());
  };
  const auto waitForAlerts = [&](bool any) {
    QSignalSpy changed(&model->health(), &HealthModel::activeAlertsChanged);
    for (int i = 0; i < 100 && model->health().activeAlerts().empty() == any; ++i) changed.wait(100);
    return model->health().activeAlerts().empty() != any;
  };
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE(night);
    // Each night later than the last: it fails, then a good night follows.
    std::ofstream(nightLog, std::ios::app) << tessaly::ScheduledRunLog::stampLine(now() - 1200 + night * 400)
                                      << "\nERROR: the source list could not be read\n";
    EXPECT_TRUE(waitForAlerts(true));
    replaceOwnReport(1100 - night * 400);
    EXPECT_TRUE(waitForAlerts(false));
  }
  EXPECT_EQ(home.notifications->history().size(), 2u);
}

// The app left open across the night that parted this computer from a copy
// of it (the two computers' identity files were one, and the archive keeps
// the id's records as another host's): from then on Health judges by the
// report of the id the night took, not by the other computer's, which
// stopped archiving days ago.
TEST_F(HealthScreensTest, AnIdANightTookIsThisComputersFromThen) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  home.schedule->setInstalledWith(NightlyRun::request(home.settings, home.defaultRoot, home.machineID));
  auto model = home.makeModel();
  settle();
  ASSERT_EQ(model->household().machineID(), home.machineID);
  ASSERT_EQ(night.archiveByHand().status, 0);
  tessaly::test::execFile(tessaly::ArchiveLayout(home.defaultRoot).storePath("alice"),
                          "UPDATE machine_source_progress SET host_mark = 'another host' WHERE machine_id = '" +
                              home.machineID + "';");
  const tessaly::test::ChildResult ran = night.nightly();
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::optional<std::string> taken = tessaly::MachineIdentity::stored(home.settings);
  ASSERT_TRUE(taken);
  ASSERT_NE(*taken, home.machineID);
  const auto ownNight = tessaly::VorpEngine::readStatus(home.defaultRoot + "/machines/" + *taken + ".json");
  ASSERT_TRUE(ownNight);
  // The other computer's last report under the shared id.
  tessaly::test::writeFile(ownReportPath(), tessaly::toJson(report(3 * day)).dump());

  model->health().checkHealth(false);
  settle();
  EXPECT_EQ(model->household().machineID(), *taken);
  ASSERT_TRUE(model->health().ownReport());
  EXPECT_EQ(tessaly::toJson(*model->health().ownReport()), tessaly::toJson(*ownNight));
  EXPECT_FALSE(model->health().isStale());
  EXPECT_FALSE(model->health().lastRunElsewhere());
  for (const auto& alert : model->health().activeAlerts())
    EXPECT_NE(alert.kind, tessaly::HealthAlert::Kind::stale) << alert.title();

  // The nightly run is installed again for the id the app shows: its next
  // night names this computer by that id alone, with no word of another's.
  ASSERT_EQ(home.schedule->installs().size(), 1u);
  const ScheduleRequest installed = home.schedule->installs()[0];
  EXPECT_EQ(installed, NightlyRun::request(home.settings, home.defaultRoot, *taken));
  const tessaly::test::ChildResult next = night.run(tessaly::ScheduleArguments::ingest(
      QXCTL_PATH, installed.registryPath, installed.archiveRoot, installed.filtersPath, installed.machineID, true));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out.find("another computer"), std::string::npos) << next.out;
  EXPECT_EQ(tessaly::MachineIdentity::stored(home.settings), taken);
}

// Two computers' runs that end in the same second are still two runs:
// whose run STATUS.json holds is told by the document, not by its time.
TEST_F(HealthScreensTest, AnotherComputersRunInTheSameSecondIsStillTheirs) {
  const std::string other = "99999999-8888-7777-6666-555555555555";
  CoverageReport mine = report(60);
  mine.totalUniqueMessages = 10;
  writeOwnRun(mine);
  CoverageReport theirs = mine;
  theirs.totalUniqueMessages = 214;
  writeStatus(theirs);
  tessaly::test::writeFile(home.defaultRoot + "/machines/" + other + ".json", tessaly::toJson(theirs).dump());

  auto model = home.makeModel();
  ASSERT_EQ(model->report()->totalUniqueMessages, 214);
  model->health().checkHealth(false);
  EXPECT_EQ(model->health().lastRunElsewhere(), "Computer 99999999");
}

TEST_F(HealthScreensTest, QuitDuringARunWaitsForTheRunToEnd) {
  home.makeLiveMessages(30);
  home.registerLiveSource("local-messages", "alice");
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  manual->runAll();
  settle();
  int opened = 0;
  int quits = 0;
  QuitAfterRun quit(model->sources(), [&] { ++quits; });
  MenuBarView view(*model, [&] { ++opened; }, quit);
  std::vector<QString> questions;
  bool answer = false;
  quit.setConfirmation([&](QWidget*, const QString& q) {
    questions.push_back(q);
    return answer;
  });
  view.show();
  settle();  // widgets added to a shown page appear on the next event turn
  QTest::mouseClick(find<QPushButton>(view, "scanNowButton"), Qt::LeftButton);
  EXPECT_TRUE(model->sources().isRunning());
  EXPECT_FALSE(find<QPushButton>(view, "scanNowButton")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(view, "openButton")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(view, "quitButton")->isEnabled());
  QTest::mouseClick(find<QPushButton>(view, "openButton"), Qt::LeftButton);
  EXPECT_EQ(opened, 1);
  test::saveScreenshot(view, "menubar-running");

  // Declined: nothing happens.
  QTest::mouseClick(find<QPushButton>(view, "quitButton"), Qt::LeftButton);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(quit.isPending());

  answer = true;
  QTest::mouseClick(find<QPushButton>(view, "quitButton"), Qt::LeftButton);
  EXPECT_TRUE(quit.isPending());
  EXPECT_EQ(quits, 0);  // the worker is still going
  EXPECT_TRUE(shown(view, "quitting"));
  test::saveScreenshot(view, "menubar-quitting");
  manual->runAll();
  settle();
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_EQ(quits, 1);
  // The run saw the stop before its first owner: nothing was archived, and
  // no status claims a finished run.
  EXPECT_FALSE(model->report());
  EXPECT_FALSE(std::filesystem::exists(tessaly::Path::join(home.defaultRoot, "STATUS.json")));
  EXPECT_FALSE(std::filesystem::exists(tessaly::Path::join(home.defaultRoot, "alice/vorp.db")));
  EXPECT_FALSE(quit.isPending());

  // No run: Quit quits at once, without asking.
  QTest::mouseClick(find<QPushButton>(view, "quitButton"), Qt::LeftButton);
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(questions.size(), 2u);
}

// Quit during a backup asks as during a scan, says that the next backup
// resumes, and quits once the upload has stopped; nothing is reported to
// the destination as a failure.
TEST_F(HealthScreensTest, QuitDuringABackupAsksAndWaitsForTheUploadToStop) {
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  manual->runAll();
  settle();
  BackupModel backup(home.settings, "alice",
                     BackupModel::Services{manual, std::make_shared<tessaly::SecretStoreInMemory>(), home.clock,
                                           "org.tessaly.Penwold.test", nullptr, {}, {}, {}});
  backup.createKey();
  manual->runAll();
  backup.confirmRecoveryKeySaved();
  manual->runAll();
  settle();
  ASSERT_TRUE(backup.recoveryConfirmed());
  const std::string vault = tessaly::Path::join(home.home, "vault");
  DestinationConfig folder;
  folder.id = "FOLDER-1";
  folder.kind = DestinationConfig::Kind::localVolume;
  folder.localRoot = vault;
  backup.addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(home.defaultRoot, "alice/vorp.db");
  tessaly::test::writeFile(vorp, "an archive");

  int quits = 0;
  QuitAfterRun quit(model->sources(), [&] { ++quits; });
  quit.watchBackup(&backup);
  std::vector<QString> questions;
  quit.setConfirmation([&](QWidget*, const QString& q) {
    questions.push_back(q);
    return true;
  });
  MenuBarView view(*model, [] {}, quit);
  view.show();
  settle();

  backup.backUp("alice", QString::fromStdString(vorp), folder);
  ASSERT_TRUE(backup.isBackingUp());
  QTest::mouseClick(find<QPushButton>(view, "quitButton"), Qt::LeftButton);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QuitAfterRun::backupQuestion);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("the next backup resumes")));
  EXPECT_EQ(quits, 0);  // the upload is still going
  EXPECT_TRUE(quit.isPending());
  EXPECT_TRUE(shown(view, "quitting"));
  EXPECT_EQ(label(view, "quitting"),
            QStringLiteral("Stopping the backup once the part being uploaded is stored, then quitting\u2026"));
  EXPECT_EQ(backup.progressText(), QString::fromUtf8(BackupModel::stoppingText));
  test::saveScreenshot(view, "menubar-quitting-backup");

  manual->runAll();
  settle();
  EXPECT_FALSE(backup.isBackingUp());
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(quit.isPending());
  EXPECT_TRUE(backup.lastError().isNull());
  EXPECT_FALSE(std::filesystem::exists(tessaly::Path::join(vault, "tessaly/_health/alice.json")));
}

// A real worker thread: Quit during a run stops it, and the app quits only
// once the worker has let go of the archive (its run lock is free then).
TEST_F(HealthScreensTest, QuitDuringARunOnAWorkerThreadStopsItSafely) {
  home.makeLiveMessages(20000, 40);
  home.registerLiveSource("local-messages", "alice");
  AppEnvironment env = home.environment();
  env.executor = std::make_shared<ThreadPoolExecutor>();
  AppModel threaded(env, home.hooks());
  settle();

  int quits = 0;
  bool lockFreeAtQuit = false;
  QuitAfterRun quit(threaded.sources(), [&] {
    ++quits;
    lockFreeAtQuit =
        tessaly::FileSystem::FileLock::tryAcquire(tessaly::Path::join(home.defaultRoot, ".tessaly-run.lock"))
            .has_value();
  });
  quit.setConfirmation([](QWidget*, const QString&) { return true; });
  MenuBarView view(threaded, [] {}, quit);
  view.show();
  settle();
  QTest::mouseClick(find<QPushButton>(view, "scanNowButton"), Qt::LeftButton);
  ASSERT_TRUE(threaded.sources().isRunning());
  QTest::mouseClick(find<QPushButton>(view, "quitButton"), Qt::LeftButton);
  QElapsedTimer clock;
  clock.start();
  while (quits == 0 && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(quits, 1);
  EXPECT_TRUE(lockFreeAtQuit);
  EXPECT_FALSE(threaded.sources().isRunning());
  // Usually stopped midway (then no status is written); a run quick enough
  // to end before it saw the stop wrote a complete one. Either way the
  // archive opens and holds whole messages only.
  std::printf("the run %s\n", std::filesystem::exists(tessaly::Path::join(home.defaultRoot, "STATUS.json"))
                                 ? "ended before it saw the stop"
                                 : "stopped midway");
  const std::string archive = tessaly::Path::join(home.defaultRoot, "alice/vorp.db");
  if (std::filesystem::exists(archive)) {
    tessaly::VorpStore store(archive, tessaly::VorpStore::OpenMode::inspect);
    EXPECT_LE(store.messageCount(), 20000);
  }
}


// A start line as the nightly run writes it, into this home's log.
void appendStart(const std::string& log, const tessaly::ScheduledRunLog::Start& start) {
  std::ofstream(log, std::ios::app) << tessaly::ScheduledRunLog::startLine(start) << "\n";
}

// A night killed part-way (SIGKILL: a power cut, the stop timeout at
// shutdown) writes no report and no failure. Its start line, with nothing
// after it and no process holding the run lock, is a failed night, posted
// once, not "Healthy".
TEST_F(HealthScreensTest, ANightKilledPartWayIsANightThatDidNotFinish) {
  home.makeLiveMessages(300, 50);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);
  auto model = home.makeModel();
  settle();
  ASSERT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});

  // The list's lock held here keeps the night at its save, the run lock
  // held: killed there, it leaves what a power cut leaves.
  auto listLock = tessaly::FileSystem::FileLock::tryAcquire(home.settings + "/sources.json.lock");
  ASSERT_TRUE(listLock);
  const std::string runLock = tessaly::ArchiveLayout(home.defaultRoot).runLockPath();
  // Its private copies, which a killed run cannot remove, stay in the home.
  std::filesystem::create_directories(home.home + "/tmp");
  // Nights start in a later second than the run by hand before them: a
  // report and a start line are told apart by their whole seconds.
  const auto byHand = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(byHand + std::chrono::seconds(1)));
  tessaly::test::StartedChild nightly(
      QXCTL_PATH, std::vector<std::string>(night.arguments.begin() + 1, night.arguments.end()),
      {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home.home, "TMPDIR=" + home.home + "/tmp"});
  bool holding = false;
  for (int i = 0; i < 6000 && !holding && nightly.running(); ++i) {
    holding = tessaly::FileSystem::isLockHeld(runLock).value_or(false);
    if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(holding);
  nightly.kill(SIGKILL);
  // Its standard error into the log, as systemd appends it.
  std::ofstream(night.logs + "/ingest.error.log", std::ios::app) << nightly.wait().err;
  listLock.reset();

  const auto nights = tessaly::ScheduledRunLog::lastNights(night.logs + "/ingest.error.log");
  ASSERT_TRUE(nights.start);
  EXPECT_EQ(nights.start->machineID, home.machineID);
  EXPECT_EQ(nights.start->archiveRoot, home.defaultRoot);
  EXPECT_FALSE(nights.failure);
  model->health().recheck();
  const tessaly::HealthAlert alert = tessaly::HealthAlert::unfinishedRun(nights.start->at);
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{alert});
  EXPECT_TRUE(alert.body().ends_with(" did not finish (the computer was turned off or the run was stopped)."))
      << alert.body();
  model->health().recheck();
  settle();
  const auto posted = home.notifications->history();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body.toStdString(), alert.body());
  QuitAfterRun quit(model->sources(), {});
  MenuBarView view(*model, {}, quit);
  view.show();
  settle();
  EXPECT_EQ(label(view, "state"), QString::fromStdString(alert.title()));
  test::saveScreenshot(view, "menubar-night-did-not-finish");

  // The next night's report ends it.
  ASSERT_EQ(night.nightly().status, 0);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

// Whether a started night is still going, ended, or never finished is told
// by what follows its start line and by who holds what.
TEST_F(HealthScreensTest, AStartedNightIsUnfinishedOnlyWhenNothingEndedItAndNothingRunsIt) {
  const TimePoint started = TimePoint::fromSeconds(std::floor((now() - 3600).secondsSince1970));
  const std::string thisBoot = tessaly::ScheduledRunLog::startNow("", "").bootID;
  const int64_t alive = static_cast<int64_t>(::getpid());
  const struct {
    const char* name;
    std::string machineID;
    int64_t processID;
    std::string bootID;
    bool holdLock;
    std::optional<double> failureAfter;  // seconds after the start
    std::optional<double> reportAfter;
    bool unfinished;
  } cases[] = {
      {"cut by a power loss", home.machineID, 4242, "an earlier boot", false, std::nullopt, std::nullopt, true},
      {"its process still running", home.machineID, alive, thisBoot, false, std::nullopt, std::nullopt, false},
      {"a run holds the lock", home.machineID, 4242, "an earlier boot", true, std::nullopt, std::nullopt, false},
      {"it failed", home.machineID, 4242, "an earlier boot", false, 30.0, std::nullopt, false},
      {"it reported", home.machineID, 4242, "an earlier boot", false, std::nullopt, 30.0, false},
      {"another computer's (a copied home)", "99999999-8888-7777-6666-555555555555", 4242, "an earlier boot", false,
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppModelHome h;
    const std::string logs = h.home + "/.local/state/Tessaly";
    std::filesystem::create_directories(logs);
    h.schedule->setLogsFolder(logs);
    h.schedule->setInstalled(true);
    CoverageReport before = report(10 * 3600);
    before.generatedAt = started - 10 * 3600;
    tessaly::test::writeFile(h.defaultRoot + "/STATUS.json", tessaly::toJson(before).dump());
    tessaly::test::writeFile(h.defaultRoot + "/machines/" + h.machineID + ".json", tessaly::toJson(before).dump());
    appendStart(logs + "/ingest.error.log", {started, c.machineID, h.defaultRoot, c.processID, c.bootID});
    if (c.failureAfter)
      std::ofstream(logs + "/ingest.error.log", std::ios::app)
          << tessaly::ScheduledRunLog::stampLine(started + *c.failureAfter) << "\nERROR: the source list could not be read\n";
    if (c.reportAfter) {
      CoverageReport after = before;
      after.generatedAt = started + *c.reportAfter;
      tessaly::test::writeFile(h.defaultRoot + "/machines/" + h.machineID + ".json", tessaly::toJson(after).dump());
    }
    std::optional<tessaly::FileSystem::FileLock> lock;
    if (c.holdLock) lock = tessaly::FileSystem::FileLock::tryAcquire(tessaly::ArchiveLayout(h.defaultRoot).runLockPath());
    auto model = h.makeModel();
    model->health().checkHealth(false);
    const auto& alerts = model->health().activeAlerts();
    const bool shown = std::find(alerts.begin(), alerts.end(), tessaly::HealthAlert::unfinishedRun(started)) != alerts.end();
    EXPECT_EQ(shown, c.unfinished);
  }
}

// A failed night, then the nightly run switched off and on in Settings
// with the same folder: the failure stays until a later run's report.
TEST_F(HealthScreensTest, SwitchingTheScheduleOffAndOnKeepsAFailedNight) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);
  ASSERT_EQ(night.nightWithoutTheList().status, 1);
  const auto failure = night.failure();
  ASSERT_TRUE(failure);
  ASSERT_EQ(failure->archiveRoot, home.defaultRoot);
  auto model = home.makeModel();
  settle();
  const tessaly::HealthAlert alert = tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at);
  ASSERT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{alert});

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // installed in a later second than the failure
  model->health().removeSchedule();
  settle();
  model->health().installSchedule();
  settle();
  ASSERT_TRUE(home.schedule->isInstalled());
  ASSERT_GT(home.schedule->installedAt()->secondsSince1970, failure->at.secondsSince1970 + 1);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{alert});

  ASSERT_EQ(night.nightly().status, 0);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

// A night stopped at shutdown before it wrote a start line of its own, after
// a failed night into the folder the run archived into before and a good
// night into the folder it is installed for: the stop is a failure Health
// shows, never one it sets aside as the earlier folder's.
TEST_F(HealthScreensTest, ANightStoppedBeforeItsStartLineIsShown) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  home.schedule->setInstalledWith(NightlyRun::request(home.settings, home.defaultRoot, home.machineID));
  ASSERT_EQ(night.archiveByHand().status, 0);
  const tessaly::TimePoint now = tessaly::TimePoint::fromSeconds(std::floor(tessaly::TimePoint::now().secondsSince1970));
  const tessaly::ScheduledRunLog::Start failedBefore{now - 2 * 86400, home.machineID, home.home + "/Old Archive", 7, ""};
  const tessaly::ScheduledRunLog::Start good{now - 86400, home.machineID, home.defaultRoot, 8, ""};
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // stopped in a later second than the report
  const tessaly::TimePoint stoppedAt =
      tessaly::TimePoint::fromSeconds(std::floor(tessaly::TimePoint::now().secondsSince1970));
  const std::string stopped = std::string(tessaly::ScheduledRunLog::kStoppedPrefix) +
                              "SIGTERM) before it finished: what it archived until then is kept, and the next run "
                              "goes on from there";
  tessaly::test::writeFile(night.logs + "/" + tessaly::ScheduledRunLog::kFileName,
                           tessaly::ScheduledRunLog::startLine(failedBefore) + "\n" +
                               tessaly::ScheduledRunLog::stampLine(failedBefore.at) + "\nERROR: the list is gone\n" +
                               tessaly::ScheduledRunLog::stampLine(stoppedAt) + "\nERROR: " + stopped + "\n");
  tessaly::test::writeFile(night.logs + "/" + tessaly::ScheduledRunLog::kStartsFileName,
                           tessaly::ScheduledRunLog::startLine(good) + "\n");
  auto model = home.makeModel();
  settle();
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(),
            std::vector<tessaly::HealthAlert>{tessaly::HealthAlert::scheduledRunFailed(stopped, stoppedAt)});
}

// A night into the folder chosen since that fails before it reads anything
// (its source list gone) is that folder's failure, never the one the last
// night into the folder before started into.
TEST_F(HealthScreensTest, ANightThatFailsAtOnceIntoTheFolderChosenSinceIsShown) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  ASSERT_EQ(night.archiveByHand().status, 0);
  ASSERT_EQ(night.nightly().status, 0);
  const std::string moved = home.home + "/Moved Archive";
  std::filesystem::rename(home.defaultRoot, moved);
  auto model = home.makeModel();
  settle();
  model->setDestinationRoot(moved);
  settle();
  ASSERT_EQ(home.schedule->installedArchiveRoot(), moved);
  model->health().recheck();
  ASSERT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});

  const ScheduleRequest request = NightlyRun::request(home.settings, moved, home.machineID);
  const std::vector<std::string> arguments = tessaly::ScheduleArguments::ingest(
      QXCTL_PATH, request.registryPath, request.archiveRoot, request.filtersPath, request.machineID, true);
  const std::string list = home.settings + "/sources.json";
  std::filesystem::rename(list, list + ".moved");
  ASSERT_EQ(night.run(arguments).status, 1);
  std::filesystem::rename(list + ".moved", list);
  const auto failure = night.failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->archiveRoot, moved);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{tessaly::HealthAlert::scheduledRunFailed(
                                                failure->sentence, failure->at)});
}

// Another folder chosen while the nightly run could not follow it: the run
// still archives into the folder before, and its failed night there stays
// shown until this computer's report in that folder clears it, however
// recent the report of the folder the app shows.
TEST_F(HealthScreensTest, OnlyAReportOfTheFolderTheNightArchivedIntoClearsItsFailure) {
  home.makeLiveMessages(30);
  home.registerLiveSource("live", "alice");
  const NightlyHome night(home);
  home.schedule->setInstalledWith(NightlyRun::request(home.settings, home.defaultRoot, home.machineID));
  ASSERT_EQ(night.archiveByHand().status, 0);
  ASSERT_EQ(night.nightly().status, 0);
  auto model = home.makeModel();
  settle();
  const std::string chosen = home.home + "/Chosen Archive";
  home.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  model->setDestinationRoot(chosen);
  settle();
  ASSERT_EQ(home.schedule->installedArchiveRoot(), home.defaultRoot);

  ASSERT_EQ(night.nightWithoutTheList().status, 1);
  const auto failure = night.failure();
  ASSERT_TRUE(failure);
  ASSERT_EQ(failure->archiveRoot, home.defaultRoot);
  const tessaly::HealthAlert alert = tessaly::HealthAlert::scheduledRunFailed(failure->sentence, failure->at);
  // A good run by hand into the folder the app shows, in a later second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const tessaly::test::ChildResult byHand =
      night.run({QXCTL_PATH, "ingest", "--registry", home.settings + "/sources.json", "--dest", chosen, "--machine-id",
                 home.machineID});
  ASSERT_EQ(byHand.status, 0) << byHand.err;
  const auto shown = tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(chosen).machineStatusPath(home.machineID));
  ASSERT_TRUE(shown);
  ASSERT_GT(std::floor(shown->generatedAt.secondsSince1970), std::floor(failure->at.secondsSince1970));
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{alert});

  // The run's next night into its folder is good: that clears it.
  ASSERT_EQ(night.nightly().status, 0);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

// The archive's drive unplugged with the app open, after nights that ran:
// "Archive drive not found" alone, the last run as last read, never "never
// run".
TEST_F(HealthScreensTest, ADriveAwayIsTheDriveAlertAlone) {
  auto model = openAfterAGoodNight();
  ASSERT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
  std::filesystem::rename(home.defaultRoot, home.defaultRoot + "-unplugged");
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(),
            std::vector<tessaly::HealthAlert>{tessaly::HealthAlert::destinationUnreachable(home.defaultRoot)});
  ASSERT_TRUE(model->report());
  EXPECT_EQ(model->report()->totalUniqueMessages, 1234);
  EXPECT_TRUE(model->health().ownReport());
  EXPECT_FALSE(model->health().isStale());

  QuitAfterRun quit(model->sources(), {});
  MenuBarView menuBar(*model, {}, quit);
  menuBar.show();
  HealthView health(*model);
  health.resize(720, 900);
  health.show();
  settle();
  EXPECT_FALSE(shown(menuBar, "neverRun"));
  EXPECT_EQ(label(menuBar, "state"), "Archive drive not found");
  EXPECT_FALSE(shown(health, "noReport"));
  EXPECT_TRUE(shown(health, "lastRunBox"));
  test::saveScreenshot(health, "health-drive-away");

  // The app started while the drive is away: no report to show, but the
  // source list says the archive was read into, and nothing says it never
  // ran.
  {
    home.registerLiveSource("live", "alice");
    {
      auto registry = tessaly::SourceRegistry::load(home.setting("sources.json"));
      registry->updateWatermark("live", 100, now() - 10 * 3600);
      registry->save();
    }
    auto started = home.makeModel();
    settle();
    EXPECT_EQ(started->health().activeAlerts(),
              std::vector<tessaly::HealthAlert>{tessaly::HealthAlert::destinationUnreachable(home.defaultRoot)});
    QuitAfterRun quitStarted(started->sources(), {});
    MenuBarView startedMenu(*started, {}, quitStarted);
    startedMenu.show();
    HealthView startedHealth(*started);
    startedHealth.resize(720, 600);
    startedHealth.show();
    settle();
    EXPECT_FALSE(shown(startedMenu, "neverRun"));
    EXPECT_EQ(label(startedMenu, "state"), "Archive drive not found");
    EXPECT_FALSE(shown(startedHealth, "noReport"));
    test::saveScreenshot(startedHealth, "health-started-with-the-drive-away");
  }

  // Plugged in again: the folder's own report is read, and the alert goes.
  std::filesystem::rename(home.defaultRoot + "-unplugged", home.defaultRoot);
  model->health().recheck();
  EXPECT_EQ(model->health().activeAlerts(), std::vector<tessaly::HealthAlert>{});
}

// The app left open with no window on screen: the minute's check finds the
// archive out of date and posts it; Health left open gets its STALE mark
// without a redraw asked for.
TEST_F(HealthScreensTest, TheMinutesCheckJudgesTimeWithoutAViewOpened) {
  auto model = openAfterAGoodNight();
  auto* minute = model->health().findChild<QTimer*>(QStringLiteral("healthPoll"));
  ASSERT_TRUE(minute);
  EXPECT_TRUE(minute->isActive());
  HealthView health(*model);
  health.resize(720, 900);
  health.show();
  settle();
  EXPECT_FALSE(shown(health, "staleMark"));
  home.clock->advance(3 * day);
  QMetaObject::invokeMethod(minute, "timeout");
  settle();
  EXPECT_TRUE(shown(health, "staleMark"));
  health.hide();
  EXPECT_TRUE(home.notifications->history().empty());

  home.clock->advance(5 * day);
  QMetaObject::invokeMethod(minute, "timeout");
  settle();
  const auto& alerts = model->health().activeAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind, tessaly::HealthAlert::Kind::stale);
  const auto posted = home.notifications->history();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title.toStdString(), "Your archive is out of date");
  // A minute later, nothing new: nothing posted again.
  QMetaObject::invokeMethod(minute, "timeout");
  settle();
  EXPECT_EQ(home.notifications->history().size(), 1u);
}

// The app is left open across nights (it lives in the tray). While it is
// open, the installed job stops being what it would install (its logs
// folder removed, which the installer reports as not current: systemd then
// fails every night before the engine runs, writing nowhere). The app that
// started before that looks again each minute and after each night, and
// puts the job right as it does at start, or says the nights do not run.
TEST_F(HealthScreensTest, AJobThatStopsBeingCurrentWhileTheAppIsOpenIsPutRight) {
  std::filesystem::create_directories(nightLogs);
  home.schedule->setLogsFolder(nightLogs);
  const ScheduleRequest current = NightlyRun::request(home.settings, home.defaultRoot, home.machineID);
  home.schedule->setInstalledWith(current);
  writeOwnRun(report(10 * 3600));
  auto model = home.makeModel();
  settle();
  const size_t installsAtStart = home.schedule->installs().size();
  auto* minute = model->health().findChild<QTimer*>(QStringLiteral("healthPoll"));
  ASSERT_TRUE(minute);
  // Now no longer current (as the real installer says once its logs folder is gone).
  ScheduleRequest stale = current;
  stale.hour = 4;
  home.schedule->setInstalledWith(stale);
  ASSERT_FALSE(home.schedule->isCurrent(current));
  // A night's time passes with the app open: that night wrote nothing.
  home.clock->advance(day);
  QMetaObject::invokeMethod(minute, "timeout");
  settle();
  model->health().recheck();
  settle();
  const bool putRight = home.schedule->installs().size() > installsAtStart;
  const bool said = model->health().activeAlerts() != std::vector<tessaly::HealthAlert>{} || model->lastError();
  EXPECT_TRUE(putRight || said) << "the job is not current and Health says nothing";
}

}  // namespace
}  // namespace penwold
