// The app shell over the real application model and a temporary home: the
// sidebar and the menu commands, the banner, the two sheets and the
// windows. Pictures of each state go to <build>/screenshots.
#include "app/shell/AppShell.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/SecretStoreInMemory.h"
#include "app/shell/AppCommands.h"
#include "app/model/AppModel.h"
#include "app/shell/ErrorBanner.h"
#include "app/screens/onboarding/FirstRun.h"
#include "app/shell/FullDiskAccessView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarHost.h"
#include "app/shell/RootView.h"
#include "app/shell/ScreenHost.h"
#include "app/shell/Sections.h"
#include "app/theme/Theme.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeClock.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakeNotificationCenter.h"
#include "app/support/FakePreferenceReader.h"
#include "app/support/FakeScheduleBackend.h"
#include "app/support/FakeUserDefaults.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/Screenshot.h"
#include "ingest/IngesterRegistry.h"
#include "contacts/MapContactResolver.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

// Drives the app shell over an application model whose clock, defaults, schedule, dialogs and
// other services are fakes and whose home is a temporary folder. A test first seeds the defaults
// and the home folder, then calls start() to build the model and the shell on it, then
// openMainWindow(), and from there works through clicks, shortcuts, commands or changes to the
// model. What it checks is that the route, the sidebar row, the screen, the sheets and the banner
// agree with the model. Two tests at the end do without the fixture: one scans real stores on
// disk, the other checks pure window geometry.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override { Theme::apply(*qApp); }

  // The shell is built on a reference to the model, so it has to go first. Widgets given up with
  // deleteLater() are destroyed only when their event is delivered, and no event loop runs between
  // tests, so the deferred deletions are flushed here rather than leaking into the next test.
  void TearDown() override {
    shell.reset();
    model.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Call this after skipSetup() and after any file is put in the home folder, so that the model
  // finds them when it is built. The default executor suits tests that expect results straight
  // after a call; the scan test passes a ManualExecutor to hold a run halfway.
  void start(std::shared_ptr<Executor> executor = std::make_shared<InlineExecutor>()) {
    env.executor = std::move(executor);
    // A fixed instant, so nothing read through this clock depends on the day the tests run.
    env.clock = std::make_shared<test::FakeClock>(tessaly::TimePoint{1709651220});
    env.defaults = defaults;
    env.user = std::make_shared<test::FakeUserInfo>(home.path());
    env.secrets = std::make_shared<tessaly::SecretStoreInMemory>();
    env.schedule = std::make_shared<test::RecordingScheduleBackend>();
    env.notifications = std::make_shared<test::FakeNotificationCenter>();
    env.preferences = std::make_shared<test::FakePreferenceReader>();
    env.workspace = workspace;
    env.fileDialogs = std::make_shared<test::FakeFileDialogs>();
    env.clipboard = std::make_shared<test::FakeClipboard>();
    model = std::make_unique<AppModel>(env);
    AppShell::Parts parts;
    parts.useTray = false;
    // Stands in for the backup model: each owner the shell reports is appended, so a test can
    // check both the values and how often they were sent.
    parts.setBackupOwner = [this](const std::string& owner) { backupOwners.push_back(owner); };
    shell = std::make_unique<AppShell>(*model, env, std::move(parts));
  }

  // Waits until the window is exposed, because the first-run and access sheets open only then, and
  // makes it active, because Qt delivers window shortcuts such as Ctrl+1 only in the active
  // window. The checks are EXPECT, as gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  MainWindow& openMainWindow() {
    shell->showMainWindow();
    MainWindow* window = shell->mainWindow();
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    return *window;
  }

  // A user who has been through setup: no first-run sheet.
  void skipSetup() { defaults->setValue(QStringLiteral("onboardingSkipped"), true); }

  // Lies under the home folder given to FakeUserInfo, so it is the database the access check looks
  // at. Tests choose the outcome by what they put here: nothing means there is nothing to grant, a
  // folder means a database that cannot be opened, and a MessagesDatabase means access.
  std::string chatDB() const { return home.file("Library/Messages/chat.db"); }

  // Valid only while a main window exists. A reopened window brings its own root view, so call
  // this again after closing and showing instead of keeping the reference.
  RootView& root() { return shell->mainWindow()->rootView(); }

  tessaly::test::TempDir home;
  // Made with the fixture and not in start(), so a test can write settings before the model exists
  // and read them back after a sheet has closed.
  std::shared_ptr<test::FakeUserDefaults> defaults = std::make_shared<test::FakeUserDefaults>();
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  AppEnvironment env;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AppShell> shell;
  // Declared after the shell, so it would be destroyed before it; the callback that appends here
  // cannot outlive it because TearDown() has already reset the shell.
  std::vector<std::string> backupOwners;
};

