/*
 * Drives the real settings window over a temporary home with fake services, clicking its controls
 * and checking the labels, the model and what reached the schedule backend. Each test prepares the
 * home first, then calls start() to build the model, then opens a window on one tab; the model
 * must exist before a window is made, since the window refers to it. Widgets are found by object
 * name, and texts are compared literally. After a click the tests settle before they read the
 * result. Screenshots are saved along the way as a record of each state.
 */
#include "app/screens/settings/SettingsView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/screens/settings/ArchiveSettingsTab.h"
#include "app/model/AppModel.h"
#include "app/model/NightlyRun.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/platform/SystemdScheduleBackend.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakePreferenceReader.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/Screenshot.h"
#include "settings/SourceRegistry.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::AppModelHome;
using Verdict = tessaly::FullDiskAccessProbe::Verdict;
using Outcome = tessaly::FullDiskAccessProbe::ScheduledOutcome;

// A settings window over a temporary home with fake services.
struct SettingsFixture {
  // Declared first so that it is destroyed last: the model below is built from its environment and
  // hooks and goes away before it.
  AppModelHome home;
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  // Answers are queued here by the tests. Each opening of the chooser is meant to use one, and
  // with none queued the chooser counts as cancelled.
  std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
  std::shared_ptr<test::FakePreferenceReader> preferences = std::make_shared<test::FakePreferenceReader>();
  std::unique_ptr<AppModel> model;
  // Counts calls of the callback given to the window, the way a settings tab asks for the main
  // window to come forward.
  int mainWindowShown = 0;
  // In place of the recording schedule, when set before start().
  std::shared_ptr<ScheduleBackend> schedule;

  // Can be called again to build a new model over the same home, as after a restart of the app.
  // The old model is destroyed then, so a window made from it must be gone first.
  AppModel& start() {
    AppEnvironment env = home.environment();
    // Must be decided before the model is made, since the environment is handed over in its
    // constructor.
    if (schedule) env.schedule = schedule;
    env.workspace = workspace;
    env.fileDialogs = dialogs;
    env.preferences = preferences;
    env.clipboard = std::make_shared<test::FakeClipboard>();
    model = std::make_unique<AppModel>(env, home.hooks());
    test::settle();
    return *model;
  }

  // The window holds a reference to the model and a callback that captures this fixture, so it
  // must not outlive either. Tests declare the fixture first and the window after it, which gives
  // the right order of destruction.
  std::unique_ptr<SettingsView> view() {
    auto made = std::make_unique<SettingsView>(*model, [this] { ++mainWindowShown; });
    made->resize(620, 700);
    return made;
  }

  // Shows one tab the way the window does.
  std::unique_ptr<SettingsView> showTab(SettingsView::Tab tab) {
    auto made = view();
    // The tab is chosen before the window is shown, so that only this tab gets a first show. The
    // other way round, General would be displayed first and its own work on showing would run too.
    made->setTab(tab);
    made->show();
    test::settle();
    return made;
  }
};

// Searches the whole tree below root. A missing name, or a widget of another type, is reported
// with the name but does not end the test: null comes back, and callers use it at once, so a
// renamed widget shows up as this message followed by a crash.
template <class T>
T* child(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A file that cannot be opened reads as an empty string, so a search in the result then fails and
// shows nothing after the message.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SettingsViewTest, OpensOnGeneralWithTheFourTabsAt620Wide) {
  SettingsFixture f;
  f.start();
  auto view = f.view();
  EXPECT_EQ(view->tab(), SettingsView::Tab::general);
  QTabWidget& tabs = view->tabs();
  // Ends the test on a wrong count, since the titles by index below would then say little.
  ASSERT_EQ(tabs.count(), 4);
  EXPECT_EQ(tabs.tabText(0), "General");
  EXPECT_EQ(tabs.tabText(1), "Permissions");
  EXPECT_EQ(tabs.tabText(2), "Archive");
  EXPECT_EQ(tabs.tabText(3), "Privacy");
  EXPECT_EQ(view->width(), 620);
  // Changes the tab on the first window while it is still open; the second window, over the same
  // model, must not pick it up.
  view->setTab(SettingsView::Tab::privacy);
  // The chosen tab is view state only: a new window starts on General again.
  EXPECT_EQ(f.view()->tab(), SettingsView::Tab::general);
  // A null value means the key was never written, which separates "not stored" from "stored as
  // General".
  EXPECT_TRUE(f.home.defaults->value("settingsTab").isNull());
}

