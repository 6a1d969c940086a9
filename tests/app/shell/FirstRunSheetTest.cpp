// The first-run wizard as the main window's sheet, over the real first-run
// model and a temporary home with a Messages folder: the whole walk to the
// last step. Its first archive registers this computer's Messages folder,
// which turns the "no sources" rule false; the sheet stays to show the run's
// outcome (or the "archived NOTHING" warning) and the schedule offer, and
// Done records completion. Once offscreen, once on a real X display under
// the openbox window manager, where activation and stacking are the window
// manager's. Pictures of each step go to <build>/screenshots.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/model/OnboardingModel.h"
#include "app/screens/onboarding/OnboardingFirstRun.h"
#include "app/shell/AppShell.h"
#include "app/shell/MainWindow.h"
#include "app/shell/RootView.h"
#include "app/support/OnboardingFixture.h"
#include "app/support/Screenshot.h"
#include "app/widgets/SymbolLabel.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using Step = OnboardingModel::Step;
using ScanOutcome = OnboardingModel::ScanOutcome;

// Set in the child that runs on the X display.
constexpr const char* kUnderX = "PENWOLD_TEST_UNDER_X";

bool underX() { return std::getenv(kUnderX) != nullptr; }

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Events are processed until `done` holds or `ms` have passed (a window
// manager answers in its own time).
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    QTest::qWait(20);
  }
  return done();
}

// The app shell with the real first-run wizard as its sheet.
class SheetHome {
 public:
  explicit SheetHome(int64_t messages) {
    h.app.makeLiveMessages(messages, messages > 0 ? 2 : 0);
    h.preferences->setting = tessaly::RetentionPolicy::Setting::forever();
    h.engineReads(messages);
    model = h.makeModel();
    model->setOnboardingFactory(
        [timers = h.timers](AppModel& m) { return std::make_shared<OnboardingModel>(m, timers); });
    OnboardingView::Options options;
    options.timers = h.timers;
    options.joinSheet = [](QWidget*) { return false; };
    options.grantPaths = {"/opt/penwold/bin/Penwold", "/opt/penwold/bin/qxctl"};
    AppShell::Parts parts;
    parts.useTray = false;
    parts.firstRun = std::make_unique<OnboardingFirstRun>(onboarding(), options);
    shell = std::make_unique<AppShell>(*model, model->environment(), std::move(parts));
  }

