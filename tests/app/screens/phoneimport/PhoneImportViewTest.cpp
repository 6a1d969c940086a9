/*
 * Exercises the phone import sheet as a real widget, over iPhone backups written into a temporary
 * home. A test fills the backup folder with PhoneHome, opens the sheet, then finds widgets by
 * object name and reads or clicks them. The model, the list of connected devices and the timers
 * belong to PhoneHome, so a test can change them while the sheet is open, and a second sheet sees
 * what the first one imported. Files, and an executor if it is replaced, must be in place before
 * the model and the sheet are made from them.
 */
#include "app/screens/phoneimport/PhoneImportView.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/widgets/NoticePanel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/support/OnboardingFixture.h"
#include "support/MessagesFixture.h"

namespace penwold {
namespace {

namespace fs = std::filesystem;
namespace fixture = tessaly::fixture;
using Step = PhoneImportModel::Step;
using test::settle;


// The sheet over a temporary home whose backup folder the test fills.
struct PhoneHome {
  test::OnboardingHome home;
  // Built from home, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  std::string root = home.app.home + "/Library/Application Support/MobileSync/Backup";
  std::vector<PhoneImportModel::Device> devices;
  // Declared last and so destroyed first, while the home it was made from still exists. Tests
  // declare the view after the PhoneHome for the same reason, as the view refers to this model.
  std::unique_ptr<AppModel> model;

  double now() const { return home.app.clock->now().secondsSince1970; }