TEST(SettingsViewTest, PermissionsTabProbesOnFirstShowAndShowsTheVerdict) {
  SettingsFixture f;
  f.home.makeLiveMessages(20);
  // The scheduled side runs, reads 0 messages and reports an error, while 20 can be read here.
  // That difference is what makes the verdict scheduledBlocked.
  f.home.probeOutcome = Outcome::ran({0, true, std::string("permission denied")});
  f.start();
  EXPECT_EQ(f.model->health().fdaVerdict().kind, Verdict::Kind::notChecked);
  // Taken after start(), so the comparison below counts only the probe that showing the tab sets
  // off.
  const int before = f.home.probeRuns->load();
  auto view = f.showTab(SettingsView::Tab::permissions);
  EXPECT_EQ(f.home.probeRuns->load(), before + 1);
  EXPECT_EQ(f.model->health().fdaVerdict().kind, Verdict::Kind::scheduledBlocked);
  QWidget& tab = *view->tabs().currentWidget();
  // The general sentence, not the one about a schedule saving nothing, because no schedule is
  // installed in this home.
  EXPECT_EQ(child<QLabel>(tab, "verdictText")->text().toStdString(),
            "Penwold cannot read your messages. Nothing is being archived.");
  // isVisible() is true only if every parent is shown as well, so such checks need a window that
  // is really on display.
  EXPECT_TRUE(child<QLabel>(tab, "remedy")->isVisible());
  EXPECT_EQ(child<QPushButton>(tab, "checkAgain")->text(), "Check Again");
  EXPECT_EQ(child<QPushButton>(tab, "contactsButton")->text(), "Connect Contacts");
  EXPECT_FALSE(child<QWidget>(tab, "contactNames")->isVisible());
  test::saveScreenshot(*view, "settings-permissions-blocked");

  // An established verdict is not probed again on the next display.
  auto again = f.showTab(SettingsView::Tab::permissions);
  EXPECT_EQ(f.home.probeRuns->load(), before + 1);
}

// Contact cards put beside Penwold.conf are read by nothing: while the
// Contacts folder is missing the tab says where cards go, and once
// Connect Contacts has made it the hint is gone.
TEST(SettingsViewTest, CardsBesidePenwoldConfGiveAHintWhileTheContactsFolderIsMissing) {
  tessaly::test::TempDir config;
  // Set before start() so that the model works out its configuration folder from this temporary
  // one and not from the user's own.
  tessaly::test::ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path());
  SettingsFixture f;
  f.start();
  {
    // With no stray cards there is nothing to warn about, even though the Contacts folder is
    // missing. The block closes this window before the card is written.
    auto view = f.showTab(SettingsView::Tab::permissions);
    EXPECT_FALSE(child<QLabel>(*view->tabs().currentWidget(), "contactsHint")->isVisible());
  }
  // Placed in a folder beside the one that is read. The hint has to name both: where cards go, and
  // where these were found.
  tessaly::test::writeFile(config.file("Tessaly/mum.vcf"),
                           "BEGIN:VCARD\nVERSION:3.0\nFN:Mum\nTEL:+15550001111\nEND:VCARD\n");
  auto view = f.showTab(SettingsView::Tab::permissions);
  QWidget& tab = *view->tabs().currentWidget();
  const std::string folder = f.model->configDir() + "/Contacts";
  EXPECT_TRUE(child<QLabel>(tab, "contactsHint")->isVisible());
  EXPECT_EQ(child<QLabel>(tab, "contactsHint")->text().toStdString(),
            "Contact cards go in " + folder + "; the cards in " + config.file("Tessaly") + " are not read.");
  test::saveScreenshot(*view, "settings-permissions-misplaced-cards");

  // Clicked in the window that shows the hint: it must go away there, without the window being
  // opened again.
  QTest::mouseClick(child<QPushButton>(tab, "contactsButton"), Qt::LeftButton);
  test::settle();
  EXPECT_FALSE(child<QLabel>(tab, "contactsHint")->isVisible());
}

