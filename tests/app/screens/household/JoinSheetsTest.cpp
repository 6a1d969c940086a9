// The join and link sheets on the offscreen platform, between two Macs with
// their own homes and secret stores: the join sheet runs entry → confirming
// → joined and installs the daily run through a recording schedule backend
// (both failure texts), the link sheet creates, copies and forgets a code.
// Pictures: <build>/screenshots/join-*.png and link-*.png.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/model/Executor.h"
#include "app/model/HealthModel.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/model/JoinModel.h"
#include "app/model/NightlyRun.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/ports/Clock.h"
#include "app/ports/ScheduleBackend.h"
#include "app/platform/ScheduleInstaller.h"
#include "backup/LinkCode.h"
#include "common/Path.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/Screenshot.h"
#include "app/support/TestDestinations.h"
#include "support/AccessKeys.h"
#include "support/TempDir.h"

// In the global namespace, where QString lives, because GoogleTest looks the function up through
// its argument. Many checks here compare labels, and this makes the two texts readable when they
// differ.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace penwold {
namespace {

using tessaly::test::AccessKeys;
using test::folderDestination;
using test::makeDestination;

using Kind = DestinationConfig::Kind;
// One service name for the backup model, the join model and the test's direct write to the secret
// store. Keys are looked up by service and account, so all three have to agree to see the same
// entry.
constexpr const char* kService = "org.tessaly.Penwold.test";

class FixedClock final : public Clock {
 public:
  tessaly::TimePoint now() const override { return tessaly::TimePoint{1765432100.0}; }
};

// Stands in for the system's scheduler with three outcomes: installed, an error thrown (fail), or
// a normal return with nothing installed (leavesUnits false). The third is what lets a test tell
// "no error" from "it is there".
class RecordingSchedule final : public ScheduleBackend {
 public:
  void install(const ScheduleRequest& request) override {
    // Recorded before the failure is thrown, so requests counts attempts, not successes: the
    // failing cases below still expect one.
    requests.push_back(request);
    if (fail) throw ScheduleInstaller::InstallError::enableFailed(failure);
    installed = leavesUnits;
  }
  void remove() override { installed = false; }
  bool isInstalled() const override { return installed; }
  // With nothing installed there is nothing out of date, so the answer is true. Otherwise the last
  // request recorded is compared whole with the one asked about.
  bool isCurrent(const ScheduleRequest& request) const override {
    return !installed || requests.empty() || requests.back() == request;
  }
  std::optional<tessaly::TimePoint> installedAt() const override { return std::nullopt; }
  void runNow() override {}
  // The root of the last request, but only while it counts as installed; after a failed first
  // attempt requests is not empty, yet there is still no root to report.
  std::optional<std::string> installedArchiveRoot() const override {
    if (!installed || requests.empty()) return std::nullopt;
    return requests.back().archiveRoot;
  }
  // This path is part of an expected text: the "no units left" case looks for it in the reason
  // shown on the sheet.
  std::string scheduleFilePath() const override { return "/schedule/units/penwold.timer"; }
  std::string logsFolder() const override { return "/schedule/logs"; }
  std::optional<std::string> enginePath() const override { return std::nullopt; }
  tessaly::FullDiskAccessProbe::ScheduledOutcome probeEngine(double) const override {
    return tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun("no engine in tests");
  }
  std::vector<ScheduleRequest> requests;
  bool fail = false;
  std::string failure = "systemctl exited 1";  // what systemctl said
  // Takes effect in install() only when fail is false, because the throw comes first.
  bool leavesUnits = true;
  bool installed = false;
};

// Null when nothing carries the name. Tests rely on that to show that a warning, a code box or a
// folder button is absent.
template <typename T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromUtf8(name));
}