  PhoneImportServices services() {
    PhoneImportServices s;
    s.executor = home.app.executor;
    s.timers = home.timers;
    s.backupRoot = root;
    // Reads the list at the time of the call, so a test can plug in a phone by assigning devices.
    // The captured this means the PhoneHome must stay in place and outlive the view.
    s.connectedDevices = [this](double) { return devices; };
    return s;
  }
  // The age counts back from the fixture's clock, not the real one: 3 * 86400 is a backup made
  // three days before now(). The default of 6 messages is the figure that the slow import expects
  // at its end.
  void write(const std::string& udid, double ageSeconds, bool encrypted = false, int64_t messages = 6) {
    fs::create_directories(root);
    fixture::BackupOptions o;
    o.udid = udid;
    o.deviceName = "Phone " + udid;
    o.lastBackupDate = tessaly::TimePoint::fromSeconds(now() - ageSeconds);
    o.encrypted = encrypted;
    o.messages.messageCount = messages;
    o.messages.attachmentCount = 0;
    // Keeps the messages of two backups apart, so one phone's messages are not taken for copies of
    // another's.
    o.messages.guidPrefix = udid + "-";
    fixture::writeIPhoneBackup(root, o);
  }
  std::unique_ptr<PhoneImportView> open() {
    // Made on first use, so files written before open() are there when the model starts. Later
    // calls keep the same model and with it the sources already registered.
    if (!model) model = home.makeModel();
    auto view = std::make_unique<PhoneImportView>(*model, services());
    view->show();
    settle();
    return view;
  }
};

// Widgets of a face drawn again are deleted later; let them go first.
void dropReplaced() {
  // A null receiver means all objects. Without this step a lookup by name could return the
  // replaced widget instead of its successor.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Both the name and the type must match. A miss is recorded as a failure but the test goes on with
// null, which is why click() asserts on the result before using it.
template <typename T = QWidget>
T* find(QWidget& root, const QString& name) {
  dropReplaced();
  auto* w = root.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name.toStdString();
  return w;
}

// A missing widget and a hidden one both count as not shown. Visibility is judged relative to
// root, so the answer does not depend on root itself being on the screen.
bool shown(QWidget& root, const QString& name) {
  dropReplaced();
  auto* w = root.findChild<QWidget*>(name);
  return w && w->isVisibleTo(&root);
}

// The assertion leaves this helper, not the test that called it.
void click(QWidget& root, const QString& name) {
  auto* button = find<QAbstractButton>(root, name);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
}

// Nothing creates the backup folder here. A folder that exists but is empty leads to "phone.none"
// instead, as the guide test shows.
TEST(PhoneImportViewTest, NoBackupFolderShowsOnlyTheNotListedNotice) {
  PhoneHome h;
  auto view = h.open();
  auto* problem = find<NoticePanel>(*view, "phone.problem");
  EXPECT_EQ(problem->title(), "This computer has no device backups yet");
  EXPECT_FALSE(problem->button()->isVisibleTo(problem));
  EXPECT_FALSE(shown(*view, "phone.none"));
  EXPECT_EQ(find<QPushButton>(*view, "phone.close")->text(), "Cancel");
  test::settledScreenshot(*view, "phone-no-folder");
}

TEST(PhoneImportViewTest, ABlockedFolderSaysItIsHiddenAndOffersSettings) {
  PhoneHome h;
  h.write("HIDE", 3600);
  // Root reads every folder, so the scan runs with the unprivileged
  // "nobody" account's rights: the folders above the backup folder are
  // opened to all, the backup folder to its owner only.
  for (fs::path p = h.root; p != fs::path(h.home.app.home).parent_path().parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(h.root.c_str(), 0700);
  fs::create_directories(h.home.app.messages);
  h.model = h.home.makeModel();
  PhoneImportView view(*h.model, h.services());
  const bool root = ::geteuid() == 0;
  // Changes just the effective user, which leaves the process able to take root back after the
  // scan. The model is made before this point, with full rights.
  if (root) { ASSERT_EQ(::seteuid(65534), 0); }
  view.show();
  settle();
  if (root) { ASSERT_EQ(::seteuid(0), 0); }
  auto* problem = find<NoticePanel>(view, "phone.problem");
  EXPECT_EQ(problem->title(), "Your backups are hidden from this app");
  EXPECT_TRUE(problem->button()->isVisibleTo(problem));
  EXPECT_TRUE(view.phone().backups().empty());
  // The remedy opens the blocked backup folder itself, not the Messages
  // folder.
  EXPECT_EQ(problem->button()->text(), "Open Backup Folder");
  EXPECT_NE(problem->detail().indexOf("Your user account cannot read " + QString::fromStdString(h.root)), -1)
      << problem->detail().toStdString();
  QTest::mouseClick(problem->button(), Qt::LeftButton);
  ASSERT_EQ(h.home.workspace->openedUrls.size(), 1u);
  EXPECT_EQ(h.home.workspace->openedUrls[0].toLocalFile().toStdString(), h.root);
  test::settledScreenshot(view, "phone-blocked");
}

TEST(PhoneImportViewTest, AnEncryptedBackupIsShownTwiceAndOffersNoImport) {
  PhoneHome h;
  h.write("ENCR", 3600, true);
  auto view = h.open();
  auto* unreadable = find<NoticePanel>(*view, "phone.unreadable");
  EXPECT_EQ(unreadable->title(), "Found a backup of Phone ENCR, but it cannot be read");
  EXPECT_NE(unreadable->detail().indexOf("This backup is encrypted"), -1);
  EXPECT_TRUE(shown(*view, "phone.alsoHeading"));
  EXPECT_TRUE(shown(*view, "phone.compact.ENCR"));
  // Looks for the button itself, not its visibility: it must not exist, even hidden.
  EXPECT_EQ(view->findChild<QPushButton*>("phone.import"), nullptr);
  test::settledScreenshot(*view, "phone-encrypted");
}

TEST(PhoneImportViewTest, TwoUsableBackupsAndAnOldOneThenImport) {
  PhoneHome h;
  h.write("NEWER", 3600, false, 9);
  h.write("OLDER", 3 * 86400, false, 4);
  h.write("STALE", 40 * 86400, true);
  auto view = h.open();
  EXPECT_TRUE(shown(*view, "phone.row.NEWER"));
  EXPECT_TRUE(shown(*view, "phone.compact.OLDER"));
  EXPECT_TRUE(shown(*view, "phone.compact.STALE"));
  EXPECT_FALSE(shown(*view, "phone.old"));
  // Two backups are usable, but the newest alone gets the full row and the import button; the
  // other is a compact row.
  ASSERT_EQ(view->findChildren<QPushButton*>("phone.import").size(), 1);
  test::settledScreenshot(*view, "phone-two-usable");

  click(*view, "phone.import");
  // The step stays at importing after the run has ended; the presence of a result is what marks
  // the end.
  EXPECT_EQ(view->phone().step(), Step::importing);
  ASSERT_TRUE(view->phone().importResult());
  // The 9 messages are those written for NEWER. The 4 of OLDER would make it 13 if both were
  // imported.
  EXPECT_EQ(find<QLabel>(*view, "phone.messagesFigure")->text(), "9");
  EXPECT_EQ(find<QLabel>(*view, "phone.uniqueFigure")->text(), "9");
  EXPECT_EQ(find<QLabel>(*view, "phone.sentence")->text(),
            "9 of these messages exist in no other archive on this computer. Without this import they were only on the "
            "phone.");
  EXPECT_EQ(find<QPushButton>(*view, "phone.close")->text(), "Done");
  EXPECT_FALSE(shown(*view, "phone.backUpNow"));
  test::settledScreenshot(*view, "phone-imported");
  // The source id is the backup's udid behind "ios-".
  EXPECT_TRUE(h.model->registry()->source("ios-NEWER"));

  // Opened again: the imported backup reads as added, with no import.
  auto again = h.open();
  EXPECT_TRUE(shown(*again, "phone.registered"));
  EXPECT_EQ(again->findChild<QPushButton*>("phone.import"), nullptr);
  test::settledScreenshot(*again, "phone-already-added");
  QSignalSpy closed(again.get(), &PhoneImportView::closeRequested);
  QTest::keyClick(again.get(), Qt::Key_Return);
  EXPECT_EQ(closed.count(), 1);
}

TEST(PhoneImportViewTest, AnOldUsableBackupGetsTheNotice) {
  PhoneHome h;
  // Eight days are 691,200 seconds, past the week of 604,800 that the notice speaks of. The
  // three-day-old backup in the test above would stay below it.
  h.write("AGED", 8 * 86400);
  auto view = h.open();
  EXPECT_TRUE(shown(*view, "phone.old"));
  EXPECT_EQ(find<NoticePanel>(*view, "phone.old")->title(), "This backup is more than a week old");
  test::settledScreenshot(*view, "phone-old");
}

TEST(PhoneImportViewTest, TheGuidePollsUntilANewBackupAppears) {
  PhoneHome h;
  // An empty but existing folder is needed to reach "phone.none", whose button starts the guide.
  fs::create_directories(h.root);
  auto view = h.open();
  EXPECT_TRUE(shown(*view, "phone.none"));
  test::settledScreenshot(*view, "phone-none");
  click(*view, "phone.backUpNow");
  EXPECT_EQ(view->phone().step(), Step::guide);
  EXPECT_TRUE(view->phone().isPolling());
  EXPECT_EQ(find<SymbolLabel>(*view, "phone.connection")->text(), "Connect your iPhone with a cable to begin");
  EXPECT_TRUE(shown(*view, "phone.checkNow"));
  test::settledScreenshot(*view, "phone-guide");

  // Nothing tells the sheet of the change; the next poll, set off by advancing the timers, asks
  // for the devices again.
  h.devices = {{"Alex's iPhone", std::nullopt, std::nullopt}};
  h.home.timers->advance(10);
  settle();
  EXPECT_EQ(find<SymbolLabel>(*view, "phone.connection")->text(), "Alex's iPhone is connected");
  test::settledScreenshot(*view, "phone-guide-connected");

  click(*view, "phone.openFolder");
  ASSERT_EQ(h.home.workspace->openedFiles.size(), 1);
  EXPECT_EQ(h.home.workspace->openedFiles[0].toStdString(), h.root);

  h.write("FRESH", 60);
  h.home.timers->advance(10);
  settle();
  EXPECT_EQ(view->phone().step(), Step::found);
  EXPECT_FALSE(view->phone().isPolling());
  EXPECT_TRUE(shown(*view, "phone.row.FRESH"));
  test::settledScreenshot(*view, "phone-found-after-guide");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Finding the backup must also cancel the next poll. Deferred deletions run first so that a
  // widget about to go cannot still hold a timer.
  EXPECT_EQ(h.home.timers->pending(), 0u);
}

TEST(PhoneImportViewTest, AnImportRefusedWhileARunGoes) {
  PhoneHome h;
  auto manual = std::make_shared<ManualExecutor>();
  // Must precede makeModel() and services(), which take the executor from the home. From here on,
  // queued work waits for runAll().
  h.home.app.executor = manual;
  h.write("WAIT", 3600);
  h.model = h.home.makeModel();
  manual->runAll();
  settle();
  PhoneImportView view(*h.model, h.services());
  view.show();
  // Runs the folder scan that showing the sheet queued. open() would settle without this and leave
  // the scan waiting.
  manual->runAll();
  settle();
  // The scan stays queued, so the sources count as running when the import is clicked.
  h.model->sources().scanAll();
  ASSERT_TRUE(h.model->sources().isRunning());
  click(view, "phone.import");
  auto* failed = find<NoticePanel>(view, "phone.failed");
  EXPECT_EQ(failed->title(), "The import did not finish");
  EXPECT_EQ(failed->detail(), "A scan is already running. Wait for it to finish.");
  EXPECT_EQ(find<QPushButton>(view, "phone.close")->text(), "Cancel");
  test::settledScreenshot(view, "phone-import-refused");
  // Lets the queued scan finish while the view and the model still exist.
  manual->runAll();
}

TEST(PhoneImportViewTest, AnImportInProgressThenWithoutFigures) {
  PhoneHome h;
  auto manual = std::make_shared<ManualExecutor>();
  h.home.app.executor = manual;
  h.write("SLOW", 3600);
  h.model = h.home.makeModel();
  manual->runAll();
  settle();
  PhoneImportView view(*h.model, h.services());
  view.show();
  manual->runAll();
  settle();
  click(view, "phone.import");
  // The click has just queued the import, which holds the sheet in its progress state until
  // runAll().
  EXPECT_TRUE(view.phone().isImporting());
  EXPECT_TRUE(shown(view, "phone.archiving"));
  test::settledScreenshot(view, "phone-importing");
  manual->runAll();
  settle();
  EXPECT_EQ(find<QLabel>(view, "phone.uniqueFigure")->text(), "6");
}

// A backup whose figures cannot be read (here: one without a Messages
// database, which the sheet never offers, imported through the model) says
// why instead of "still calculating".
TEST(PhoneImportViewTest, AnImportWithoutFiguresSaysWhy) {
  PhoneHome h;
  fs::create_directories(h.root);
  // Filled in by hand because write() has no way to leave out the Messages database.
  fixture::BackupOptions o;
  o.udid = "NOSMS";
  o.lastBackupDate = tessaly::TimePoint::fromSeconds(h.now() - 60);
  o.smsDomain.reset();
  fixture::writeIPhoneBackup(h.root, o);
  auto view = h.open();
  const auto backup = view->phone().unusableBackup();
  ASSERT_TRUE(backup);
  // Calls the model directly, since the sheet has no import button for an unusable backup.
  view->phone().importBackup(*backup, h.model->state(), h.model->sources());
  settle();
  EXPECT_EQ(find<QLabel>(*view, "phone.uniqueFigure")->text(), "—");
  EXPECT_NE(find<QLabel>(*view, "phone.sentence")->text().indexOf("could not be worked out"), -1);
  test::settledScreenshot(*view, "phone-imported-no-figures");
}

}  // namespace
}  // namespace penwold