TEST_F(AppShellTest, TheWindowShowsTheEightSectionsInSidebarOrder) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  EXPECT_EQ(window.minimumSize(), QSize(900, 560));
  QListWidget& sidebar = root().sidebar();
  EXPECT_EQ(sidebar.width(), 210);
  // The sidebar's order, which differs from the View menu's: Coverage is second here and fourth in
  // the menu.
  const QStringList expected{QStringLiteral("Sources"), QStringLiteral("Coverage"), QStringLiteral("Browse"),
                             QStringLiteral("Search"),  QStringLiteral("Backup"),   QStringLiteral("Filters"),
                             QStringLiteral("Health"),  QStringLiteral("Your computers")};
  ASSERT_EQ(sidebar.count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sidebar.item(i)->text(), expected[i]);
  EXPECT_FALSE(sidebar.item(6)->icon().isNull());
  EXPECT_EQ(model->route(), Route::sources);
  EXPECT_EQ(sidebar.currentRow(), 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sources — Penwold"));
}

TEST_F(AppShellTest, TheViewMenuListsTheSectionsInItsOwnOrder) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  auto* view = window.menuBar()->findChild<QMenu*>(QStringLiteral("viewMenu"));
  ASSERT_NE(view, nullptr);
  QStringList items;
  // Each action is flattened to its text and shortcut, with "-" for a separator, so one comparison
  // catches a wrong order, a changed shortcut and an extra or lost entry alike.
  for (QAction* action : view->actions())
    items << (action->isSeparator() ? QStringLiteral("-")
                                    : action->text() + QStringLiteral(" ") + action->shortcut().toString());
  EXPECT_EQ(items, (QStringList{QStringLiteral("-"), QStringLiteral("Sources Ctrl+1"), QStringLiteral("Browse Ctrl+2"),
                                QStringLiteral("Search Ctrl+3"), QStringLiteral("Coverage Ctrl+4"),
                                QStringLiteral("Backup Ctrl+5"), QStringLiteral("Filters Ctrl+6"),
                                QStringLiteral("Health Ctrl+7"), QStringLiteral("Your computers Ctrl+8"),
                                QStringLiteral("-"), QStringLiteral("Scan All Sources Ctrl+R")}));
  auto* help = window.menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
  ASSERT_NE(help, nullptr);
  QStringList helpItems;
  for (QAction* action : help->actions())
    if (!action->isSeparator()) helpItems << action->text();
  EXPECT_EQ(helpItems, (QStringList{QStringLiteral("Penwold Help"), QStringLiteral("Set Up Penwold…"),
                                    QStringLiteral("Check for Updates…")}));
  // No update feed in this build: the check cannot start.
  EXPECT_FALSE(shell->commands().checkForUpdates()->isEnabled());
}

// Ctrl+N follows the menu's order, the sidebar row follows the sidebar's:
// Ctrl+7 is Health, the seventh row, though health is Route's fifth case.
TEST_F(AppShellTest, EachShortcutSelectsItsSectionAndHighlightsItsRow) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  // The row counts from 0 in sidebar order while the key counts from 1 in menu order, so neither
  // can be worked out from the other: Ctrl+2 gives Browse at row 2, Ctrl+4 gives Coverage at row
  // 1.
  struct Case {
    Qt::Key key;
    Route route;
    int row;
  };
  for (const Case& c :
       {Case{Qt::Key_1, Route::sources, 0}, Case{Qt::Key_2, Route::browse, 2}, Case{Qt::Key_3, Route::search, 3},
        Case{Qt::Key_4, Route::coverage, 1}, Case{Qt::Key_5, Route::backup, 4}, Case{Qt::Key_6, Route::filters, 5},
        Case{Qt::Key_7, Route::health, 6}, Case{Qt::Key_8, Route::household, 7}}) {
    QTest::keyClick(&window, c.key, Qt::ControlModifier);
    EXPECT_EQ(model->route(), c.route) << c.key;
    EXPECT_EQ(root().sidebar().currentRow(), c.row) << c.key;
    ASSERT_NE(root().screenHost().screen(), nullptr);
    EXPECT_EQ(root().screenHost().screen()->objectName(), Sections::key(c.route) + QStringLiteral("Screen"));
    EXPECT_EQ(window.windowTitle(), Sections::label(c.route) + QStringLiteral(" — Penwold"));
    // The screen just left is deleted later, not at once. Without this flush it would still be a
    // child of the window, and the style sheet check below would look through its widgets too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    test::saveScreenshot(window, QStringLiteral("shell-section-") + Sections::key(c.route));
    // The selected row is one fill, under its symbol as under its label.
    QListWidget& sidebar = root().sidebar();
    const QRect rowRect = sidebar.visualItemRect(sidebar.item(c.row));
    // Grabbed from the viewport, as item rectangles are in viewport coordinates. The two pixels
    // compared lie one in from each end at mid-height, so a highlight that starts only after the
    // symbol would show as two different colours.
    const QImage row = sidebar.viewport()->grab(rowRect).toImage();
    EXPECT_EQ(row.pixelColor(1, row.height() / 2), row.pixelColor(row.width() - 2, row.height() / 2)) << c.key;
    // One theme: colours come from the style and the palette, never from a
    // screen's own style sheet.
    for (const QWidget* w : window.findChildren<QWidget*>())
      EXPECT_TRUE(w->styleSheet().isEmpty()) << c.key << " " << w->objectName().toStdString();
  }
}