TEST(SettingsViewTest, PermissionsTabWhileProbingShowsChecking) {
  SettingsFixture f;
  f.home.makeLiveMessages(5);
  f.home.probeOutcome = Outcome::ran({5, true, std::nullopt});
  // Holds background work until runAll() is called, which lets the test look at the tab between
  // the start of the probe and its answer.
  f.home.executor = std::make_shared<ManualExecutor>();
  // The fixture keeps only the base type; the cast is valid because the object was created as a
  // ManualExecutor on the line before.
  auto& manual = static_cast<ManualExecutor&>(*f.home.executor);
  AppEnvironment env = f.home.environment();
  env.workspace = f.workspace;
  env.preferences = f.preferences;
  f.model = std::make_unique<AppModel>(env, f.home.hooks());
  // Clears the work queued by starting the model, so that the probe queued by opening the tab is
  // what the next runAll() releases.
  manual.runAll();
  test::settle();
  auto view = f.showTab(SettingsView::Tab::permissions);
  QWidget& tab = *view->tabs().currentWidget();
  auto* check = child<QPushButton>(tab, "checkAgain");
  // The button already says that a check is under way, while the verdict text below still gives
  // the old state: nothing is claimed before the probe has answered.
  EXPECT_EQ(check->text(), QString::fromUtf8("Checking\u2026"));
  EXPECT_FALSE(check->isEnabled());
  EXPECT_EQ(child<QLabel>(tab, "verdictText")->text().toStdString(),
            "Permissions have not been checked, so it is not known whether anything is being archived.");
  test::saveScreenshot(*view, "settings-permissions-checking");
  // Lets the probe finish. It reads 5 messages without an error, the same 5 the home holds, so the
  // verdict becomes the one where both can read.
  manual.runAll();
  test::settle();
  EXPECT_TRUE(check->isEnabled());
  EXPECT_EQ(child<QLabel>(tab, "verdictText")->text().toStdString(),
            "Penwold has everything it needs to archive your messages.");
  test::saveScreenshot(*view, "settings-permissions-ready");
}

TEST(SettingsViewTest, GeneralTabScheduleToggleInstallsRemovesAndReportsFailure) {
  SettingsFixture f;
  f.start();
  {
    // Kept in a block so that this window is destroyed before the second start() replaces the
    // model it refers to.
    auto view = f.showTab(SettingsView::Tab::general);
    QWidget& tab = *view->tabs().currentWidget();
    EXPECT_FALSE(child<QCheckBox>(tab, "scheduleToggle")->isEnabled());
    EXPECT_EQ(child<QLabel>(tab, "scheduleCaption")->text(), "Connect a source first.");
    test::saveScreenshot(*view, "settings-general-no-sources");
  }
  // Registered between two starts: the first model had no source, and the second finds this one
  // when it is built.
  f.home.registerLiveSource("local-messages", "me");
  f.start();
  auto view = f.showTab(SettingsView::Tab::general);
  QWidget& tab = *view->tabs().currentWidget();
  auto* toggle = child<QCheckBox>(tab, "scheduleToggle");
  ASSERT_TRUE(toggle->isEnabled());
  EXPECT_EQ(child<QLabel>(tab, "scheduleCaption")->text(),
            "Without this, the archive only updates when you scan by hand.");
  // The switch archives; "backup" is the encrypted copy, a section of its own.
  auto* group = qobject_cast<QGroupBox*>(toggle->parentWidget());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), "Automatic archiving");
  // Clicks near the left edge, at half height, where the box itself is. The default is the centre
  // of the widget, which in a wide check box can lie beyond the label, where a click does nothing.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  test::settle();
  // Must hold before front() is used below; exactly one request also shows that a single click
  // does not install twice.
  ASSERT_EQ(f.home.schedule->installs().size(), 1u);
  const ScheduleRequest request = f.home.schedule->installs().front();
  EXPECT_EQ(request.hour, 3);
  EXPECT_EQ(request.minute, 30);
  // The request carries the paths of this home, so the nightly run works with the same sources and
  // the same archive as the window.
  EXPECT_EQ(request.registryPath, f.home.setting("sources.json"));
  EXPECT_EQ(request.archiveRoot, f.model->destinationRoot());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(child<QPushButton>(tab, "showLogs")->isVisible());
  test::saveScreenshot(*view, "settings-general-scheduled");

  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  test::settle();
  EXPECT_EQ(f.home.schedule->removals(), 1);
  EXPECT_FALSE(toggle->isChecked());

  // A registration that fails (systemctl cannot reach the user's manager)
  // leaves the toggle off and says so under it, in the app's words with
  // what to do, systemctl's beneath, all within the tab; the main window's
  // banner, behind this window, is left alone.
  const std::string notInstalled =
      "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: turn "
      "it on again here once the reason below is dealt with.";
  // The backend's text arrives with a line break at its end and is shown without it, behind the
  // app's own prefix.
  const std::string reason = "Could not register the schedule: Failed to connect to bus: No medium found";
  // Applies to one install only, so the click at the end of the test succeeds without anything
  // being reset.
  f.home.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  test::settle();
  EXPECT_FALSE(toggle->isChecked());
  // An empty error is the expected state. The streamed value is evaluated only if the check fails,
  // which is exactly when there is an error to print.
  EXPECT_FALSE(f.model->lastError()) << *f.model->lastError();
  for (const auto& [name, text] :
       {std::pair{"scheduleFailed", notInstalled}, std::pair{"scheduleFailedDetail", reason}}) {
    auto* label = child<QLabel>(tab, name);
    EXPECT_TRUE(label->isVisible()) << name;
    EXPECT_EQ(label->text().toStdString(), text);
    // The label's rectangle in the tab's own coordinates. A label pushed past the lower edge still
    // counts as visible, so its position has to be checked as well.
    const QRect shown(label->mapTo(&tab, QPoint(0, 0)), label->size());
    EXPECT_TRUE(tab.rect().contains(shown)) << name << " ends at " << shown.bottom() << " of " << tab.height();
    // Wrapped text needs more height the narrower the label is. A label lower than this would cut
    // off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
  }
  test::saveScreenshot(*view, "settings-general-schedule-failed");

  // Turned on again, and on: nothing more to say.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  test::settle();
  // The labels of the failed attempt must also be cleared by a success, not only filled by a
  // failure.
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(child<QLabel>(tab, "scheduleFailed")->isVisible());
  EXPECT_FALSE(child<QLabel>(tab, "scheduleFailedDetail")->isVisible());
}

