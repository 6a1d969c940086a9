// The menu bar's state row over a temporary home: "Healthy" and the green
// dot only while this computer's last report is fresh and Health shows no
// alert for it.
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "analysis/HealthAlert.h"
#include "analysis/ScheduledRunLog.h"
#include "app/model/AppModel.h"
#include "app/screens/status/MenuBarView.h"
#include "app/screens/status/MenuBarViewModel.h"
#include "app/screens/status/QuitAfterRun.h"
#include "app/support/AppModelFixture.h"
#include "app/support/Screenshot.h"
#include "common/Json.h"
#include "common/Path.h"
#include "records/CoverageReport.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::CoverageReport;
using tessaly::HealthAlert;
using tessaly::TimePoint;
using test::settle;

constexpr double hour = 3600;

class MenuBarViewTest : public ::testing::Test {
 public:
  MenuBarViewTest() {
    // Wall-clock time: the scheduled run's log stamps its failures so.
    home.clock->set(TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970)));
    std::filesystem::create_directories(logs);
    home.schedule->setLogsFolder(logs);
    home.schedule->setInstalled(true);
  }

  TimePoint now() const { return home.clock->now(); }

  // A run of this computer `ageSeconds` ago whose every source was read.
  CoverageReport report(double ageSeconds) const {
    CoverageReport r;
    r.generatedAt = now() - ageSeconds;
    r.totalUniqueMessages = 5;
    tessaly::SourceCoverage a1;
    a1.sourceID = "a1";
    a1.owner = "alice";
    a1.reachable = true;
    r.sources = {a1};
    return r;
  }

  void writeOwnRun(const CoverageReport& r) const {
    const std::string json = tessaly::toJson(r).dump();
    tessaly::test::writeFile(tessaly::Path::join(home.defaultRoot, "STATUS.json"), json);
    tessaly::test::writeFile(home.defaultRoot + "/machines/" + home.machineID + ".json", json);
  }

  // A scheduled run that stopped with an error after the last report, as
  // the tool appends it to the log.
  void failScheduledRun(TimePoint at) const {
    std::ofstream(logs + "/" + tessaly::ScheduledRunLog::kFileName, std::ios::app)
        << tessaly::ScheduledRunLog::stampLine(at) << "\nERROR: the archive folder is missing\n";
  }

  std::string state(QWidget& view) const { return view.findChild<QLabel*>("state")->text().toStdString(); }
  std::string dot(QWidget& view) const {
    return view.findChild<QLabel*>("statusDot")->property("tint").toString().toStdString();
  }

  test::AppModelHome home;
  std::string logs = home.home + "/.local/state/Tessaly";
};

// The two nights Health alerts on while this computer's report is fresh,
// and the fresh night with nothing wrong. The view is drawn before the
// health check finds the alert, as at start-up: it follows the alerts.
TEST_F(MenuBarViewTest, AFreshReportIsHealthyOnlyWithoutAnAlert) {
  const struct {
    const char* name;
    std::function<void(MenuBarViewTest&)> night;
    HealthAlert::Kind alert;  // none when neverRan
    QString state;
    QString tint;
  } cases[] = {
      {"menubar-fresh-no-alert", [](MenuBarViewTest&) {}, HealthAlert::Kind::neverRan, "Healthy", "green"},
      {"menubar-scheduled-run-failed",
       [](MenuBarViewTest& t) {
         // The good night an hour ago, then a failed one: no new report.
         t.failScheduledRun(TimePoint::fromSeconds(std::ceil(TimePoint::now().secondsSince1970) + 1));
       },
       HealthAlert::Kind::runFailed, "Penwold could not archive", "orange"},
      {"menubar-source-unreadable",
       [](MenuBarViewTest& t) {
         // The night ran and wrote its report, but the only source was gone.
         CoverageReport r = t.report(60);
         r.sources.front().reachable = false;
         r.sources.front().error = "unreachable";
         t.writeOwnRun(r);
       },
       HealthAlert::Kind::sourceUnreachable, "Needs attention", "orange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.defaultRoot);
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
    writeOwnRun(report(hour));
    auto model = home.makeModel();
    model->health().checkHealth(false);
    ASSERT_TRUE(model->health().activeAlerts().empty());
    QuitAfterRun quit(model->sources(), {});
    MenuBarView view(*model, {}, quit);
    view.show();
    settle();
    ASSERT_EQ(state(view), "Healthy");

    c.night(*this);
    model->reloadStatus();
    model->health().checkHealth(false);
    settle();
    ASSERT_FALSE(model->health().isStale());
    const auto& alerts = model->health().activeAlerts();
    if (c.alert == HealthAlert::Kind::neverRan) {
      EXPECT_TRUE(alerts.empty());
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts.front().kind, c.alert);
    }
    EXPECT_EQ(state(view), c.state.toStdString());
    EXPECT_EQ(dot(view), c.tint.toStdString());
    EXPECT_EQ(view.width(), MenuBarViewModel::width);
    // The whole word shows on its row.
    const QLabel* label = view.findChild<QLabel*>("state");
    EXPECT_LE(label->sizeHint().width(), label->width());
    test::saveScreenshot(view, c.name);
  }
}