// A click on a row changes the route, but the sidebar may never be left without a selection, since
// the route always names a section.
TEST_F(AppShellTest, ChoosingARowSetsTheRouteAndChoosingNothingKeepsIt) {
  skipSetup();
  start();
  openMainWindow();
  QListWidget& sidebar = root().sidebar();
  QTest::mouseClick(sidebar.viewport(), Qt::LeftButton, {}, sidebar.visualItemRect(sidebar.item(6)).center());
  EXPECT_EQ(model->route(), Route::health);
  // Kept to compare by identity: the same pointer after the Ctrl-click shows that the screen was
  // left alone and not rebuilt for the same route.
  QWidget* healthScreen = root().screenHost().screen();

  // A Ctrl-click on the highlighted row deselects it in a plain list.
  QTest::mouseClick(sidebar.viewport(), Qt::LeftButton, Qt::ControlModifier,
                    sidebar.visualItemRect(sidebar.item(6)).center());
  EXPECT_EQ(model->route(), Route::health);
  EXPECT_EQ(sidebar.currentRow(), 6);
  ASSERT_EQ(sidebar.selectedItems().size(), 1);
  EXPECT_EQ(sidebar.selectedItems().first(), sidebar.item(6));
  EXPECT_EQ(root().screenHost().screen(), healthScreen);
}

// Screens are not cached: each change of route builds a new one and gives up the old. A screen
// therefore can't rely on its own widgets to remember anything between visits.
TEST_F(AppShellTest, LeavingASectionAndComingBackRebuildsIt) {
  skipSetup();
  start();
  openMainWindow();
  model->setRoute(Route::browse);
  // A QPointer turns null when its object is destroyed, which tells a rebuilt screen from a hidden
  // and reused one; comparing raw addresses could be fooled if the memory were used again.
  QPointer<QWidget> first = root().screenHost().screen();
  model->setRoute(Route::search);
  model->setRoute(Route::browse);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(root().screenHost().screen(), nullptr);
  EXPECT_EQ(root().screenHost().screen()->objectName(), QStringLiteral("browseScreen"));
}

// The banner follows the model's last error, and dismissing it clears that error in the model, so
// the two never disagree about whether something is shown.
TEST_F(AppShellTest, TheBannerShowsTheLatestErrorUntilDismissed) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  ErrorBanner& banner = root().banner();
  EXPECT_FALSE(banner.isShowing());

  model->setLastError(std::string("Could not save your filters: disk full"));
  EXPECT_TRUE(banner.isShowing());
  EXPECT_EQ(banner.text(), QStringLiteral("Could not save your filters: disk full"));
  EXPECT_EQ(banner.accessibleName(), QStringLiteral("Error: Could not save your filters: disk full"));
  QTRY_VERIFY(!banner.isAnimating());
  // The banner slides open, so its height reaches the size hint only after the animation. The QTRY
  // macros keep the event loop running while they wait; a plain comparison here would catch it
  // partly open.
  QTRY_COMPARE(banner.height(), banner.sizeHint().height());
  test::saveScreenshot(window, QStringLiteral("shell-banner"));

  // A second failure replaces the text in place; a long one wraps.
  const std::string longText =
      "Your source list at " + home.file(".local/share/Tessaly/sources.json") +
      " could not be read: unexpected end of input. Penwold is showing no sources and will NOT overwrite that "
      "file, so your existing list is still on disk. Repair or move it, then restart.";
  model->setLastError(longText);
  EXPECT_EQ(banner.text(), QString::fromStdString(longText));
  auto* text = banner.findChild<QLabel*>(QStringLiteral("errorBannerText"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->wordWrap());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
  QTRY_VERIFY(!banner.isAnimating());
  QTRY_COMPARE(banner.height(), banner.sizeHint().height());
  // A wrapped label can be given less height than its lines need and then cuts off the last ones.
  // heightForWidth() gives the height the text needs at the width it really has, so this proves
  // the whole message can be read.
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  test::saveScreenshot(window, QStringLiteral("shell-banner-long"));

  auto* dismiss = banner.findChild<QToolButton*>(QStringLiteral("dismissError"));
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss error"));
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_FALSE(model->lastError().has_value());
  // isShowing() turns false as soon as the error is cleared, while the widget itself is hidden
  // only once the closing animation has ended; hence the waiting check that follows.
  EXPECT_FALSE(banner.isShowing());
  QTRY_VERIFY(banner.isHidden());
}