// The window closed before systemctl answered: the main window's banner
// says it, in the same words, the reason on a line of its own.
TEST(SettingsViewTest, GeneralTabScheduleFailureAfterTheWindowClosedGoesToTheBanner) {
  SettingsFixture f;
  auto manual = std::make_shared<ManualExecutor>();
  // Set before start(), because the environment takes the executor from the home when the model is
  // built.
  f.home.executor = manual;
  f.home.registerLiveSource("local-messages", "me");
  f.start();
  // Start-up work is finished first, so that what waits after the click is the install.
  manual->runAll();
  test::settle();
  auto view = f.showTab(SettingsView::Tab::general);
  auto* toggle = child<QCheckBox>(*view->tabs().currentWidget(), "scheduleToggle");
  f.home.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  // The order matters: the click has queued the install, the window goes away, and only then does
  // runAll() deliver the failure. With the window still open, the text would appear under the
  // toggle instead.
  view->hide();
  manual->runAll();
  test::settle();
  EXPECT_EQ(f.model->lastError(),
            "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: "
            "turn it on again here once the reason below is dealt with.\nCould not register the schedule: Failed to "
            "connect to bus: No medium found");
}

TEST(SettingsViewTest, GeneralTabNewEmptyRootReinstallsAndOffersRescan) {
  SettingsFixture f;
  f.home.registerLiveSource("local-messages", "me");
  // Installed before start(), so the model begins with the schedule on, and a change of folder has
  // an installed run to move.
  f.home.schedule->setInstalled(true);
  f.start();
  auto view = f.showTab(SettingsView::Tab::general);
  QWidget& tab = *view->tabs().currentWidget();
  EXPECT_FALSE(child<QWidget>(tab, "rescanNote")->isVisible());
  const std::string newRoot = f.home.home + "/Elsewhere";
  // The folder exists but is empty. A folder that does not exist takes another path, shown at the
  // end of this test.
  std::filesystem::create_directories(newRoot);
  f.dialogs->answers.push_back(QString::fromStdString(newRoot));
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  test::settle();
  EXPECT_EQ(f.model->destinationRoot(), newRoot);
  // Guards back() below. The last request is the one that counts, since it decides where the
  // nightly run archives.
  ASSERT_FALSE(f.home.schedule->installs().empty());
  EXPECT_EQ(f.home.schedule->installs().back().archiveRoot, newRoot);
  EXPECT_TRUE(child<QWidget>(tab, "rescanNote")->isVisible());
  EXPECT_EQ(child<QLabel>(tab, "rescanText")->text(),
            "This location holds no archive yet. The next run copies your whole history here.");
  test::saveScreenshot(*view, "settings-general-new-root");

  // A cancelled chooser changes nothing.
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  EXPECT_EQ(f.model->destinationRoot(), newRoot);

  // A root that is not there: path shown, warning, Reveal disabled.
  f.dialogs->answers.push_back(QString::fromStdString(f.home.home + "/Unplugged"));
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  test::settle();
  EXPECT_TRUE(child<QLabel>(tab, "destinationMissing")->isVisible());
  EXPECT_FALSE(child<QPushButton>(tab, "revealDestination")->isEnabled());
  test::saveScreenshot(*view, "settings-general-missing-root");
}