// One computer with its own home, secret store, models and fakes, so that two of them share
// nothing but the code passed between them. The login name and the archive's owner are separate,
// as they may differ before a join. The lambdas hold this, so a Mac must not be copied or moved.
struct Mac {
  explicit Mac(const std::string& login, const std::string& owner) {
    settings = tessaly::Path::join(home.path(), ".local/share/Tessaly");
    user = std::make_shared<test::FakeUserInfo>(home.path(), login, std::nullopt);
    BackupModel::Services services;
    services.executor = std::make_shared<InlineExecutor>();
    services.secrets = secrets;
    services.clock = std::make_shared<FixedClock>();
    services.service = kService;
    // No test reaches a real store.
    services.adapter = test::bucketsIn(tessaly::Path::join(home.path(), "buckets"));
    // Both models get the same secrets and service name. A key that the backup model creates can
    // therefore be found by the join model when it builds a code.
    backup = std::make_unique<BackupModel>(settings, owner, services);
    join = std::make_unique<JoinModel>(secrets, kService, user, services.executor);
    env.executor = services.executor;
    env.clock = services.clock;
    env.secrets = secrets;
    env.user = user;
    env.schedule = schedule;
    env.clipboard = clipboard;
    env.fileDialogs = dialogs;
    // Reads the field at each call, which is why tests may fill existingOwners after the Mac is
    // built, as long as the code has not been checked yet.
    facts.existingOwners = [this] { return existingOwners; };
    // The owner is captured by value, since the constructor's reference parameter is gone once the
    // Mac is built. It keeps the first owner: a join is seen in archiveOwner and in the backup
    // model, not here.
    facts.currentOwner = [owner] { return owner; };
    facts.destinationRoot = [this] { return tessaly::Path::join(settings, "Vorp"); };
    facts.setLastError = [this](std::optional<std::string> text) { lastError = std::move(text); };
    facts.setArchiveOwner = [this](const std::string& o) { archiveOwner = o; };
    facts.refreshHousehold = [this] { ++refreshes; };
    // Does the install at once, on the calling thread, and calls done exactly once: with the
    // exception's text, or with nullopt. The return in the handler is what keeps a failure from
    // being followed by a second call that reports success.
    facts.installSchedule = [this](std::function<void(std::optional<std::string>)> done) {
      try {
        // The same root that destinationRoot gives. The machine id is fixed text for whichever Mac
        // is built, so tests can look for it in the request.
        schedule->install(NightlyRun::request(settings, tessaly::Path::join(settings, "Vorp"), "MACHINE-B"));
      } catch (const std::exception& e) {
        done(std::string(e.what()));
        return;
      }
      done(std::nullopt);
    };
    // Asked apart from the error passed to done, so a schedule that reported success but left
    // nothing behind can be noticed.
    facts.scheduleInstalled = [this] { return schedule->isInstalled(); };
  }
  // Declared first and so destroyed last, after the models that were given paths inside it.
  tessaly::test::TempDir home;
  std::string settings;
  std::shared_ptr<tessaly::SecretStoreInMemory> secrets = std::make_shared<tessaly::SecretStoreInMemory>();
  std::shared_ptr<test::FakeUserInfo> user;
  std::unique_ptr<BackupModel> backup;
  std::unique_ptr<JoinModel> join;
  std::shared_ptr<RecordingSchedule> schedule = std::make_shared<RecordingSchedule>();
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
  AppEnvironment env;
  BackupAppFacts facts;
  std::vector<std::string> existingOwners;
  std::optional<std::string> lastError;
  std::string archiveOwner;
  int refreshes = 0;
};

// Mac A with alice's key and two destinations; its link codes.
struct Sharer {
  Sharer() {
    // The key comes first: a code carries the owner's key, and without one generateLinkCode has
    // nothing to share, as the "carol" case at the end of the link test shows.
    mac.backup->createKey();
    mac.backup->confirmRecoveryKeySaved();
    // The order fixes the index that code() takes: 0 is the S3 storage with its access keys, 1 the
    // Dropbox folder, which has no keys and makes the receiver choose a folder.
    mac.backup->addDestination(makeDestination("AWS-1", Kind::awsS3, "family-archive", "eu-west-1"),
                               AccessKeys("AKIDFAMILY", "secret-family"));
    mac.backup->addDestination(folderDestination("DROP", Kind::dropboxFolder, "/home/alice/Dropbox/a"), std::nullopt);
  }
  // The code can be read on the next line because this Mac's executor is the inline one. It is
  // copied out before the result is cleared, and the clearing leaves a link sheet opened later
  // without an old code.
  std::string code(size_t index) {
    mac.join->generateLinkCode(mac.backup->destinations()[index], "alice");
    const std::string text = mac.join->generatedCode().toStdString();
    mac.join->clearLinkCodeResult();
    return text;
  }
  Mac mac{"alice", "alice"};
};

void snap(QWidget& w, const char* name) {
  QApplication::processEvents();
  test::saveScreenshot(w, QString::fromUtf8(name));
}

// The caller owns the sheet. Delete-on-close is switched off because Done would otherwise have Qt
// delete an object that the unique_ptr deletes again; it also lets a test ask isVisible() after
// Done.
std::unique_ptr<JoinArchiveView> openJoin(Mac& b) {
  auto sheet = std::make_unique<JoinArchiveView>(*b.join, *b.backup, b.facts, b.env);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->show();
  QApplication::processEvents();
  return sheet;
}