// Both sheets are due at the start here, and only one may be open at a time. First run goes first;
// closing it records the skip and brings up the access prompt without a new window or another
// start.
TEST_F(AppShellTest, ANewUserSeesOnlyTheFirstRunSheetThenTheAccessPrompt) {
  // chat.db exists but cannot be opened: a folder at its path (the tests
  // run as root, whom file permissions do not stop).
  ASSERT_TRUE(std::filesystem::create_directories(chatDB()));
  start();
  openMainWindow();
  EXPECT_FALSE(model->health().hasFullDiskAccess());
  QDialog* firstRun = root().firstRunSheet();
  ASSERT_NE(firstRun, nullptr);
  EXPECT_TRUE(firstRun->isVisible());
  EXPECT_EQ(root().fullDiskAccessSheet(), nullptr);
  test::saveScreenshot(*firstRun, QStringLiteral("shell-sheet-first-run"));

  auto* close = firstRun->findChild<QPushButton*>(QStringLiteral("closeFirstRun"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(defaults->value(QStringLiteral("onboardingSkipped")).toBool());
  EXPECT_FALSE(shell->firstRun().shouldPresent());
  EXPECT_EQ(root().firstRunSheet(), nullptr);
  QDialog* prompt = root().fullDiskAccessSheet();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isVisible());
  test::saveScreenshot(*prompt, QStringLiteral("shell-sheet-full-disk-access"));
}

// The sheet opens once the window is on screen and raised, over it, with
// the keyboard: opened while the window was being shown it ended up behind
// its window, which then ignored every click.
TEST_F(AppShellTest, TheFirstRunSheetOpensOverTheShownWindowAndTakesTheKeyboard) {
  start();
  shell->showMainWindow();
  MainWindow* window = shell->mainWindow();
  ASSERT_NE(window, nullptr);
  // Read before any event is processed: showMainWindow() must return without having opened the
  // sheet, as the window is not yet on screen.
  EXPECT_EQ(root().firstRunSheet(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY(root().firstRunSheet() != nullptr);
  QDialog* sheet = root().firstRunSheet();
  EXPECT_TRUE(sheet->isVisible());
  // Activation is reported by the window system some time after the sheet becomes visible, so it
  // is waited for. The cast gives both sides of the comparison one type, which QTRY_COMPARE
  // requires.
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(sheet));
  // Brought forward again ("Penwold Help", the tray), the window keeps its
  // sheet on top.
  QApplication::setActiveWindow(window);
  shell->showMainWindow();
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(sheet));
}

// A second start asks the first to show its window: a minimized window is
// restored, keeping whether it was maximized.
TEST_F(AppShellTest, ShowingTheWindowAgainRestoresItFromMinimized) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  // Both flags are set together, as for a window that was minimized while maximized. Restoring
  // must clear only the minimized flag; a plain showNormal() would lose the maximized one as well.
  window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
  ASSERT_TRUE(window.isMinimized());
  shell->showMainWindow();
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isMaximized());
  EXPECT_TRUE(window.isVisible());
}

// The skip is recorded however the sheet is closed, not just through its button, so a user who
// presses Escape isn't asked again at the next start.
TEST_F(AppShellTest, ClosingTheFirstRunSheetAnyWayRecordsASkip) {
  start();
  openMainWindow();
  ASSERT_NE(root().firstRunSheet(), nullptr);
  root().firstRunSheet()->reject();  // Escape or the window's close button
  EXPECT_TRUE(defaults->value(QStringLiteral("onboardingSkipped")).toBool());
  EXPECT_EQ(root().firstRunSheet(), nullptr);
  // No Messages database at all: nothing to grant, no prompt.
  EXPECT_EQ(root().fullDiskAccessSheet(), nullptr);

  // "Set Up Penwold…" brings the sheet back.
  shell->commands().setUp()->trigger();
  // True again although a skip was stored a moment ago: asking for the sheet from the menu
  // overrides the recorded skip.
  EXPECT_TRUE(shell->firstRun().shouldPresent());
  EXPECT_NE(root().firstRunSheet(), nullptr);
}