// Sources archived before: an owner's own folder inside the archive is
// refused (a run would start another archive inside it), and a new empty
// folder says what the next runs do there.
TEST(SettingsViewTest, GeneralTabRefusesAnOwnersFolderAndSaysWhatANewFolderGets) {
  SettingsFixture f;
  f.home.registerLiveSource("local-messages", "me");
  {
    // Marks the source as archived before: no watermark, but a time of the last run. This history
    // is what makes the note for an empty folder differ from the one in the test before, and it
    // has to be saved before start() for the model to see it.
    const auto registry = tessaly::SourceRegistry::load(f.home.settings + "/sources.json");
    registry->updateWatermark("local-messages", std::nullopt, f.home.clock->now());
    registry->save();
  }
  const std::string ownerFolder = f.home.defaultRoot + "/me";
  std::filesystem::create_directories(ownerFolder);
  // An empty file is enough: the folder is recognised by the presence of vorp.db, not by its
  // contents.
  tessaly::test::writeFile(ownerFolder + "/vorp.db", "");
  f.home.schedule->setInstalled(true);
  f.start();
  auto view = f.showTab(SettingsView::Tab::general);
  QWidget& tab = *view->tabs().currentWidget();
  // Start-up may have installed already, so the refusal is checked against this count and not
  // against zero.
  const size_t installs = f.home.schedule->installs().size();

  f.dialogs->answers.push_back(QString::fromStdString(ownerFolder));
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  test::settle();
  // A refused choice leaves both sides alone: the destination stays, and the schedule is not
  // installed again.
  EXPECT_EQ(f.model->destinationRoot(), f.home.defaultRoot);
  EXPECT_EQ(f.home.schedule->installs().size(), installs);
  EXPECT_TRUE(child<QLabel>(tab, "destinationRefused")->isVisible());
  // Names the folder that was chosen and the one to choose instead, which here is the destination
  // already in use.
  EXPECT_EQ(child<QLabel>(tab, "destinationRefused")->text().toStdString(),
            ownerFolder + " holds one person's archive (its vorp.db), so it lies inside an archive folder: choose "
                          "the folder that holds it, " +
                f.home.defaultRoot + ", to keep archiving there.");
  EXPECT_FALSE(child<QWidget>(tab, "rescanNote")->isVisible());
  test::saveScreenshot(*view, "settings-general-owner-folder-refused");

  const std::string newRoot = f.home.home + "/Elsewhere";
  std::filesystem::create_directories(newRoot);
  f.dialogs->answers.push_back(QString::fromStdString(newRoot));
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  test::settle();
  EXPECT_EQ(f.model->destinationRoot(), newRoot);
  // The refusal is about the last choice only, so a folder that is accepted must clear it.
  EXPECT_FALSE(child<QLabel>(tab, "destinationRefused")->isVisible());
  EXPECT_TRUE(child<QWidget>(tab, "rescanNote")->isVisible());
  // With no history the next run would copy everything. Here a scan has to start the new archive,
  // and until then the nightly run archives nothing, so the note must not promise a full copy.
  EXPECT_EQ(child<QLabel>(tab, "rescanText")->text(),
            "This location holds no archive yet. The next scan starts a new archive here from what your sources "
            "still hold; until then the nightly run archives nothing and says so on Health, since your messages were "
            "archived elsewhere before.");
  test::saveScreenshot(*view, "settings-general-new-root-archived-before");
}