// Handles the pending events after the change, so the check button's state is up to date when the
// caller looks at it. The button is then looked up by name again rather than kept.
void paste(JoinArchiveView& sheet, const std::string& text) {
  auto* edit = find<QPlainTextEdit>(sheet, "codeEdit");
  edit->setPlainText(QString::fromStdString(text));
  QApplication::processEvents();
}

// The code pasted, then Check pressed.
void pasteAndCheck(JoinArchiveView& sheet, const std::string& code) {
  paste(sheet, code);
  QTest::mouseClick(find<QPushButton>(sheet, "checkButton"), Qt::LeftButton);
  QApplication::processEvents();
}

TEST(JoinArchiveViewTest, EntryConfirmingJoinedAndTheDailyRun) {
  Sharer a;
  // Login alice, but owned by "somebody", so that the change of owner made by the join can be
  // seen.
  Mac b("alice", "somebody");
  // An archive called alice is already here, which is why no new-archive warning is expected at
  // the confirming stage.
  b.existingOwners = {"alice"};
  auto sheet = openJoin(b);
  auto* check = find<QPushButton>(*sheet, "checkButton");
  EXPECT_FALSE(check->isEnabled());
  paste(*sheet, " \t ");
  EXPECT_FALSE(find<QPushButton>(*sheet, "checkButton")->isEnabled());
  // Blanks and a tab leave Check off, but a line break alone turns it on. That opens the way to
  // the failure text below, which a disabled button would not let the test reach.
  paste(*sheet, "\n");
  ASSERT_TRUE(find<QPushButton>(*sheet, "checkButton")->isEnabled());
  snap(*sheet, "join-entry");
  QTest::mouseClick(find<QPushButton>(*sheet, "checkButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(find<QLabel>(*sheet, "failureText")->text(), "Paste the code you were given first.");
  snap(*sheet, "join-failed");

  const std::string code = a.code(0);
  // Goes on from the failed stage without reopening the sheet. The blanks and line breaks around
  // the code must not matter, as text copied from a message often carries them.
  pasteAndCheck(*sheet, "  " + code + "\n\n");
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming) << b.join->stage().text;
  const auto steps = sheet->findChildren<QLabel*>(QStringLiteral("planStep"));
  // The size is asserted before steps[0] is read. The S3 storage needs no local folder, so the
  // folder button must be missing as well.
  ASSERT_EQ(steps.size(), 4);
  EXPECT_EQ(steps[0]->text(), "Connect this computer to the shared AWS S3 storage (family-archive).");
  EXPECT_FALSE(find<QWidget>(*sheet, "newArchiveWarning"));
  EXPECT_FALSE(find<QWidget>(*sheet, "chooseFolderButton"));
  // The daily run is on unless the user clicks it off; the cases that expect an install below rely
  // on this.
  EXPECT_TRUE(find<QCheckBox>(*sheet, "dailyScheduleSwitch")->isChecked());
  snap(*sheet, "join-confirming");

  QTest::mouseClick(find<QPushButton>(*sheet, "joinButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
  EXPECT_EQ(find<QLabel>(*sheet, "joinedSummary")->text(),
            "It will archive into \"alice\" and back up to the shared AWS S3 storage.");
  // The new owner has to reach two places, the application through setArchiveOwner and the backup
  // model. Both were "somebody" or empty until now.
  EXPECT_EQ(b.archiveOwner, "alice");
  EXPECT_EQ(b.backup->owner(), "alice");
  ASSERT_EQ(b.schedule->requests.size(), 1u);
  // The paths come from NightlyRun::request, which the Mac's installSchedule calls with its
  // settings folder; the time of 3:30 is not passed in there, so it is the default.
  EXPECT_EQ(b.schedule->requests[0].registryPath, tessaly::Path::join(b.settings, "sources.json"));
  EXPECT_EQ(b.schedule->requests[0].filtersPath, tessaly::Path::join(b.settings, "filters.json"));
  EXPECT_EQ(b.schedule->requests[0].machineID, "MACHINE-B");
  EXPECT_EQ(b.schedule->requests[0].hour, 3);
  EXPECT_EQ(b.schedule->requests[0].minute, 30);
  EXPECT_FALSE(b.lastError);
  snap(*sheet, "join-joined");
  QTest::mouseClick(find<QPushButton>(*sheet, "doneButton"), Qt::LeftButton);
  // The household is refreshed once by the time Done has been pressed. The sheet is then hidden
  // but still exists, thanks to openJoin.
  EXPECT_EQ(b.refreshes, 1);
  EXPECT_FALSE(sheet->isVisible());
}

// Whether all of `widget` shows inside the sheet, above its buttons, at the
// height its text needs.
void expectWhollyShown(JoinArchiveView& sheet, QLabel& widget) {
  // A label's own position is relative to its parent, so it is mapped into the sheet's coordinates
  // before it is compared with the sheet's rectangle and the Done button.
  const QRect shown(widget.mapTo(&sheet, QPoint(0, 0)), widget.size());
  EXPECT_TRUE(widget.isVisibleTo(&sheet));
  EXPECT_TRUE(sheet.rect().contains(shown)) << shown.bottom() << " below " << sheet.height();
  // For wrapped text the needed height depends on the width. A label squeezed by the layout would
  // still lie inside the sheet but cut off its last lines, and this is the check that notices.
  EXPECT_GE(widget.height(), widget.heightForWidth(widget.width()));
  const auto* done = find<QPushButton>(sheet, "doneButton");
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(done);
  EXPECT_LT(shown.bottom(), done->mapTo(&sheet, QPoint(0, 0)).y());
}

// What the recording schedule does in one case and what the sheet must then say. A case without a
// headline expects neither text, and one without a shot takes no picture.
struct ScheduleCase {
  const char* name;
  bool switchOn;
  bool fail;
  std::string failure;
  bool leavesUnits;
  // What the sheet says under the joined summary (none: nothing), and the
  // reason beneath it.
  std::optional<std::string> headline;
  std::string detail;
  const char* shot;
};

// However the schedule ends, the join stands; a schedule that is not on
// disk is said on the sheet, in the app's words with what to do, and the
// reason beneath, whole, within the sheet. The app's error text is left
// alone while the sheet shows it.
TEST(JoinArchiveViewTest, ScheduleOutcomesNeverUndoTheJoin) {
  const std::string notInstalled =
      "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: turn "
      "it on in Settings once the reason below is dealt with.";
  // The reasons show how the installer's text is treated: a line break at the end is dropped,
  // those inside are kept, and "Could not register the schedule: " goes in front. In "no units
  // left" nothing is thrown, so the sheet has to find out by asking whether the schedule is
  // installed.
  const std::vector<ScheduleCase> cases = {
      {"switch off", false, false, "", true, std::nullopt, "", nullptr},
      {"installer fails", true, true, "Failed to connect to bus: No medium found\n", true, notInstalled,
       "Could not register the schedule: Failed to connect to bus: No medium found", "join-joined-schedule-failed"},
      {"installer says much", true, true,
       "Job for org.tessaly.Penwold.timer failed because the control process exited with error code.\nSee "
       "\"systemctl --user status org.tessaly.Penwold.timer\" and \"journalctl --user -xeu "
       "org.tessaly.Penwold.timer\" for details.\n",
       true, notInstalled,
       "Could not register the schedule: Job for org.tessaly.Penwold.timer failed because the control process exited "
       "with error code.\nSee \"systemctl --user status org.tessaly.Penwold.timer\" and \"journalctl --user -xeu "
       "org.tessaly.Penwold.timer\" for details.",
       "join-joined-schedule-failed-long"},
      {"no units left", true, false, "", false, notInstalled,
       "The daily schedule reported success but is not on disk at /schedule/units/penwold.timer.", nullptr},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both computers are built anew for each case, since a join changes the stored keys,
    // destinations and owner.
    Sharer a;
    Mac b("alice", "alice");
    b.existingOwners = {"alice"};
    b.schedule->fail = c.fail;
    b.schedule->failure = c.failure;
    b.schedule->leavesUnits = c.leavesUnits;
    auto sheet = openJoin(b);
    pasteAndCheck(*sheet, a.code(0));
    // The switch starts on, so one click turns it off.
    if (!c.switchOn) find<QCheckBox>(*sheet, "dailyScheduleSwitch")->click();
    QTest::mouseClick(find<QPushButton>(*sheet, "joinButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(b.join->stage().kind, JoinStage::Kind::joined);
    EXPECT_TRUE(find<QWidget>(*sheet, "joinedHeadline"));
    // A failed install counts as an attempt, so only the case with the switch off expects none.
    EXPECT_EQ(b.schedule->requests.size(), c.switchOn ? 1u : 0u);
    EXPECT_FALSE(b.lastError) << *b.lastError;
    // The destination from the code is there in every case, including the failing ones: the
    // schedule's outcome takes nothing back.
    EXPECT_EQ(b.backup->destinations().size(), 1u);
    auto* headline = find<QLabel>(*sheet, "scheduleFailedText");
    auto* detail = find<QLabel>(*sheet, "scheduleFailedDetail");
    // The two texts come as a pair. A headline without its reason, or the reverse, fails here
    // before either pointer is used.
    ASSERT_EQ(headline != nullptr, c.headline.has_value());
    ASSERT_EQ(detail != nullptr, c.headline.has_value());
    if (!c.headline) continue;
    EXPECT_EQ(headline->text().toStdString(), *c.headline);
    EXPECT_EQ(detail->text().toStdString(), c.detail);
    // The texts change the sheet's size. Another round of events lets the layout settle before
    // positions are measured.
    QApplication::processEvents();
    expectWhollyShown(*sheet, *headline);
    expectWhollyShown(*sheet, *detail);
    if (c.shot) snap(*sheet, c.shot);
  }
}

// The sheet as the app opens it, over the app model, hands the nightly run
// to the one place that installs it (the health part, as Settings and the
// first run do), off the window thread: the run it installs is the very one
// that place installs, whatever it puts in the run, defaults included.
TEST(JoinArchiveViewTest, InstallsTheNightlyRunWhereHealthInstallsIt) {
  Sharer a;
  test::AppModelHome home;
  // Unlike the inline executor, this one holds its work until runAll(), so the test can look at
  // the moment between the click and the install.
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModelWithoutTasks();
  // Work queued while the model was being made is finished first, so that the later runAll() calls
  // carry what the join sheet and the health part ask for.
  manual->runAll();
  test::settle();
  model->setDestinationRoot(home.home + "/shared archive");
  Mac b("alice", "alice");
  // Replaces the Mac's own facts with those of the app model, while b.env still holds the
  // recording schedule. An install that went through env would show up in b.schedule.
  b.facts = BackupAppFacts::of(*model);
  auto sheet = openJoin(b);
  pasteAndCheck(*sheet, a.code(0));
  QTest::mouseClick(find<QPushButton>(*sheet, "joinButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
  // Nothing was installed on the window thread, nor past the app's backend.
  EXPECT_TRUE(home.schedule->installs().empty());
  EXPECT_TRUE(b.schedule->requests.empty());
  manual->runAll();
  test::settle();
  ASSERT_EQ(home.schedule->installs().size(), 1u);
  EXPECT_TRUE(model->health().scheduleInstalled());
  EXPECT_FALSE(model->lastError());

  // A second install, this time asked of the health part directly, to have something to compare
  // the sheet's request with.
  model->health().installSchedule();
  manual->runAll();
  test::settle();
  const auto installs = home.schedule->installs();
  ASSERT_EQ(installs.size(), 2u);
  // Whole requests are compared, so a value set on one path and forgotten on the other fails here
  // even if no check below names it.
  EXPECT_EQ(installs[0], installs[1]);
  EXPECT_EQ(installs[0].filtersPath, home.setting("filters.json"));
  EXPECT_EQ(installs[0].archiveRoot, home.home + "/shared archive");
  EXPECT_EQ(installs[0].machineID, home.machineID);

  // A failure there that comes after the sheet has gone reaches the app's
  // error text, in the sheet's words with the reason on a line of its own.
  Sharer c;
  // A fresh computer is needed to join again, but it works over the same app model, whose install
  // is now the one to fail.
  Mac d("alice", "alice");
  d.facts = BackupAppFacts::of(*model);
  auto second = openJoin(d);
  pasteAndCheck(*second, c.code(0));
  // Set just before the join, so that the failure meets the install this join asks for.
  home.schedule->failNextInstall("Failed to connect to bus: No medium found");
  QTest::mouseClick(find<QPushButton>(*second, "joinButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(d.join->stage().kind, JoinStage::Kind::joined) << d.join->stage().text;
  // The sheet is destroyed while the install is still queued. The answer must then find its way
  // without touching the sheet, and the app's error text is where it goes.
  second.reset();
  manual->runAll();
  test::settle();
  EXPECT_EQ(model->lastError(),
            "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it is on: "
            "turn it on in Settings once the reason below is dealt with.\nCould not register the schedule: Failed to "
            "connect to bus: No medium found");
}

// Return joins once a folder is chosen, wherever the focus was left: the
// folder chooser just used does not take it and open again.
TEST(JoinArchiveViewTest, ReturnJoinsAfterAFolderIsChosen) {
  Sharer a;
  Mac b("bob", "bob");
  auto sheet = openJoin(b);
  // The Dropbox code, since only a folder plan shows the folder button that this test is about.
  pasteAndCheck(*sheet, a.code(1));
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming);
  const std::string shared = b.home.file("Dropbox/shared");
  std::filesystem::create_directories(shared);
  // The answer is queued before the click, because the fake dialog replies as soon as it is asked.
  b.dialogs->answers.push_back(QString::fromStdString(shared));
  QTest::mouseClick(find<QPushButton>(*sheet, "chooseFolderButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(b.dialogs->requests.size(), 1u);
  ASSERT_TRUE(find<QPushButton>(*sheet, "joinButton")->isEnabled());
  auto* choose = find<QPushButton>(*sheet, "chooseFolderButton");
  // Focus is put on the chooser on purpose. In a QDialog a focused push button normally answers
  // Return itself, which would ask for a folder a second time and raise the count below from 1 to
  // 2.
  choose->setFocus();
  QTest::keyClick(choose, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(b.dialogs->requests.size(), 1u);
  EXPECT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
}

// The first run's join runs its own sheet modally: pasted, checked, a folder
// chosen, joined and Done while it runs; the sheet goes away by itself and
// the app goes on.
TEST(JoinArchiveViewTest, TheFirstRunsJoinRunsToDoneAndItsSheetGoesAwayByItself) {
  Sharer a;
  Mac b("bob", "bob");
  const std::string code = a.code(1);
  const std::string shared = b.home.file("Dropbox/shared");
  std::filesystem::create_directories(shared);
  // Everything the sheet will ask for is prepared in advance, since joinModally() does not return
  // until the sheet is finished.
  b.dialogs->answers.push_back(QString::fromStdString(shared));
  // Turns null by itself when the sheet is destroyed, which is how the test can later tell that
  // the sheet was deleted and not just hidden.
  QPointer<JoinArchiveView> seen;
  // Set up before joinModally(), which blocks; the timer fires inside the sheet's own event loop.
  // The sheet is searched for among the top-level windows because joinModally() gives out no
  // pointer to it.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* sheet = qobject_cast<JoinArchiveView*>(w); sheet && sheet->isVisible()) seen = sheet;
    if (!seen) return ADD_FAILURE() << "no join sheet is showing";
    // Whatever goes wrong, the sheet is closed, so the test never waits.
    const auto drive = [&] {
      pasteAndCheck(*seen, code);
      QTest::mouseClick(find<QPushButton>(*seen, "chooseFolderButton"), Qt::LeftButton);
      QApplication::processEvents();
      QTest::mouseClick(find<QPushButton>(*seen, "joinButton"), Qt::LeftButton);
      QApplication::processEvents();
      ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
      snap(*seen, "join-first-run-joined");
      QTest::mouseClick(find<QPushButton>(*seen, "doneButton"), Qt::LeftButton);
    };
    drive();
    // Both halves are needed: after Done the sheet may be hidden or already deleted.
    if (seen && seen->isVisible()) seen->reject();
  });
  EXPECT_TRUE(JoinArchiveView::joinModally(*b.join, *b.backup, b.facts, b.env, nullptr));
  // Deletions asked for with deleteLater() are not carried out by processEvents() when no event
  // loop is running, so they are sent explicitly before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_TRUE(seen.isNull());
  ASSERT_EQ(b.backup->destinations().size(), 1u);
  EXPECT_EQ(b.backup->destinations()[0].localRoot, shared);
  EXPECT_EQ(b.refreshes, 1);
}

// The code's owner is this computer's owner, whose archive is not here yet:
// the warning says so, never that the code belongs to another person.
TEST(JoinArchiveViewTest, AnOwnersOwnCodeIsNotCalledAnotherPersons) {
  Sharer a;
  // Same login and owner as the code's, but existingOwners stays empty. That is the difference
  // from the first test, where alice's archive was already present and no warning appeared.
  Mac b("alice", "alice");
  auto sheet = openJoin(b);
  pasteAndCheck(*sheet, a.code(0));
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming) << b.join->stage().text;
  // The expected sentence speaks of the key from the code, so the plan must be one that restores a
  // key.
  ASSERT_TRUE(b.join->stage().plan->restoresKey);
  auto* warning = find<QWidget>(*sheet, "newArchiveWarning");
  ASSERT_TRUE(warning);
  QString shown;
  // The warning's words may be spread over several labels, so they are joined before the search.
  // The second check needs this too, as it looks for a sentence that must be in none of them.
  for (const QLabel* label : warning->findChildren<QLabel*>()) shown += label->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("This computer holds no archive called \"alice\" yet, so its messages "
                                            "start one here, sealed with \"alice\"'s key from the code.")))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("ask for a code from that person"))) << shown.toStdString();
}

TEST(JoinArchiveViewTest, FolderPlansWaitForAFolderAndNewArchivesAreFlagged) {
  Sharer a;
  // Bob takes a code of alice's, and no archive of hers is on his computer, so the plan both
  // starts a new archive and needs a folder.
  Mac b("bob", "bob");
  auto sheet = openJoin(b);
  pasteAndCheck(*sheet, a.code(1));
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming);
  EXPECT_TRUE(find<QWidget>(*sheet, "newArchiveWarning"));
  EXPECT_EQ(find<QLabel>(*sheet, "folderLabel")->text(), "No folder chosen");
  EXPECT_FALSE(find<QPushButton>(*sheet, "joinButton")->isEnabled());
  // No answer is queued in the fake dialog, which then acts like a user who cancels: the folder
  // stays unset and Join stays off.
  QTest::mouseClick(find<QPushButton>(*sheet, "chooseFolderButton"), Qt::LeftButton);  // cancelled
  QApplication::processEvents();
  EXPECT_FALSE(find<QPushButton>(*sheet, "joinButton")->isEnabled());
  snap(*sheet, "join-confirming-new-archive-folder");
  b.dialogs->answers.push_back(QStringLiteral("/home/bob/Dropbox/shared"));
  QTest::mouseClick(find<QPushButton>(*sheet, "chooseFolderButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(find<QLabel>(*sheet, "folderLabel")->text(), "/home/bob/Dropbox/shared");
  EXPECT_TRUE(find<QPushButton>(*sheet, "joinButton")->isEnabled());
  // Back forgets code and folder.
  QTest::mouseClick(find<QPushButton>(*sheet, "backButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(b.join->stage().kind, JoinStage::Kind::entry);
  EXPECT_TRUE(find<QPlainTextEdit>(*sheet, "codeEdit")->toPlainText().isEmpty());
  EXPECT_TRUE(b.join->chosenFolder().isEmpty());

  // A failing join installs nothing and keeps the code under the message.
  b.backup->createKey();  // bob's own key: a different key is refused
  b.existingOwners = {"alice"};
  const std::string code = a.code(0);
  pasteAndCheck(*sheet, code);
  // No folder is chosen for this S3 plan; the Dropbox folder from the earlier round must play no
  // part.
  b.join->setChosenFolder("");
  // alice's key already differs on this Mac.
  b.secrets->write(kService, "owner-key.alice", std::string(32, 'z'));
  QTest::mouseClick(find<QPushButton>(*sheet, "joinButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::failed);
  // The daily run is asked for after a join that succeeded, so a refused one must leave no request
  // at all. The code stays in the field so the user need not paste it again.
  EXPECT_TRUE(b.schedule->requests.empty());
  EXPECT_EQ(find<QPlainTextEdit>(*sheet, "codeEdit")->toPlainText().toStdString(), code);
  snap(*sheet, "join-refused");
}

TEST(LinkAnotherMacViewTest, CreatesCopiesAndForgetsTheCode) {
  Sharer a;
  // The sharer's own computer is used here, with its key and both destinations. Taking it by
  // reference matters, because its functions hold its address.
  Mac& m = a.mac;
  auto sheet = std::make_unique<LinkAnotherMacView>(*m.join, *m.backup, m.facts, m.env);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->show();
  QApplication::processEvents();
  auto* picker = find<QComboBox>(*sheet, "destinationPicker");
  ASSERT_EQ(picker->count(), 2);
  // Storage is listed by its kind and bucket, a folder by its kind alone, in the order in which
  // Sharer added them.
  EXPECT_EQ(picker->itemText(0), "AWS S3 · family-archive");
  EXPECT_EQ(picker->itemText(1), "Dropbox folder");
  EXPECT_FALSE(find<QWidget>(*sheet, "codeBox"));
  // The code goes to another computer, in this platform's words.
  QStringList texts;
  for (const QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Creates one code to paste into \"Join an archive\" on the other computer. "
                                            "That is the whole setup: no scripts, no keys to generate by hand.")))
      << texts.join(QStringLiteral("\n")).toStdString();
  snap(*sheet, "link-fresh");

  QTest::mouseClick(find<QPushButton>(*sheet, "createButton"), Qt::LeftButton);
  QApplication::processEvents();
  const QString code = m.join->generatedCode();
  ASSERT_TRUE(code.startsWith("QVORP1-"));
  // The code is decoded again to show that it belongs to the destination picked, not just that
  // some text was made.
  EXPECT_EQ(tessaly::LinkCode::decode(code.toStdString()).bucket, "family-archive");
  EXPECT_EQ(find<QPushButton>(*sheet, "createButton")->text(), "Create a new code");
  // Other text is put on the clipboard first, so the match below can only come from the copy
  // button. The copy must also be marked as secret.
  m.clipboard->setText("something else", false);
  QTest::mouseClick(find<QPushButton>(*sheet, "copyButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(m.clipboard->text(), code);
  EXPECT_TRUE(m.clipboard->copies.back().secret);
  EXPECT_EQ(find<QPushButton>(*sheet, "copyButton")->text(), "Copied");
  snap(*sheet, "link-code");
  picker->setCurrentIndex(1);
  QTest::mouseClick(find<QPushButton>(*sheet, "createButton"), Qt::LeftButton);
  QApplication::processEvents();
  // A new code resets the button from "Copied", since what is on the clipboard is now the previous
  // code.
  EXPECT_EQ(find<QPushButton>(*sheet, "copyButton")->text(), "Copy code");
  EXPECT_EQ(tessaly::LinkCode::decode(m.join->generatedCode().toStdString()).destinationKind, "dropboxFolder");

  QTest::mouseClick(find<QPushButton>(*sheet, "doneButton"), Qt::LeftButton);
  QApplication::processEvents();
  // Done forgets the code and any error in the model, not just in the sheet. The model outlives
  // the sheet, so a code left there would appear when it is opened again.
  EXPECT_TRUE(m.join->generatedCode().isNull());
  EXPECT_TRUE(m.join->generateError().isNull());

  // Without a key for the owner: the model's error in orange.
  Mac other("carol", "carol");
  other.backup->addDestination(folderDestination("X", Kind::localVolume, "/media/carol/Drive"), std::nullopt);
  auto second = std::make_unique<LinkAnotherMacView>(*other.join, *other.backup, other.facts, other.env);
  second->setAttribute(Qt::WA_DeleteOnClose, false);
  second->show();
  QTest::mouseClick(find<QPushButton>(*second, "createButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(
      find<QLabel>(*second, "generateErrorText")->text(),
      "There is no encryption key for carol on this computer yet, so there is nothing to share. Create the key first.");
  snap(*second, "link-error");

  // No destinations: the warning replaces the picker, create is off.
  Mac empty("dave", "dave");
  // This sheet is not closed in the test, so its delete-on-close setting does not matter and the
  // unique_ptr alone destroys it.
  auto third = std::make_unique<LinkAnotherMacView>(*empty.join, *empty.backup, empty.facts, empty.env);
  third->show();
  QApplication::processEvents();
  EXPECT_FALSE(find<QComboBox>(*third, "destinationPicker"));
  EXPECT_TRUE(find<QWidget>(*third, "noStorageWarning"));
  EXPECT_FALSE(find<QPushButton>(*third, "createButton")->isEnabled());
  snap(*third, "link-no-storage");
}

// The code is built while the keyring answers: meanwhile the sheet offers
// no second code and shows none.
TEST(LinkAnotherMacViewTest, CreateIsOffUntilTheKeyringHasAnswered) {
  Sharer a;
  Mac& m = a.mac;
  auto manual = std::make_shared<ManualExecutor>();
  // A join model of its own on the manual executor, but with alice's secrets, service name and
  // user, so it finds her key once the work is allowed to run.
  JoinModel join(m.secrets, kService, m.user, manual);
  auto sheet = std::make_unique<LinkAnotherMacView>(join, *m.backup, m.facts, m.env);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->show();
  QApplication::processEvents();
  QTest::mouseClick(find<QPushButton>(*sheet, "createButton"), Qt::LeftButton);
  QApplication::processEvents();
  // The click has queued the work and nothing more. Were the button still on, a second press could
  // queue another code.
  EXPECT_FALSE(find<QPushButton>(*sheet, "createButton")->isEnabled());
  EXPECT_FALSE(find<QWidget>(*sheet, "codeBox"));
  // Only now does the key lookup run. The round of events after it lets the sheet show the result
  // and turn the button back on.
  manual->runAll();
  QApplication::processEvents();
  EXPECT_TRUE(find<QPushButton>(*sheet, "createButton")->isEnabled());
  EXPECT_TRUE(find<QWidget>(*sheet, "codeBox"));
}

// The limit counts the ellipsis: of 600 characters, 50 from the start, one ellipsis and 50 from
// the end make 101. Text that already fits comes back unchanged.
TEST(LinkAnotherMacViewTest, LongCodesAreShortenedInTheMiddle) {
  const QString code = QString(300, 'A') + QString(300, 'B');
  const QString shown = LinkAnotherMacView::shortened(code, 101);
  EXPECT_EQ(shown.size(), 101);
  EXPECT_TRUE(shown.startsWith(QString(50, 'A') + "…"));
  EXPECT_TRUE(shown.endsWith(QString(50, 'B')));
  EXPECT_EQ(LinkAnotherMacView::shortened("short", 101), "short");
}

}  // namespace
}  // namespace penwold