// Closing the window destroys it and its sheet but leaves the model in place. The route is changed
// while no window exists, so the new window can only have got Filters, row 5, from the model and
// not from a signal.
TEST_F(AppShellTest, ClosingTheMainWindowUnderASheetKeepsTheModelsAndALaterWindowWorks) {
  start();
  openMainWindow();
  ASSERT_NE(root().firstRunSheet(), nullptr);
  shell->mainWindow()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(shell->mainWindow(), nullptr);
  model->setRoute(Route::filters);
  shell->showMainWindow();
  ASSERT_NE(shell->mainWindow(), nullptr);
  EXPECT_EQ(root().sidebar().currentRow(), 5);
  EXPECT_EQ(root().screenHost().screen()->objectName(), QStringLiteral("filtersScreen"));
}

TEST_F(AppShellTest, TheAccessPromptClosesByItselfOnceTheDatabaseCanBeRead) {
  skipSetup();
  ASSERT_TRUE(std::filesystem::create_directories(chatDB()));
  start();
  openMainWindow();
  // Held in a QPointer because the recheck timer can close and delete the sheet at any moment the
  // event loop runs.
  QPointer<QDialog> prompt = root().fullDiskAccessSheet();
  ASSERT_FALSE(prompt.isNull());
  auto* view = prompt->findChild<FullDiskAccessView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->recheckTimer().isActive());
  EXPECT_EQ(view->recheckTimer().interval(), 2000);

  // No button has a keyboard shortcut: Return presses none of them.
  QTest::keyClick(prompt.data(), Qt::Key_Return);
  EXPECT_TRUE(workspace->openedUrls.empty());
  // Return would press a default button in an ordinary dialog. The same sheet still being open,
  // with no address opened and no dismissal stored, shows that none of its three buttons was
  // pressed.
  EXPECT_EQ(root().fullDiskAccessSheet(), prompt.data());
  EXPECT_FALSE(model->health().dismissedFullDiskAccessPrompt());

  // "Check Again" before access changes nothing.
  QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("checkAgain")), Qt::LeftButton);
  EXPECT_EQ(root().fullDiskAccessSheet(), prompt.data());

  // "Open System Settings" opens the folder whose permissions decide.
  QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("openSystemSettings")), Qt::LeftButton);
  ASSERT_EQ(workspace->openedUrls.size(), 1u);
  // The folder that holds chat.db, not the file itself.
  EXPECT_EQ(workspace->openedUrls[0], QUrl::fromLocalFile(QString::fromStdString(home.file("Library/Messages"))));

  // Access arrives: the timer's next check closes the prompt, and that is
  // not recorded as the user sending it away.
  std::filesystem::remove(chatDB());
  { tessaly::fixture::MessagesDatabase database(chatDB()); }
  // The timer checks every 2000 ms, so 10000 ms leaves room for about five checks; the usual five
  // seconds of QTRY_VERIFY would leave two on a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(root().fullDiskAccessSheet() == nullptr, 10000);
  EXPECT_TRUE(model->health().hasFullDiskAccess());
  EXPECT_FALSE(model->health().dismissedFullDiskAccessPrompt());
}

// The dismissal lasts until a check succeeds, not for good. The test goes through the full circle:
// no access and dismissed, still no access and no prompt, access granted, access lost, prompt
// again.
TEST_F(AppShellTest, ContinueWithoutAccessKeepsThePromptAwayUntilAccessIsSeenAgain) {
  skipSetup();
  ASSERT_TRUE(std::filesystem::create_directories(chatDB()));
  start();
  openMainWindow();
  ASSERT_NE(root().fullDiskAccessSheet(), nullptr);
  QTest::mouseClick(root().fullDiskAccessSheet()->findChild<QPushButton*>(QStringLiteral("continueWithoutAccess")),
                    Qt::LeftButton);
  EXPECT_TRUE(model->health().dismissedFullDiskAccessPrompt());
  EXPECT_EQ(root().fullDiskAccessSheet(), nullptr);
  // This check fails like the first one, since the folder is still at the database's path; only
  // the stored dismissal keeps the prompt from returning.
  model->health().checkFullDiskAccess();
  EXPECT_EQ(root().fullDiskAccessSheet(), nullptr);

  // Granted, then lost again: the successful check cleared the dismissal.
  std::filesystem::remove(chatDB());
  { tessaly::fixture::MessagesDatabase database(chatDB()); }
  model->health().checkFullDiskAccess();
  // Access has to be seen by a check before it is taken away again. Without the successful check
  // in between, the dismissal would stand and the last check would open no prompt.
  EXPECT_TRUE(model->health().hasFullDiskAccess());
  std::filesystem::remove(chatDB());
  ASSERT_TRUE(std::filesystem::create_directories(chatDB()));
  model->health().checkFullDiskAccess();
  EXPECT_NE(root().fullDiskAccessSheet(), nullptr);

  // Closed by the window system: recorded as a dismissal too.
  root().fullDiskAccessSheet()->reject();
  EXPECT_TRUE(model->health().dismissedFullDiskAccessPrompt());
  EXPECT_EQ(root().fullDiskAccessSheet(), nullptr);
}