// A new folder chosen here, and the nightly run cannot follow it: systemctl
// cannot reach the user's manager, or the folder's name cannot stand in a
// unit file (a tab). The units installed before stay and go on archiving
// into the old folder: the tab says so where the folder was chosen, with
// the installer's words beneath, the switch stays on, and its caption names
// the folder the installed run uses. The installer is the real one over a
// stand-in systemctl.
TEST(SettingsViewTest, GeneralTabSaysWhereTheRunStillArchivesWhenItCannotFollowANewFolder) {
  SettingsFixture f;
  f.home.registerLiveSource("local-messages", "me");
  std::filesystem::create_directories(f.home.defaultRoot);
  ScheduleInstaller::Setup setup;
  setup.appIdentifier = "org.tessaly.Penwold";
  setup.unitFolder = f.home.home + "/.config/systemd/user";
  setup.logsFolder = f.home.home + "/.local/state/Tessaly";
  setup.enginePath = QXCTL_PATH;
  // Shared so that the test can switch the failure on and off later: the setup is copied into the
  // backend, and a plain bool captured by value would be fixed at that moment.
  auto enableFails = std::make_shared<bool>(false);
  setup.systemctl = [enableFails](const std::vector<std::string>& arguments) {
    // Only enabling fails. Other systemctl calls succeed, so the failure comes at the step that
    // registers the run.
    if (*enableFails && arguments.at(0) == "enable")
      return ScheduleInstaller::CommandResult{1, "Failed to connect to bus: No medium found\n"};
    return ScheduleInstaller::CommandResult{0, ""};
  };
  auto backend = std::make_shared<SystemdScheduleBackend>(setup);
  // Installed directly, before the model exists, so that the app starts with a working run into
  // the default folder, the one that must survive the failures below.
  backend->install(NightlyRun::request(f.home.settings, f.home.defaultRoot, f.home.machineID));
  f.schedule = backend;
  f.start();
  auto view = f.showTab(SettingsView::Tab::general);
  QWidget& tab = *view->tabs().currentWidget();
  const std::string incremental = " Incremental, so a run only reads messages newer than the last successful one.";
  // The short caption is used while the run and the chosen folder agree; a differing folder adds
  // "into ..., not into the folder above".
  EXPECT_EQ(child<QLabel>(tab, "scheduleCaption")->text().toStdString(), "Runs at 3:30am." + incremental);

  const std::string stillThere =
      "The nightly run could not be moved to the new archive folder: it still archives into " + f.home.defaultRoot +
      " every night. Choose the folder again here once the reason below is dealt with.";
  // Two ways to fail at different steps. In the first, systemctl refuses to enable the units; in
  // the second, systemctl would answer, but the tab in the path stops the units from being
  // written. The app's sentence is the same for both, and only the detail differs.
  struct Case {
    const char* name;
    std::string folder;
    bool enableFails;
    std::string detail;
  } cases[] = {
      {"settings-general-run-not-moved", f.home.home + "/Elsewhere", true,
       "Could not register the schedule: Failed to connect to bus: No medium found"},
      {"settings-general-run-not-moved-tab", f.home.home + "/Tab\there", false,
       "Could not write the schedule: an argument holds a control character: " + f.home.home + "/Tab\there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.folder);
    *enableFails = c.enableFails;
    f.dialogs->answers.push_back(QString::fromStdString(c.folder));
    QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
    test::settle();
    // The app's destination does move to the new folder although the run stays behind; the next
    // check shows the two apart.
    EXPECT_EQ(f.model->destinationRoot(), c.folder);
    // Asks the real installer, so this reflects the units left in place and not what the model
    // believes. After the second case it is still the default folder, not the one from the first.
    EXPECT_EQ(backend->installedArchiveRoot(), f.home.defaultRoot);
    EXPECT_TRUE(child<QCheckBox>(tab, "scheduleToggle")->isChecked());
    EXPECT_EQ(child<QLabel>(tab, "scheduleCaption")->text().toStdString(),
              "Runs at 3:30am into " + f.home.defaultRoot + ", not into the folder above." + incremental);
    EXPECT_TRUE(child<QLabel>(tab, "scheduleFailed")->isVisible());
    EXPECT_EQ(child<QLabel>(tab, "scheduleFailed")->text().toStdString(), stillThere);
    EXPECT_TRUE(child<QLabel>(tab, "scheduleFailedDetail")->isVisible());
    EXPECT_EQ(child<QLabel>(tab, "scheduleFailedDetail")->text().toStdString(), c.detail);
    EXPECT_FALSE(f.model->lastError()) << *f.model->lastError();
    test::saveScreenshot(*view, c.name);
  }

  // The folder chosen again once systemctl answers: the run follows it.
  *enableFails = false;
  // Goes back to the first folder, which failed only because of systemctl. The current choice is
  // the one with a tab in its name, so this is a real change.
  f.dialogs->answers.push_back(QString::fromStdString(cases[0].folder));
  QTest::mouseClick(child<QPushButton>(tab, "chooseDestination"), Qt::LeftButton);
  test::settle();
  EXPECT_EQ(backend->installedArchiveRoot(), cases[0].folder);
  EXPECT_EQ(child<QLabel>(tab, "scheduleCaption")->text().toStdString(), "Runs at 3:30am." + incremental);
  EXPECT_FALSE(child<QLabel>(tab, "scheduleFailed")->isVisible());
}

// A unit systemd cannot load (here systemd-analyze's stand-in rejects it, as
// it does an engine under a folder whose name holds a quote) is not
// installed: the switch stays off and says why in the app's sentence, with
// systemd's words beneath; nothing was enabled.
TEST(SettingsViewTest, GeneralTabReportsAUnitSystemdCannotLoad) {
  SettingsFixture f;
  f.home.registerLiveSource("local-messages", "me");
  // Two lines with a line break at the end. The line break between them must survive into the
  // label; only the last one is dropped.
  const std::string systemdSaid =
      f.home.home + "/.config/systemd/user/org.tessaly.Penwold.service:6: Executable name contains special "
                    "characters: /opt/it's/qxctl\norg.tessaly.Penwold.service: Unit configuration has fatal error, "
                    "unit will not be started.\n";
  std::vector<std::vector<std::string>> systemctlCalls;
  ScheduleInstaller::Setup setup;
  setup.appIdentifier = "org.tessaly.Penwold";
  setup.unitFolder = f.home.home + "/.config/systemd/user";
  setup.logsFolder = f.home.home + "/.local/state/Tessaly";
  setup.enginePath = QXCTL_PATH;
  // Records each call and would answer with success, so a schedule that stays off can only be due
  // to the check of the unit.
  setup.systemctl = [&systemctlCalls](const std::vector<std::string>& arguments) {
    systemctlCalls.push_back(arguments);
    return ScheduleInstaller::CommandResult{0, ""};
  };
  // Rejects whatever unit it is given, with a non-zero exit code and the text above.
  setup.analyze = [&systemdSaid](const std::vector<std::string>&) {
    return ScheduleInstaller::CommandResult{1, systemdSaid};
  };
  f.schedule = std::make_shared<SystemdScheduleBackend>(setup);
  f.start();
  auto view = f.showTab(SettingsView::Tab::general);
  QWidget& tab = *view->tabs().currentWidget();
  auto* toggle = child<QCheckBox>(tab, "scheduleToggle");
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2));
  test::settle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(f.schedule->isInstalled());
  // Shows the order of the steps: the unit is checked before systemctl is called at all, so a unit
  // that is refused never reaches the user's manager.
  EXPECT_TRUE(systemctlCalls.empty());
  EXPECT_EQ(child<QLabel>(tab, "scheduleFailed")->text().toStdString(),
            "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: "
            "turn it on again here once the reason below is dealt with.");
  // Cuts one character, the final line break, from the expected text.
  EXPECT_EQ(child<QLabel>(tab, "scheduleFailedDetail")->text().toStdString(),
            "Could not register the schedule: " + systemdSaid.substr(0, systemdSaid.size() - 1));
  test::saveScreenshot(*view, "settings-general-unit-cannot-load");
}

