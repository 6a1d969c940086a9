/*
 * Drives the onboarding wizard through its real widgets, found by object name, and checks what
 * each step shows, what holds it back and what is left in the model and the stored defaults. A
 * test sets up an OnboardingHome, takes a model from it, hands an OnboardingModel and options() to
 * the view, then shows it and calls settle() before reading anything. Simulated input goes in as
 * mouse and key events, while h.timers is advanced by hand to reach timed re-checks without
 * waiting. One test puts a ManualExecutor in the home before the model is made, so it can look at
 * a scan while it is still running.
 */
#include "app/screens/onboarding/OnboardingView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/screens/onboarding/OnboardingFirstRun.h"
#include "app/model/OnboardingModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/support/OnboardingFixture.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

// Counts are grouped through ICU, whose locale follows LANG.
const bool localePinned = [] { return setenv("LANG", "en_US.UTF-8", 1) == 0; }();

namespace fs = std::filesystem;
using Step = OnboardingModel::Step;
using test::OnboardingHome;
using test::settle;


// A missing name records a non-fatal failure and returns null, so the test carries on with a null
// pointer. The type has to match as well as the name: a widget of another class under the same
// name counts as missing.
template <typename T = QWidget>
T* find(QWidget& root, const char* name) {
  auto* w = root.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Two label classes carry text in this view, so both are tried, SymbolLabel first. The text of a
// hidden label is returned too; use shown() when visibility matters.
QString labelText(QWidget& root, const char* name) {
  if (auto* s = root.findChild<SymbolLabel*>(name)) return s->text();
  if (auto* l = root.findChild<QLabel*>(name)) return l->text();
  ADD_FAILURE() << name;
  return {};
}

// isVisibleTo() asks whether the widget would show if root did, so a hidden parent in between
// makes the answer false. A name with no widget also gives false and records no failure, so false
// does not tell hidden from absent.
bool shown(QWidget& root, const char* name) {
  auto* w = root.findChild<QWidget*>(name);
  return w && w->isVisibleTo(&root);
}

// The ASSERT lines leave only this helper, not the calling test. The settle() at the end lets the
// view catch up, so callers can read labels right after a click; code that calls
// QTest::mouseClick() itself has to settle too.
void click(QWidget& root, const char* name) {
  auto* button = find<QAbstractButton>(root, name);
  ASSERT_NE(button, nullptr);
  // Qt drops a click on a disabled button without a word, so a closed gate would otherwise surface
  // only as a puzzling mismatch further on.
  ASSERT_TRUE(button->isEnabled()) << name;
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
}

// The join sheet is replaced by a function that answers at once with joins, captured by value
// because the function outlives this call. The order of grantPaths matters: the wizard test clicks
// "fda.copy2" and expects the second path.
OnboardingView::Options options(OnboardingHome& h, bool joins = true) {
  OnboardingView::Options o;
  o.timers = h.timers;
  o.joinSheet = [joins](QWidget*) { return joins; };
  o.grantPaths = {"/opt/penwold/bin/Penwold", "/opt/penwold/bin/qxctl"};
  return o;
}

// Without the Mac's Messages settings copied here, the welcome step says
// what is unknown about that Mac and where to look on it; it never says this
// computer opened a preference domain or has a Messages app.
TEST(OnboardingViewTest, AnUnknownSettingIsTheMacsNotThisComputers) {
  OnboardingHome h;
  h.preferences->setting =
      tessaly::RetentionPolicy::Setting::unknownBecause("could not open com.apple.MobileSMS preferences");
  auto model = h.makeModel();
  // Set before the first onboarding() call, so that the OnboardingModel it hands out runs on
  // h.timers. The lambda holds its own copy of the timers handle.
  model->setOnboardingFactory(
      [timers = h.timers](AppModel& m) { return std::make_shared<OnboardingModel>(m, timers); });
  OnboardingView view(*model->onboarding(), options(h));
  view.show();
  settle();
  EXPECT_EQ(labelText(view, "welcome.headline"), "Whether your Mac is deleting old messages is unknown.");
  EXPECT_EQ(labelText(view, "welcome.body"),
            "How long your Mac keeps messages is not known on this computer (its Messages settings were not copied "
            "here), so whether your Mac is deleting old messages is genuinely unknown. On your Mac, look at "
            "Messages, Settings, General, Keep messages. Penwold archives your history either way.");
  EXPECT_EQ(labelText(view, "welcome.keepMessages"), "Unknown");
  // No messages were generated for this home, so the count is a plain zero. It is reported
  // separately from the setting, which stays unknown.
  EXPECT_EQ(labelText(view, "welcome.onThisMac"), "0 messages in the Messages folder on this computer right now");
  test::settledScreenshot(view, "onboarding-welcome-unknown");
}

// The whole wizard over a temporary home with a generated Messages
// database: every step, its gate, and finishing.
TEST(OnboardingViewTest, TheWizardFromWelcomeToFinish) {
  OnboardingHome h;
  // 1234 is large enough to show digit grouping: the welcome and scan steps print "1,234", while
  // the access headline prints "1234".
  h.app.makeLiveMessages(1234, 4);
  h.preferences->setting = tessaly::RetentionPolicy::Setting::keepDays(30);
  auto model = h.makeModel();
  model->setOnboardingFactory(
      [timers = h.timers](AppModel& m) { return std::make_shared<OnboardingModel>(m, timers); });
  OnboardingModel& onboarding = *model->onboarding();
  ASSERT_TRUE(onboarding.shouldPresent());

  OnboardingView view(onboarding, options(h));
  // A spy counts only signals sent after it is made, so it has to exist before the first click for
  // the final count of one to cover the whole run.
  QSignalSpy closed(&view, &OnboardingView::closeRequested);
  view.show();
  settle();

  // Welcome: the live facts, no Back, "Continue", no notice.
  EXPECT_EQ(labelText(view, "onboarding.title"), "What this does");
  EXPECT_EQ(labelText(view, "onboarding.counter"), "Step 1 of 4");
  EXPECT_EQ(labelText(view, "welcome.keepMessages"), "30 Days");
  EXPECT_EQ(labelText(view, "welcome.onThisMac"), "1,234 messages in the Messages folder on this computer right now");
  // The "Keep messages" setting is the Mac's the folder came from.
  EXPECT_EQ(labelText(view, "welcome.headline"), "Your Mac is deleting messages older than 30 days.");
  // No Messages app to open here: the button is hidden, not dead.
  EXPECT_FALSE(shown(view, "welcome.openMessages"));
  EXPECT_FALSE(shown(view, "onboarding.back"));
  EXPECT_FALSE(shown(view, "onboarding.gateNotice"));
  EXPECT_EQ(find<QPushButton>(view, "onboarding.advance")->text(), "Continue");
  test::settledScreenshot(view, "onboarding-welcome-deleting");
  h.preferences->setting = tessaly::RetentionPolicy::Setting::forever();
  // The fixture's new value reaches the label through this button, which makes the view read the
  // setting again.
  click(view, "welcome.reread");
  EXPECT_EQ(labelText(view, "welcome.keepMessages"), "Forever");
  test::settledScreenshot(view, "onboarding-welcome-forever");

  // Access: the engine's probe could not run yet, so the check has not
  // completed and the step is blocked.
  click(view, "onboarding.advance");
  EXPECT_EQ(onboarding.step(), Step::fullDiskAccess);
  EXPECT_TRUE(shown(view, "onboarding.back"));
  EXPECT_EQ(labelText(view, "onboarding.gateNotice"),
            "The check has not completed yet (no engine in tests). Run it again.");
  EXPECT_FALSE(find<QPushButton>(view, "onboarding.advance")->isEnabled());
  EXPECT_EQ(find<QPushButton>(view, "fda.checkAgain")->text(), "Check again");
  test::settledScreenshot(view, "onboarding-access-notchecked");
  QTest::keyClick(&view, Qt::Key_Return);  // blocked: Return does nothing
  EXPECT_EQ(onboarding.step(), Step::fullDiskAccess);

  // The engine is refused: the 4-second re-check finds the warning.
  const int probesBefore = *h.app.probeRuns;
  h.engineBlocked();
  // 3.9 and 0.1 seconds add up to the 4-second interval: the first advance must not probe and the
  // second must probe exactly once. Counts are compared with probesBefore because probes may
  // already have run during setup.
  h.timers->advance(3.9);
  EXPECT_EQ(*h.app.probeRuns, probesBefore);
  h.timers->advance(0.1);
  EXPECT_EQ(*h.app.probeRuns, probesBefore + 1);
  EXPECT_EQ(model->health().fdaVerdict().kind, tessaly::FullDiskAccessProbe::Verdict::Kind::scheduledBlocked);
  // A refused scheduled run is a warning, not a block: the button opens up under a different label
  // and the notice turns orange. Compare the unfinished check above, which keeps the button
  // disabled.
  EXPECT_EQ(find<QPushButton>(view, "onboarding.advance")->text(), "Continue anyway");
  EXPECT_EQ(find<SymbolLabel>(view, "onboarding.gateNotice")->tint(), "orange");
  EXPECT_TRUE(shown(view, "fda.detail"));
  test::settledScreenshot(view, "onboarding-access-scheduledblocked");

  // Granted: the next tick reads both, and later ticks probe no more.
  h.engineReads(1234);
  h.timers->advance(4);
  EXPECT_EQ(model->health().fdaVerdict(), tessaly::FullDiskAccessProbe::Verdict::bothCanRead(1234, 1234));
  EXPECT_EQ(labelText(view, "fda.headline"), "Scheduled archiving can read your messages (1234 readable right now).");
  EXPECT_FALSE(shown(view, "onboarding.gateNotice"));
  EXPECT_FALSE(shown(view, "fda.recheckNote"));
  const int probesGranted = *h.app.probeRuns;
  // Forty seconds would hold ten 4-second ticks, so an unchanged count shows that polling ended
  // with the granted verdict.
  h.timers->advance(40);
  EXPECT_EQ(*h.app.probeRuns, probesGranted);
  click(view, "fda.copy2");
  ASSERT_FALSE(h.clipboard->copies.empty());
  EXPECT_EQ(h.clipboard->copies.back().text, "/opt/penwold/bin/qxctl");
  EXPECT_FALSE(h.clipboard->copies.back().secret);
  test::settledScreenshot(view, "onboarding-access-bothcanread");

  // Archive choice: nothing chosen blocks; starting fresh beside another
  // archive warns until the name matches it.
  QTest::keyClick(&view, Qt::Key_Return);
  // The same Return key that was ignored on the blocked step moves on here, so the key obeys the
  // gate just as the button does.
  EXPECT_EQ(onboarding.step(), Step::archiveChoice);
  // An owner folder holding a database file is what makes the destination count as occupied. An
  // empty file is enough for the warning, which names the folder.
  fs::create_directories(model->destinationRoot() + "/sam");
  tessaly::test::writeFile(model->destinationRoot() + "/sam/vorp.db", "");
  EXPECT_EQ(labelText(view, "onboarding.gateNotice"),
            "Choose whether this computer starts a new archive or joins one that already exists.");
  test::settledScreenshot(view, "onboarding-choice-none");
  QTest::mouseClick(find<QWidget>(view, "choice.startCard"), Qt::LeftButton, {}, QPoint(30, 12));
  settle();
  EXPECT_EQ(onboarding.archiveChoice(), OnboardingModel::ArchiveChoice::startFresh);
  EXPECT_EQ(labelText(view, "choice.owner"), QString::fromStdString(model->currentOwner().owner));
  EXPECT_TRUE(shown(view, "choice.warning"));
  EXPECT_NE(labelText(view, "choice.warning").indexOf("This destination already holds: sam."), -1);
  // The warning does not gate the step: starting fresh beside another archive stays possible.
  EXPECT_TRUE(find<QPushButton>(view, "onboarding.advance")->isEnabled());
  test::settledScreenshot(view, "onboarding-choice-fresh-warning");
  click(view, "choice.change");
  auto* field = find<QLineEdit>(view, "choice.nameField");
  field->clear();
  // Three spaces are text in the field but not a name, so Save has to stay disabled.
  QTest::keyClicks(field, "   ");
  EXPECT_FALSE(find<QPushButton>(view, "choice.save")->isEnabled());
  field->clear();
  // Typed as "Sam", stored as "sam". The stored form equals the folder made above, so the warning
  // about another archive goes away.
  QTest::keyClicks(field, "Sam");
  test::settledScreenshot(view, "onboarding-choice-editing");
  click(view, "choice.save");
  EXPECT_EQ(model->archiveOwner(), "sam");
  EXPECT_EQ(labelText(view, "choice.owner"), "sam");
  EXPECT_FALSE(shown(view, "choice.warning"));
  test::settledScreenshot(view, "onboarding-choice-fresh-renamed");
  QTest::mouseClick(find<QWidget>(view, "choice.joinCard"), Qt::LeftButton, {}, QPoint(30, 12));
  settle();
  EXPECT_EQ(labelText(view, "onboarding.gateNotice"),
            "Paste the code from the computer that already has the archive, and finish joining.");
  test::settledScreenshot(view, "onboarding-choice-join");
  // The join function from options() returns true here, which completes the join, and the paste
  // button gives way to the joined notice.
  click(view, "choice.paste");
  EXPECT_TRUE(onboarding.joinCompleted());
  EXPECT_TRUE(shown(view, "choice.joined"));
  EXPECT_FALSE(shown(view, "choice.paste"));
  test::settledScreenshot(view, "onboarding-choice-joined");
  // Choosing the start card again means the remaining steps run with a fresh archive, although a
  // join was completed a moment ago.
  QTest::mouseClick(find<QWidget>(view, "choice.startCard"), Qt::LeftButton, {}, QPoint(30, 12));
  settle();

  // First scan: not run blocks; the run archives the database.
  click(view, "onboarding.advance");
  EXPECT_EQ(onboarding.step(), Step::firstScan);
  EXPECT_EQ(labelText(view, "scan.result"), "Not run yet.");
  EXPECT_FALSE(shown(view, "scan.summary"));
  EXPECT_EQ(find<QPushButton>(view, "onboarding.advance")->text(), "Done");
  EXPECT_FALSE(find<QPushButton>(view, "onboarding.advance")->isEnabled());
  test::settledScreenshot(view, "onboarding-scan-notrun");
  // With the home's default executor the scan has finished by the time click() returns, so the
  // outcome can be read directly. The running state needs the ManualExecutor of the next test.
  click(view, "scan.run");
  EXPECT_EQ(onboarding.scan(), OnboardingModel::ScanOutcome::completed(1234));
  EXPECT_EQ(labelText(view, "scan.result"), "1,234 messages are now in your archive.");
  EXPECT_TRUE(shown(view, "scan.summary"));
  EXPECT_FALSE(shown(view, "onboarding.gateNotice"));
  test::settledScreenshot(view, "onboarding-scan-completed");
  auto* schedule = find<QCheckBox>(view, "scan.schedule");
  // A QCheckBox reacts only to clicks on its indicator and label, and the widget can be wider than
  // both. The point is therefore near the left edge, halfway down, rather than the centre.
  QTest::mouseClick(schedule, Qt::LeftButton, {}, QPoint(8, schedule->height() / 2));
  settle();
  EXPECT_TRUE(schedule->isChecked());
  EXPECT_EQ(h.app.schedule->installs().size(), 1u);
  EXPECT_EQ(labelText(view, "scan.scheduleCaption"),
            "Installed at " + QString::fromStdString(onboarding.scheduleFilePath()) + ".");
  test::settledScreenshot(view, "onboarding-scan-scheduled");

  // Back keeps the outcome; Done finishes and stores the flag.
  click(view, "onboarding.back");
  EXPECT_EQ(onboarding.step(), Step::archiveChoice);
  // Going forward again must find the earlier result, since a scan reset by Back would close the
  // last gate and the next click would fail.
  click(view, "onboarding.advance");
  EXPECT_EQ(onboarding.scan(), OnboardingModel::ScanOutcome::completed(1234));
  click(view, "onboarding.advance");
  EXPECT_TRUE(onboarding.isFinished());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(h.app.defaults->value("onboardingCompleted").toBool());

  // A restart does not show the wizard.
  auto restarted = h.makeModel();
  // Built from the same home, so it reads the defaults the first run wrote. The stored flag alone
  // keeps the wizard away, as this OnboardingModel has no steps behind it.
  OnboardingModel again(*restarted, h.timers);
  EXPECT_FALSE(again.shouldPresent());
}

// Covers the last step's other outcomes in one run: scan in progress, nothing found, schedule
// install refused, scan failed, and finally putting the wizard off. Work queued on the
// ManualExecutor waits for runAll(), so each runAll() marks the point where background work is
// allowed to happen.
TEST(OnboardingViewTest, FirstScanFacesAndPuttingOff) {
  OnboardingHome h;
  auto manual = std::make_shared<ManualExecutor>();
  h.app.executor = manual;
  // Creates a database with no messages in it, which is a different case from the missing database
  // further down: this one scans successfully.
  h.app.makeLiveMessages(0);
  auto model = h.makeModel();
  manual->runAll();
  settle();
  OnboardingModel onboarding(*model, h.timers);
  // Jumps straight to the last step, so the gates of the earlier steps play no part in this test.
  onboarding.setStep(Step::firstScan);
  OnboardingView view(onboarding, options(h));
  view.show();
  // Drains whatever showing the view has queued, so that only the scan is pending after the next
  // click.
  manual->runAll();
  settle();

  click(view, "scan.run");
  // The scan is queued but not run, because the settle() inside click() does not drain the
  // ManualExecutor. This is the only stretch where the running state can be seen.
  EXPECT_EQ(find<QPushButton>(view, "scan.run")->text(), "Archiving…");
  EXPECT_FALSE(find<QPushButton>(view, "scan.run")->isEnabled());
  EXPECT_TRUE(shown(view, "scan.progress"));
  EXPECT_EQ(labelText(view, "onboarding.gateNotice"), "The first archive is still running.");
  test::settledScreenshot(view, "onboarding-scan-running");
  manual->runAll();
  // The queue is drained, the timers move 0.3 seconds and the queue is drained again, so that work
  // queued from a timer is also done before the outcome is read.
  h.timers->advance(0.3);
  manual->runAll();
  settle();
  EXPECT_EQ(onboarding.scan(), OnboardingModel::ScanOutcome::completed(0));
  EXPECT_EQ(labelText(view, "scan.result"), "The scan completed and archived 0 messages.");
  // Zero messages counts as completed rather than failed, but the button now asks the user to
  // finish anyway and the summary stays hidden.
  EXPECT_EQ(find<QPushButton>(view, "onboarding.advance")->text(), "Finish anyway");
  EXPECT_FALSE(shown(view, "scan.summary"));
  test::settledScreenshot(view, "onboarding-scan-nothing");

  // A failed schedule install (systemctl cannot reach the user's manager):
  // the switch falls back, the problem shows in the app's words with what to
  // do, and systemctl's own output beneath, whole, above the sheet's fold.
  h.app.schedule->failNextInstall("Failed to connect to bus: No medium found\n");
  auto* schedule = find<QCheckBox>(view, "scan.schedule");
  QTest::mouseClick(schedule, Qt::LeftButton, {}, QPoint(8, schedule->height() / 2));
  manual->runAll();
  settle();
  // The install runs inside runAll(), after the click, so the box has to be reset by the failure
  // itself and not by the click.
  EXPECT_FALSE(schedule->isChecked());
  EXPECT_TRUE(shown(view, "onboarding.lastError"));
  EXPECT_TRUE(labelText(view, "onboarding.lastError").startsWith("The schedule did not install. Automatic archiving is OFF."))
      << labelText(view, "onboarding.lastError").toStdString();
  EXPECT_FALSE(labelText(view, "onboarding.lastError").contains("Failed to connect to bus"));
  EXPECT_TRUE(shown(view, "onboarding.lastErrorDetail"));
  // The installer's text ended in a newline, which is gone here; the rest is shown in full behind
  // the app's own prefix.
  EXPECT_EQ(labelText(view, "onboarding.lastErrorDetail"),
            "Could not register the schedule: Failed to connect to bus: No medium found");
  {
    auto* scroll = find<QScrollArea>(view, "onboarding.scroll");
    auto* detail = find<QLabel>(view, "onboarding.lastErrorDetail");
    // Maps the label's rectangle into viewport coordinates. contains() holds only if the whole
    // rectangle fits, so a label that is partly scrolled off fails too.
    const QRect seen(detail->mapTo(scroll->viewport(), QPoint(0, 0)), detail->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(seen))
        << "detail at " << seen.top() << ".." << seen.bottom() << " of " << scroll->viewport()->height();
  }
  EXPECT_EQ(labelText(view, "scan.scheduleCaption"),
            "Without this, your archive only updates when you open the app and scan by hand.");
  test::settledScreenshot(view, "onboarding-scan-schedule-failed");

  // The database goes away: the next run fails at once.
  fs::remove(h.app.messages + "/chat.db");
  model->sources().removeSource("local-messages");
  click(view, "scan.run");
  // No runAll() follows the click, so the failure has to be reached without any queued work.
  EXPECT_EQ(onboarding.scan().kind, OnboardingModel::ScanOutcome::Kind::failed);
  EXPECT_EQ(find<SymbolLabel>(view, "scan.result")->tint(), "red");
  test::settledScreenshot(view, "onboarding-scan-failed");

  // Putting off works even after a failed scan. It stores onboardingSkipped, not the
  // onboardingCompleted flag that Done writes, and either outcome counts as finished.
  click(view, "onboarding.later");
  EXPECT_TRUE(onboarding.isFinished());
  EXPECT_TRUE(h.app.defaults->value("onboardingSkipped").toBool());
  EXPECT_FALSE(onboarding.shouldPresent());
}

// The wizard as the main window's first-run sheet.
TEST(OnboardingViewTest, TheFirstRunSheetFollowsTheModel) {
  OnboardingHome h;
  auto model = h.makeModel();
  OnboardingModel onboarding(*model, h.timers);
  OnboardingFirstRun firstRun(onboarding, options(h));
  QSignalSpy changed(&firstRun, &FirstRun::shouldPresentChanged);
  QSignalSpy closeAsked(&firstRun, &FirstRun::closeRequested);
  EXPECT_TRUE(firstRun.shouldPresent());
  // Made without a parent, so the unique_ptr is the sheet's only owner; a parent widget would
  // delete it as well.
  std::unique_ptr<QWidget> sheet(firstRun.makeSheet(nullptr));
  ASSERT_NE(qobject_cast<OnboardingView*>(sheet.get()), nullptr);
  sheet->show();
  settle();
  click(*sheet, "onboarding.later");
  EXPECT_EQ(closeAsked.count(), 1);
  // The button only asks for closing. Whoever hosts the sheet closes it and then reports back with
  // this call, and the test plays that part.
  firstRun.recordSheetClosed();
  EXPECT_FALSE(firstRun.shouldPresent());
  // At least one signal is required, not an exact number, so repeated notifications are allowed.
  EXPECT_GE(changed.count(), 1);
  EXPECT_TRUE(h.app.defaults->value("onboardingSkipped").toBool());
  // Reopening overrides the stored skip and starts over at the first step.
  firstRun.reopen();
  EXPECT_TRUE(firstRun.shouldPresent());
  EXPECT_EQ(onboarding.step(), Step::welcome);
}

}  // namespace
}  // namespace penwold