TEST_F(AppShellTest, ScanAllIsDisabledWhileARunIsGoing) {
  skipSetup();
  // Holds submitted tasks until runAll(), so the test can look at the shell between the start of a
  // run and its end. With the inline default the run would be over before the first key click
  // returned.
  auto executor = std::make_shared<ManualExecutor>();
  start(executor);
  executor->runAll();  // the start-up tasks
  MainWindow& window = openMainWindow();
  QAction* scan = shell->commands().scanAll();
  EXPECT_TRUE(scan->isEnabled());
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(model->sources().isRunning());
  EXPECT_FALSE(scan->isEnabled());
  // A disabled action must also ignore its shortcut. The number of waiting tasks is compared
  // before and after the second Ctrl+R, because isRunning() would be true either way.
  const size_t pending = executor->pending();
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(executor->pending(), pending);
  executor->runAll();
  EXPECT_FALSE(model->sources().isRunning());
  EXPECT_TRUE(scan->isEnabled());
}

// Commands belong to the shell, not to the main window, so the shortcuts also work from Settings.
// There they change the route but must not bring the main window back; "Penwold Help" is the
// command that does.
TEST_F(AppShellTest, WithTheMainWindowClosedASectionShortcutOnlyChangesTheRoute) {
  skipSetup();
  start();
  openMainWindow();
  shell->openSettings();
  QWidget* settings = shell->settingsWindow();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  shell->mainWindow()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(shell->mainWindow(), nullptr);
  // The main window was active and is now gone, so Settings has to be made active before it can
  // receive a shortcut.
  QApplication::setActiveWindow(settings);

  QTest::keyClick(settings, Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(model->route(), Route::search);
  EXPECT_EQ(shell->mainWindow(), nullptr);
  test::saveScreenshot(*settings, QStringLiteral("shell-settings-window"));

  // "Penwold Help" opens a new main window on the Health section.
  shell->commands().help()->trigger();
  ASSERT_NE(shell->mainWindow(), nullptr);
  EXPECT_TRUE(shell->mainWindow()->isVisible());
  EXPECT_EQ(root().sidebar().currentRow(), 6);
  EXPECT_EQ(root().screenHost().screen()->objectName(), QStringLiteral("healthScreen"));
}

// The owner is first sent when the main window opens, not when the shell is built, and after that
// only when it really changes. Setting "casey" twice therefore leaves two entries, not three.
TEST_F(AppShellTest, TheBackupModelFollowsTheArchiveOwner) {
  skipSetup();
  start();
  EXPECT_TRUE(backupOwners.empty());
  openMainWindow();
  ASSERT_EQ(backupOwners.size(), 1u);
  EXPECT_EQ(backupOwners[0], model->currentOwner().owner);
  model->setArchiveOwner("casey");
  ASSERT_EQ(backupOwners.size(), 2u);
  EXPECT_EQ(backupOwners[1], "casey");
  model->setArchiveOwner("casey");
  EXPECT_EQ(backupOwners.size(), 2u);
}

TEST_F(AppShellTest, TheStatusViewOpensFromTheWindowMenuWithoutATray) {
  skipSetup();
  start();
  MainWindow& window = openMainWindow();
  EXPECT_FALSE(shell->menuBar().hasTray());
  auto* menu = window.menuBar()->findChild<QMenu*>(QStringLiteral("windowMenu"));
  ASSERT_NE(menu, nullptr);
  // The menu must hold the very QAction that the shell's commands expose, so that triggering the
  // one below is the same as choosing the menu item.
  ASSERT_TRUE(menu->actions().contains(shell->commands().statusWindow()));
  shell->commands().statusWindow()->trigger();
  QWidget* status = shell->menuBar().window();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  test::saveScreenshot(*status, QStringLiteral("shell-status-window"));
}

// The archive folder moved to a new drive, or another archive started in
// the old one's place: a scan from the app (Ctrl+R here) of an owner whose
// sources the list read before makes nothing and asks, naming both ways.
// Nothing is made until the user chooses; "Start a new archive here" then
// scans. The set-ups are those the nightly run refuses.
TEST(ArchiveChoiceThroughTheApp, AScanAsksBeforeItStartsAnArchivedOwnerAfresh) {
  Theme::apply(*qApp);
  const struct {
    const char* name;
    std::function<void(const std::string& root, test::AppModelHome& home)> change;
    // Whether the store file is absent after the change. It decides the wording: a missing store
    // asks about starting anew, while a file that exists, even an empty one, asks about joining.
    bool storeMissing;
  } cases[] = {
      {"archive folder missing",
       [](const std::string& root, test::AppModelHome&) { std::filesystem::rename(root, root + "-new-drive"); }, true},
      {"owner's store missing while the list says its sources were read",
       [](const std::string& root, test::AppModelHome&) { std::filesystem::rename(root + "/alice", root + "-alice"); },
       true},
      {"empty store file",
       [](const std::string& root, test::AppModelHome&) {
         std::filesystem::rename(root + "/alice", root + "-alice");
         std::filesystem::create_directories(root + "/alice");
         std::ofstream(root + "/alice/vorp.db");
       },
       false},
      {"a store holding no read of those sources",
       [](const std::string& root, test::AppModelHome& home) {
         // Builds a store for the same owner at the same path, but read under the source id
         // "other-live". This computer's list knows its source as "live", so the store is a
         // working one that still holds no read of it.
         std::filesystem::rename(root + "/alice", root + "-alice");
         // Another computer's list archives the same owner there first.
         auto other = std::make_shared<tessaly::SourceRegistry>(home.home + "/other-sources.json",
                                                                std::vector<tessaly::Source>{});
         other->add(tessaly::test::makeSource("other-live", "alice", home.messages, tessaly::SourceFormat::liveChatDB));
         tessaly::VorpEngine::RunOptions options;
         options.persist = true;
         tessaly::VorpEngine(other, root, tessaly::IngesterRegistry::standard(),
                             std::make_shared<tessaly::MapContactResolver>(), {})
             .run(options);
       },
       false},
  };
  // Gives nullopt for a missing file and an empty string for an empty one. The difference matters:
  // in the missing cases even a new file of zero bytes would count as something made.
  const auto bytes = [](const std::string& path) -> std::optional<std::string> {
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppModelHome home;
    home.makeLiveMessages(30);
    home.registerLiveSource("live", "alice");
    auto model = home.makeModel();
    // An ordinary first scan, which creates the store and marks the source as read in the list.
    // That mark is what makes the later scan ask; for an owner never archived there would be
    // nothing to lose.
    model->sources().scanAll();
    test::settle();
    const std::string root = home.defaultRoot;
    const std::string store = root + "/alice/vorp.db";
    ASSERT_TRUE(std::filesystem::exists(store));
    ASSERT_TRUE(model->registry()->sources.at(0).lastIngestedAt);

    c.change(root, home);
    // Taken after the change and before the second scan, so the comparisons below are with the
    // altered folder and show what the scan itself did.
    const bool rootThere = std::filesystem::exists(root);
    const std::optional<std::string> storeBefore = bytes(store);
    const AppEnvironment env = home.environment();
    AppShell::Parts parts;
    parts.useTray = false;
    // Declared after the model and the home, so at the end of each turn it is destroyed before
    // them, the order the fixture's TearDown() also keeps.
    AppShell shell(*model, env, std::move(parts));

    shell.commands().scanAll()->trigger();
    test::settle();
    // The folder named is the owner's, root + "/alice", even in the first case, where the whole
    // root is gone.
    const ArchiveChoice asked{"alice", root + "/alice", c.storeMissing};
    EXPECT_EQ(model->sources().pendingArchiveChoice(), std::optional<ArchiveChoice>(asked));
    EXPECT_FALSE(model->sources().isRunning());
    // Asking is not a failure: the scan stops without leaving an error, so the banner stays away
    // while the question is open.
    EXPECT_EQ(model->lastError(), std::nullopt);
    QMessageBox* box = shell.archiveChoice().dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "archiveChoiceQuestion");
    // An archive that is there is one to join (the owner's shared one), not
    // a moved folder.
    EXPECT_EQ(box->text().toStdString(),
              c.storeMissing ? "The archive folder " + root + "/alice is missing. If you moved the archive folder, "
                                                              "choose it in Settings."
                             : "The archive folder " + root + "/alice holds an archive this computer has not archived "
                                                              "into before. Join this archive to add this computer's "
                                                              "messages to it, or choose this computer's own archive "
                                                              "folder in Settings.");
    EXPECT_EQ(box->informativeText(),
              c.storeMissing ? "Choose the archive's folder in Settings\nStart a new archive here: messages your "
                               "computer no longer holds stay only in the old one"
                             : "Choose the archive's folder in Settings\nJoin this archive: this computer's messages "
                               "are added to it, beside those it holds");
    // The button keeps its object name in both forms and only its text changes, so look it up by
    // name and not by label.
    EXPECT_EQ(box->findChild<QPushButton*>("startNewArchiveHere")->text(),
              c.storeMissing ? "Start a new archive here" : "Join this archive");
    EXPECT_EQ(box->findChild<QPushButton*>("chooseArchiveInSettings")->text(), "Choose the archive's folder in Settings");
    // Nothing made: no folder, no store, no byte of the store that is there.
    EXPECT_EQ(std::filesystem::exists(root), rootThere);
    EXPECT_EQ(bytes(store), storeBefore);
    if (first) {
      test::saveScreenshot(*box, "scan-asks-before-a-new-archive");
      // The first way: Settings opens, and nothing is scanned.
      QTest::mouseClick(box->findChild<QPushButton*>("chooseArchiveInSettings"), Qt::LeftButton);
      test::settle();
      EXPECT_NE(shell.settingsWindow(), nullptr);
      // Going to Settings withdraws the question without answering it. The scan triggered next
      // must therefore ask again, which the new dialog below confirms.
      EXPECT_EQ(model->sources().pendingArchiveChoice(), std::nullopt);
      EXPECT_EQ(std::filesystem::exists(root), rootThere);
      shell.commands().scanAll()->trigger();
      test::settle();
      // Fetched again, as the earlier pointer belongs to the question already closed.
      box = shell.archiveChoice().dialog();
      ASSERT_NE(box, nullptr);
      first = false;
    }

    // The second way: a new archive here, from what the sources hold.
    QTest::mouseClick(box->findChild<QPushButton*>("startNewArchiveHere"), Qt::LeftButton);
    test::settle();
    EXPECT_EQ(model->sources().pendingArchiveChoice(), std::nullopt);
    EXPECT_EQ(model->lastError(), std::nullopt);
    ASSERT_TRUE(model->report());
    // Thirty in each case, also when joining: there the other list had already archived the same
    // 30 messages, and reading them again as "live" must not make 60.
    EXPECT_EQ(model->report()->totalUniqueMessages, 30);
    tessaly::VorpStore archive(store, tessaly::VorpStore::OpenMode::inspect);
    // This record is what keeps the next scan from asking. In the last case the store held only a
    // read of "other-live" before, so it also shows that the join took place.
    EXPECT_TRUE(archive.holdsReadOf("live"));
    // Asked once: the next scan goes on into the new archive.
    shell.commands().scanAll()->trigger();
    test::settle();
    EXPECT_EQ(model->sources().pendingArchiveChoice(), std::nullopt);
  }
}