// Every alert title short enough to be the state is drawn whole in the
// state row beside the dot, at the row's bold font.
TEST_F(MenuBarViewTest, EveryTitleShownAsTheStateFitsTheRow) {
  writeOwnRun(report(hour));
  auto model = home.makeModel();
  QuitAfterRun quit(model->sources(), {});
  MenuBarView view(*model, {}, quit);
  view.show();
  settle();
  const QLabel* label = view.findChild<QLabel*>("state");
  const int room = label->parentWidget()->width() - label->x();
  int shown = 0;
  for (const HealthAlert& alert :
       {HealthAlert::runFailed("x"), HealthAlert::destinationUnreachable("/x"), HealthAlert::sourceUnreachable("a1", 1),
        HealthAlert::stale(3, 2), HealthAlert::neverRan()}) {
    const QString title = QString::fromStdString(alert.title());
    if (MenuBarViewModel::status(report(hour), false, {alert}).state != title) continue;
    ++shown;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(title), room) << title.toStdString();
  }
  EXPECT_GT(shown, 0);
}

// Stale first; then the first alert by its title when that fits the row,
// else "Needs attention"; "Healthy" and green only with neither.
TEST(MenuBarViewModelState, AnAlertIsNoHealth) {
  CoverageReport r;
  r.totalUniqueMessages = 5;
  const HealthAlert failed = HealthAlert::runFailed("the archive folder is missing");
  const HealthAlert source = HealthAlert::sourceUnreachable("a1", 1);
  const struct {
    bool stale;
    std::vector<HealthAlert> alerts;
    QString state;
    QString tint;
  } cases[] = {
      {false, {}, "Healthy", "green"},
      {true, {}, "Stale", "orange"},
      {true, {failed}, "Stale", "orange"},
      {false, {failed}, "Penwold could not archive", "orange"},
      {false, {source, failed}, "Needs attention", "orange"},
      {false, {HealthAlert::destinationUnreachable("/Volumes/Drive/Vorp"), failed}, "Archive drive not found", "orange"},
      // A staleness limit below 48 hours: Health's alert, not the row's rule.
      {false, {HealthAlert::stale(1, 1)}, "Your archive is out of date", "orange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.toStdString());
    const auto s = MenuBarViewModel::status(r, c.stale, c.alerts);
    EXPECT_FALSE(s.neverRun);
    EXPECT_EQ(s.state.toStdString(), c.state.toStdString());
    EXPECT_EQ(s.dotTint.toStdString(), c.tint.toStdString());
    EXPECT_EQ(s.archived, "5 messages archived");
  }
  EXPECT_EQ(MenuBarViewModel::status(std::nullopt, false, {failed}).state, "Never run");
  // Started with the archive's drive away: the drive, not "Never run".
  const auto away = MenuBarViewModel::status(
      std::nullopt, true, {tessaly::HealthAlert::destinationUnreachable("/media/ann/Disk")});
  EXPECT_FALSE(away.neverRun);
  EXPECT_EQ(away.state, "Archive drive not found");
  EXPECT_EQ(away.dotTint, "orange");
}

}  // namespace
}  // namespace penwold