TEST(SettingsViewTest, ArchiveTabRetentionTableAndMeasuring) {
  using Setting = tessaly::RetentionPolicy::Setting;
  struct Case {
    Setting setting;
    const char* label;
    const char* shot;
  };
  const Case cases[] = {
      {Setting::forever(), "Forever", "settings-archive-forever"},
      {Setting::keepDays(365), "One Year", "settings-archive-one-year"},
      {Setting::keepDays(30), "30 Days", "settings-archive-30-days"},
      {Setting::unknownBecause("SSKeepMessages is not a number"), "Unknown", "settings-archive-unknown"},
  };
  SettingsFixture f;
  f.start();
  for (const Case& c : cases) {
    // Set before the window is made, so each case opens a new window that reads the changed
    // setting; the model is the same throughout.
    f.preferences->setting = c.setting;
    auto view = f.showTab(SettingsView::Tab::archive);
    QWidget& tab = *view->tabs().currentWidget();
    EXPECT_EQ(child<QLabel>(tab, "keepMessages")->text(), c.label);
    // No archive keeps what Messages deletes here.
    EXPECT_EQ(child<QLabel>(tab, "retentionExplanation")->text().indexOf("This archive is what keeps them"), -1);
    // Nothing has been scanned and nothing measured in this home, so both rows say so in words
    // instead of showing a zero.
    EXPECT_EQ(child<QLabel>(tab, "messagesArchived")->text(), "No scan has run yet");
    EXPECT_EQ(child<QLabel>(tab, "sizeOnDisk")->text(), "Not measured");
    // No Messages app to open here: the button is hidden, not dead.
    EXPECT_FALSE(child<QPushButton>(tab, "openMessages")->isVisibleTo(&tab));
    test::saveScreenshot(*view, c.shot);
  }

  auto view = f.showTab(SettingsView::Tab::archive);
  // Cast to the concrete class to reach isMeasuring() and stats(). It holds only while the Archive
  // tab's page is an ArchiveSettingsTab.
  auto& tab = static_cast<ArchiveSettingsTab&>(*view->tabs().currentWidget());
  // The archive folder does not exist yet: the measurement ends as Unknown.
  QTest::mouseClick(child<QPushButton>(tab, "measureSize"), Qt::LeftButton);
  test::settle();
  EXPECT_FALSE(tab.isMeasuring());
  // A finished measurement leaves a result even when nothing could be counted: stats() is set, but
  // its message count is empty. That is how "Unknown" differs from "Not measured", where no
  // attempt was made.
  ASSERT_TRUE(tab.stats());
  EXPECT_FALSE(tab.stats()->messages);
  EXPECT_EQ(child<QLabel>(tab, "sizeOnDisk")->text(), "Unknown");

  // Starts from another route, so that arriving at Sources can only come from the button.
  f.model->setRoute(Route::browse);
  QTest::mouseClick(child<QPushButton>(tab, "manageSources"), Qt::LeftButton);
  EXPECT_EQ(f.model->route(), Route::sources);
  // Changing the route is not enough, because it takes effect in the main window: the button must
  // also call the callback, once.
  EXPECT_EQ(f.mainWindowShown, 1);
}