TEST(MenuBarHostPlacement, TheStatusWindowStaysWhollyOnTheScreen) {
  const QRect area(0, 0, 1280, 800);  // below a top bar, say
  const QSize size(340, 420);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint expected;
  };
  // The window is centred on the icon and then kept inside the area. For the icon at 600 the
  // centre is 609, and 609 - 170 gives 439; at the right edge 1274 - 170 = 1104 is cut to 1280 -
  // 340 = 940. Below an icon whose last row is 19 it starts at 23; above one that starts at 780 it
  // begins at 780 - 420 - 4 = 356. QRect() is a null anchor and centres it: 639 - 170 = 469 and
  // 399 - 210 = 189.
  const Case cases[] = {
      {"under an icon in the middle of the top bar", QRect(600, 0, 20, 20), QPoint(439, 23)},
      {"an icon at the right edge: pulled left", QRect(1270, 0, 10, 20), QPoint(940, 23)},
      {"an icon at the left edge: pulled right", QRect(0, 0, 10, 20), QPoint(0, 23)},
      {"an icon at the bottom: above it", QRect(600, 780, 20, 20), QPoint(439, 356)},
      {"no tray: in the middle", QRect(), QPoint(469, 189)},
  };
  for (const Case& c : cases) {
    const QPoint at = MenuBarHost::placement(c.anchor, size, area);
    EXPECT_EQ(at, c.expected) << c.name;
    // Checked apart from the exact point, so a new case with a wrongly worked out expectation
    // still can't accept a window that hangs over an edge.
    EXPECT_TRUE(area.contains(QRect(at, size))) << c.name;
  }
  // Taller than the screen (the window is cut to the screen's height before
  // this): its top stays on the screen.
  EXPECT_EQ(MenuBarHost::placement(QRect(600, 0, 20, 20), QSize(340, 900), area).y(), 0);
}

}  // namespace
}  // namespace penwold