  ~SheetHome() {
    shell.reset();
    model.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  OnboardingModel& onboarding() { return *model->onboarding(); }
  RootView& root() { return shell->mainWindow()->rootView(); }
  bool flag(const char* key) { return h.app.defaults->value(key).toBool(); }

  // The main window on screen with its first-run sheet open.
  QDialog* openSheet() {
    shell->showMainWindow();
    if (!waitUntil([this] { return root().firstRunSheet() && root().firstRunSheet()->isVisible(); })) return nullptr;
    return root().firstRunSheet();
  }

  template <typename T = QWidget>
  T* find(QWidget& in, const char* name) {
    auto* w = in.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  void click(QWidget& in, const char* name) {
    auto* button = find<QAbstractButton>(in, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled() && button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    test::settle();
  }

  QString text(QWidget& in, const char* name) {
    auto* label = find<SymbolLabel>(in, name);
    return label ? label->text() : QString();
  }

  // Steps 1 to 3 as a new user takes them: Continue, Continue (both the
  // app and the engine can read), "Start a new archive", Continue.
  void walkToTheLastStep(QDialog& sheet, const QString& picturePrefix) {
    test::settledScreenshot(sheet, picturePrefix + "-1-welcome");
    click(sheet, "onboarding.advance");
    ASSERT_EQ(onboarding().step(), Step::fullDiskAccess);
    test::settledScreenshot(sheet, picturePrefix + "-2-access");
    click(sheet, "onboarding.advance");
    ASSERT_EQ(onboarding().step(), Step::archiveChoice);
    QTest::mouseClick(find(sheet, "choice.startCard"), Qt::LeftButton, {}, QPoint(30, 12));
    test::settle();
    test::settledScreenshot(sheet, picturePrefix + "-3-choice");
    click(sheet, "onboarding.advance");
    ASSERT_EQ(onboarding().step(), Step::firstScan);
    EXPECT_EQ(text(sheet, "scan.result"), "Not run yet.");
    EXPECT_EQ(find<QPushButton>(sheet, "onboarding.advance")->text(), "Done");
    EXPECT_FALSE(find<QPushButton>(sheet, "onboarding.advance")->isEnabled());
    test::settledScreenshot(sheet, picturePrefix + "-4-not-run");
  }

  void switchScheduleOn(QDialog& sheet) {
    auto* schedule = find<QCheckBox>(sheet, "scan.schedule");
    ASSERT_NE(schedule, nullptr);
    QTest::mouseClick(schedule, Qt::LeftButton, {}, QPoint(8, schedule->height() / 2));
    test::settle();
  }

  test::OnboardingHome h;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AppShell> shell;
};

TEST(FirstRunSheetTest, TheSheetStaysThroughTheFirstArchiveAndDoneRecordsCompletion) {
  if (underX()) GTEST_SKIP() << "runs offscreen";
  SheetHome s(1234);
  ASSERT_TRUE(s.onboarding().shouldPresent());
  QPointer<QDialog> sheet = s.openSheet();
  ASSERT_FALSE(sheet.isNull());
  s.walkToTheLastStep(*sheet, "first-run-sheet");

  // The run registers this computer's Messages folder: the rule that opens
  // the sheet turns false, and the sheet stays with the run's outcome.
  s.click(*sheet, "scan.run");
  ASSERT_EQ(s.onboarding().scan(), ScanOutcome::completed(1234));
  ASSERT_EQ(s.model->registry()->sources.size(), 1u);
  EXPECT_FALSE(s.onboarding().shouldPresent());
  EXPECT_FALSE(s.onboarding().isFinished());
  ASSERT_FALSE(sheet.isNull());
  EXPECT_EQ(s.root().firstRunSheet(), sheet.data());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(s.text(*sheet, "scan.result"), "1,234 messages are now in your archive.");
  EXPECT_TRUE(s.find(*sheet, "scan.summary")->isVisible());
  EXPECT_TRUE(s.find<QPushButton>(*sheet, "onboarding.advance")->isEnabled());
  EXPECT_FALSE(s.flag("onboardingSkipped"));
  EXPECT_FALSE(s.flag("onboardingCompleted"));
  test::settledScreenshot(*sheet, "first-run-sheet-4-archived");

  // The schedule offer is taken where it is made.
  s.switchScheduleOn(*sheet);
  ASSERT_EQ(s.h.app.schedule->installs().size(), 1u);
  EXPECT_TRUE(s.onboarding().scheduleInstalled());
  EXPECT_TRUE(s.find<QCheckBox>(*sheet, "scan.schedule")->isChecked());
  EXPECT_EQ(s.find<QLabel>(*sheet, "scan.scheduleCaption")->text(),
            "Installed at " + QString::fromStdString(s.onboarding().scheduleFilePath()) + ".");
  test::settledScreenshot(*sheet, "first-run-sheet-4-scheduled");

  // Done: completion is recorded, not a skip, and the sheet closes.
  s.click(*sheet, "onboarding.advance");
  EXPECT_TRUE(s.onboarding().isFinished());
  EXPECT_TRUE(s.flag("onboardingCompleted"));
  EXPECT_FALSE(s.flag("onboardingSkipped"));
  EXPECT_EQ(s.root().firstRunSheet(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull());
  // Access is there: no prompt follows.
  EXPECT_EQ(s.root().fullDiskAccessSheet(), nullptr);
}

// A run that archives nothing (what a missing grant looks like): the step
// exists for its warning, which shows; closing the sheet then is the user's
// close and records a skip.
TEST(FirstRunSheetTest, ARunThatArchivesNothingShowsItsWarningInTheSheet) {
  if (underX()) GTEST_SKIP() << "runs offscreen";
  SheetHome s(0);
  QPointer<QDialog> sheet = s.openSheet();
  ASSERT_FALSE(sheet.isNull());
  s.walkToTheLastStep(*sheet, "first-run-sheet-empty");
  s.click(*sheet, "scan.run");
  ASSERT_EQ(s.onboarding().scan(), ScanOutcome::completed(0));
  EXPECT_FALSE(s.onboarding().shouldPresent());
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(s.text(*sheet, "scan.result"), "The scan completed and archived 0 messages.");
  EXPECT_TRUE(s.text(*sheet, "onboarding.gateNotice").startsWith("The scan finished and archived NOTHING."));
  EXPECT_EQ(s.find<QPushButton>(*sheet, "onboarding.advance")->text(), "Finish anyway");
  EXPECT_TRUE(s.find(*sheet, "scan.schedule")->isVisible());
  test::settledScreenshot(*sheet, "first-run-sheet-4-archived-nothing");

  sheet->reject();  // Escape or the window's close button
  EXPECT_TRUE(s.flag("onboardingSkipped"));
  EXPECT_FALSE(s.flag("onboardingCompleted"));
  EXPECT_EQ(s.root().firstRunSheet(), nullptr);
}

// ---- on a real X display

// The window ids of the X server's clients, bottom to top, as the window
// manager stacks them.
std::string stacking() {
  return tessaly::test::runCommand("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
}

// Whether the window manager stacks `above` over `below`.
bool stackedOver(WId above, WId below) {
  const std::string list = stacking();
  auto at = [&list](WId id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(id));
    const std::string word(hex);
    for (size_t i = list.find(word); i != std::string::npos; i = list.find(word, i + 1)) {
      const size_t end = i + word.size();
      if (end == list.size() || list[end] == ',' || list[end] == '\n' || list[end] == ' ') return i;
    }
    return std::string::npos;
  };
  const size_t a = at(above), b = at(below);
  return a != std::string::npos && b != std::string::npos && a > b;
}

// What the parent checks in the child's output.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Run in the child on the X display (see the test below): the walk, with
// the window manager's view of the sheet after the first archive.
TEST(FirstRunSheetTest, UnderXTheWalk) {
  if (!underX()) GTEST_SKIP() << "runs in the child on the X display";
  SheetHome s(1234);
  QPointer<QDialog> sheet = s.openSheet();
  ASSERT_FALSE(sheet.isNull());
  MainWindow* window = s.shell->mainWindow();
  if (waitUntil([&] { return QApplication::activeWindow() == sheet.data(); })) say("active before: sheet");
  s.walkToTheLastStep(*sheet, "first-run-sheet-x");
  s.click(*sheet, "scan.run");
  ASSERT_EQ(s.onboarding().scan(), ScanOutcome::completed(1234));
  EXPECT_FALSE(s.onboarding().shouldPresent());
  // Given the window manager time to act on anything the run set off.
  QTest::qWait(1500);
  if (!sheet.isNull() && sheet->isVisible()) say("after the run: sheet shown");
  if (!sheet.isNull() && QApplication::activeWindow() == sheet.data()) say("after the run: sheet active");
  if (!sheet.isNull() && stackedOver(sheet->winId(), window->winId())) say("after the run: sheet over the window");
  if (!sheet.isNull()) test::settledScreenshot(*sheet, "first-run-sheet-x-4-archived");
  ASSERT_FALSE(sheet.isNull());
  s.switchScheduleOn(*sheet);
  if (s.onboarding().scheduleInstalled()) say("schedule installed");
  s.click(*sheet, "onboarding.advance");
  if (waitUntil([&] { return sheet.isNull() || !sheet->isVisible(); })) say("closed by Done");
  if (s.flag("onboardingCompleted") && !s.flag("onboardingSkipped")) say("recorded: completed");
  if (waitUntil([&] { return QApplication::activeWindow() == window; })) say("active after: main window");
}

TEST(FirstRunSheetTest, UnderXTheSheetStaysOnTopThroughTheFirstArchive) {
  if (underX()) GTEST_SKIP() << "this is the parent";
  for (const char* program : {"xvfb-run", "xprop", "openbox"})
    if (!onPath(program)) GTEST_SKIP() << program << " is needed (install-deps.sh)";
  tessaly::test::TempDir dir;
  const std::string script = dir.file("under-x.sh");
  // openbox manages the screen once it names itself on the root window;
  // the child is this program, on the xcb platform.
  tessaly::test::writeFile(
      script,
      "openbox --sm-disable >/dev/null 2>&1 &\n"
      "wm=$!\n"
      "for _ in $(seq 1 100); do\n"
      "  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break\n"
      "  sleep 0.1\n"
      "done\n"
      "QT_QPA_PLATFORM=xcb " + std::string(kUnderX) + "=1 ASAN_OPTIONS=detect_leaks=0 \"$1\" "
      "--gtest_filter=FirstRunSheetTest.UnderXTheWalk\n"
      "echo \"child ended: $?\"\n"
      "kill $wm; wait $wm 2>/dev/null\n");
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::string output = tessaly::test::runCommand("xvfb-run -a -s '-screen 0 1280x800x24' bash '" + script +
                                                       "' '" + self + "' 2>&1; true");
  for (const char* line : {"active before: sheet", "after the run: sheet shown", "after the run: sheet active",
                           "after the run: sheet over the window", "schedule installed", "closed by Done",
                           "recorded: completed", "active after: main window", "child ended: 0"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

}  // namespace
}  // namespace penwold