TEST(SettingsViewTest, PrivacyTabAlertsAndNotificationStates) {
  SettingsFixture f;
  // A threshold that is none of the options stays stored.
  f.home.writeSetting("alerts.json", "{\"enabled\":true,\"stalenessThresholdDays\":5}");
  f.start();
  auto view = f.showTab(SettingsView::Tab::privacy);
  QWidget& tab = *view->tabs().currentWidget();
  // Index -1 is a combo box with nothing selected. Picking the nearest option instead would
  // suggest, and perhaps store, a value the user did not choose.
  EXPECT_EQ(child<QComboBox>(tab, "warnAfter")->currentIndex(), -1);
  EXPECT_EQ(f.model->health().alertSettings().stalenessThresholdDays, 5);

  using A = NotificationCenter::Authorization;
  struct Case {
    A authorization;
    const char* status;
    bool button;
    const char* shot;
  };
  const Case cases[] = {
      {A::authorized, "Notifications allowed", true, "settings-privacy-allowed"},
      {A::provisional, "Delivered quietly to Notification Centre", true, "settings-privacy-provisional"},
      {A::denied, "Notifications are blocked", true, "settings-privacy-denied"},
      {A::unavailable, "Notifications unavailable", false, "settings-privacy-unavailable"},
  };
  for (const Case& c : cases) {
    f.home.notifications->setAuthorization(c.authorization);
    // Changing the fake does not reach the tab by itself; the notifier has to ask again. The same
    // window stays open through all cases, so each one also checks that the labels of the case
    // before are replaced.
    f.model->health().notifier().refreshAuthorization();
    test::settle();
    EXPECT_EQ(child<QLabel>(tab, "notificationStatus")->text(), c.status);
    EXPECT_EQ(child<QPushButton>(tab, "notificationAction")->isVisible(), c.button);
    // The note about blocking belongs to denied alone; unavailable has no button either to open
    // settings or to ask.
    EXPECT_EQ(child<QLabel>(tab, "blockedNote")->isVisible(), c.authorization == A::denied);
    test::saveScreenshot(*view, c.shot);
  }

  // Choosing 14 days saves it; turning alerts off hides the rest and keeps
  // the threshold.
  auto* picker = child<QComboBox>(tab, "warnAfter");
  picker->setCurrentIndex(2);
  // Qt sends activated only when the user picks an entry, not when the index is set in code, so
  // the test sends it itself. Index 2 is the 14 day option.
  Q_EMIT picker->activated(2);
  EXPECT_EQ(f.model->health().alertSettings().stalenessThresholdDays, 14);
  child<QCheckBox>(tab, "alertsEnabled")->setChecked(false);
  test::settle();
  EXPECT_FALSE(child<QWidget>(tab, "alertDetails")->isVisible());
  // Reads the file itself, to show that the change was written out and not only held in the model.
  const std::string saved = readFile(f.home.setting("alerts.json"));
  // The spaces around the colon are part of the match, so this depends on how the JSON writer lays
  // out its output.
  EXPECT_NE(saved.find("\"enabled\" : false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("14"), std::string::npos) << saved;
  test::saveScreenshot(*view, "settings-privacy-alerts-off");
}

}  // namespace
}  // namespace penwold
