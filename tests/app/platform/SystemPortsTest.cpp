// The program's own services where a test can reach them without a desktop:
// the clipboard's secret mark, QSettings defaults, the user and the
// Messages preference file, and the fakes' recording.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/PlatformPaths.h"
#include "platform/UserAccount.h"
#include "app/platform/SettingsUserDefaults.h"
#include "app/platform/SystemClipboard.h"
#include "app/platform/SystemFileDialogs.h"
#include "app/platform/SystemPreferenceReader.h"
#include "app/platform/SystemUserInfo.h"
#include "app/platform/SystemWorkspace.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakeUserDefaults.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

// For secret text the MIME data carries an extra format, x-kde-passwordManagerHint, beside the
// text itself. Clipboard managers that honour the hint keep such an entry out of their history.
TEST(SystemPortsTest, SecretsCarryTheClipboardManagersMark) {
  const auto secret = SystemClipboard::mimeData(QStringLiteral("abandon ability"), true);
  EXPECT_EQ(secret->text(), QStringLiteral("abandon ability"));
  EXPECT_EQ(secret->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));

  const auto plain = SystemClipboard::mimeData(QStringLiteral("+15551234567"), false);
  EXPECT_EQ(plain->text(), QStringLiteral("+15551234567"));
  // The format has to be absent for ordinary text, so hasFormat() is asked: data() returns an
  // empty array both for a missing format and for one with no content.
  EXPECT_FALSE(plain->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
}

TEST(SystemPortsTest, ClipboardRoundTrip) {
  SystemClipboard clipboard;
  clipboard.setText(QStringLiteral("chain head"), false);
  EXPECT_EQ(clipboard.text(), QStringLiteral("chain head"));
  clipboard.setText(QStringLiteral("phrase"), true);
  // Read from Qt's clipboard directly, because text() would not show the hint. The clipboard owns
  // the returned object, so it is used at once and not deleted.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
}

TEST(SystemPortsTest, DefaultsSurviveANewInstance) {
  tessaly::test::TempDir dir;
  const QString file = QString::fromStdString(dir.file("Penwold.conf"));
  {
    // The block destroys this instance before the next one opens the same file, so the values
    // checked afterwards have to come from disk and not from a live object.
    SettingsUserDefaults defaults(file);
    EXPECT_FALSE(defaults.value(QStringLiteral("archiveOwner")).isValid());
    defaults.setValue(QStringLiteral("archiveOwner"), QStringLiteral("alex"));
    defaults.setValue(QStringLiteral("onboardingSkipped"), true);
    // Set and removed within one instance: the removal must win in the file too, or the key would
    // come back on the next start.
    defaults.setValue(QStringLiteral("gone"), 1);
    defaults.remove(QStringLiteral("gone"));
  }
  SettingsUserDefaults reopened(file);
  EXPECT_EQ(reopened.value(QStringLiteral("archiveOwner")).toString(), QStringLiteral("alex"));
  // toBool() accepts both a stored bool and the string "true", so the check holds whichever form
  // the settings file gives back.
  EXPECT_TRUE(reopened.value(QStringLiteral("onboardingSkipped")).toBool());
  EXPECT_FALSE(reopened.value(QStringLiteral("gone")).isValid());
}

// Each value is compared with what the platform layer reports, not with a fixed string, so the
// test holds for whatever account runs it.
TEST(SystemPortsTest, UserIsThePlatformsUser) {
  SystemUserInfo user;
  EXPECT_EQ(user.homeFolder(), tessaly::PlatformPaths::homeFolder());
  EXPECT_EQ(user.loginName(), tessaly::UserAccount::loginName());
  EXPECT_EQ(user.fullName(), tessaly::UserAccount::fullName());
}

TEST(SystemPortsTest, PreferenceReaderReadsTheHomesPreferenceFile) {
  tessaly::test::TempDir home;
  // HOME points at the temporary folder, so the preference file looked up is the one this test
  // writes. Declared after home, it is destroyed before that folder is.
  tessaly::test::ScopedEnvironment env("HOME", home.path());
  // One reader is asked before and after the file appears, so its first answer must not be kept
  // for the second.
  SystemPreferenceReader reader;
  // No file: unknown, never forever.
  EXPECT_EQ(reader.messagesRetention().kind, tessaly::RetentionPolicy::Setting::Kind::unknown);
  tessaly::test::writeFile(home.file("Library/Preferences/com.apple.MobileSMS.plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>SSKeepMessages</key><integer>30</integer></dict></plist>\n");
  EXPECT_EQ(reader.messagesRetention(), tessaly::RetentionPolicy::Setting::keepDays(30));
}

TEST(SystemPortsTest, WorkspaceOpensNothingForALinkWithoutTarget) {
  SystemWorkspace workspace;
  // An empty URL or path must be answered with false, which tells the caller that nothing was
  // opened.
  EXPECT_FALSE(workspace.openUrl(QUrl()));
  EXPECT_FALSE(workspace.openFile(QString()));
  EXPECT_FALSE(workspace.showInFolder(QString()));
}

// The save dialog opens in the home folder (never the folder the app was
// started from) with its own title, and shows the note as its message.
TEST(SystemPortsTest, TheSaveDialogStartsAtHomeAndShowsItsNote) {
  SystemFileDialogs dialogs;
  const QString note = QStringLiteral("A seal file (.qxseal.json) is written beside the export.");
  const std::unique_ptr<QFileDialog> dialog =
      dialogs.saveDialog(nullptr, QString(), QStringLiteral("Book club.csv"), QStringLiteral("CSV (*.csv)"), note);
  EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir::home().absolutePath());
  // An assertion rather than an expectation, because constFirst() on an empty list is undefined.
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_EQ(dialog->selectedFiles().constFirst(), QDir::home().filePath(QStringLiteral("Book club.csv")));
  EXPECT_NE(dialog->windowTitle(), note);
  // The label is found by its object name, so renaming "saveMessage" in the dialog code breaks
  // this lookup.
  auto* shown = dialog->findChild<QLabel*>(QStringLiteral("saveMessage"));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), note);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);

  // Without a note there is no line for it, and a given title stays.
  const auto plain = dialogs.saveDialog(nullptr, QStringLiteral("Save key"), QStringLiteral("key.txt"), QString(),
                                        QString());
  EXPECT_EQ(plain->windowTitle(), QStringLiteral("Save key"));
  EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("saveMessage")), nullptr);
}

// The dialog's answer alone does not move where the next dialog starts: the
// output guard may still refuse it (a folder inside the archive). Only a
// file the app wrote does.
TEST(SystemPortsTest, TheNextSaveStartsWhereAFileWasWrittenNotWhereTheDialogPointed) {
  tessaly::test::TempDir dir;
  const QString refused = QString::fromStdString(dir.file("Archive/alice/export.pdf"));
  const QString written = QString::fromStdString(dir.file("Documents/export.pdf"));
  // The folders are created but the files are not, so the dialog can enter them and has no
  // existing file to ask about overwriting.
  QDir().mkpath(QFileInfo(refused).absolutePath());
  QDir().mkpath(QFileInfo(written).absolutePath());
  SystemFileDialogs dialogs;
  // The user points the dialog into the archive's folder and presses Save.
  bool answered = false;
  // saveFile() blocks in the dialog's own event loop, so the answer has to come from a timer that
  // fires inside that loop.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    // The dialog may not be up at the first tick. The callback then returns and the timer tries
    // again 10 ms later, until it finds the dialog and stops itself.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    answer.stop();
    dialog->selectFile(refused);
    // QFileDialog declares accept() as protected, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(dialog, "accept");  // Save
    answered = true;
  });
  answer.start(10);
  EXPECT_EQ(dialogs.saveFile(nullptr, QString(), QStringLiteral("export.pdf"), QString(), QString()), refused);
  ASSERT_TRUE(answered);
  // The dialog was just accepted inside Archive/alice, yet the next one still opens at home, since
  // savedTo() has not been called.
  EXPECT_EQ(QDir(dialogs.saveDialog(nullptr, QString(), QStringLiteral("next.pdf"), QString(), QString())->directory())
                .absolutePath(),
            QDir::home().absolutePath());

  // Reporting the written file moves the start: the next dialog opens in Documents, the folder of
  // that file.
  dialogs.savedTo(written);
  EXPECT_EQ(QDir(dialogs.saveDialog(nullptr, QString(), QStringLiteral("next.pdf"), QString(), QString())->directory())
                .absolutePath(),
            QFileInfo(written).absolutePath());
  // A path of its own still starts where it points.
  EXPECT_EQ(QDir(dialogs.saveDialog(nullptr, QString(), refused, QString(), QString())->directory()).absolutePath(),
            QFileInfo(refused).absolutePath());
}

TEST(SystemPortsTest, FakesRecordWhatTheAppAsked) {
  test::FakeClipboard clipboard;
  clipboard.setText(QStringLiteral("a"), false);
  clipboard.setText(QStringLiteral("b"), true);
  // Both copies are recorded in order, each with its secret flag. The size is asserted first
  // because the next line indexes the second entry.
  ASSERT_EQ(clipboard.copies.size(), 2u);
  EXPECT_TRUE(clipboard.copies[1].secret);
  EXPECT_EQ(clipboard.text(), QStringLiteral("b"));

  test::FakeFileDialogs dialogs;
  // One answer is queued for two requests: saveFile() takes it, and chooseFolder() then finds none
  // and returns nullopt, as if the user had cancelled.
  dialogs.answers.push_back(QStringLiteral("/tmp/x.sh"));
  EXPECT_EQ(dialogs.saveFile(nullptr, QStringLiteral("Save"), QStringLiteral("tessaly-dry-run.sh"), QString(),
                             QString()),
            QStringLiteral("/tmp/x.sh"));
  EXPECT_EQ(dialogs.chooseFolder(nullptr, QStringLiteral("Choose"), QStringLiteral("/")), std::nullopt);
  // The request that got no answer is recorded as well, so a test can check what was asked even
  // when the dialog gave nothing back.
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_EQ(dialogs.requests[0].path, QStringLiteral("tessaly-dry-run.sh"));

  // The fake keeps the rule the real defaults follow: a removed key reads as an invalid QVariant.
  test::FakeUserDefaults defaults;
  defaults.setValue(QStringLiteral("k"), 3);
  EXPECT_EQ(defaults.value(QStringLiteral("k")).toInt(), 3);
  defaults.remove(QStringLiteral("k"));
  EXPECT_FALSE(defaults.value(QStringLiteral("k")).isValid());
}

}  // namespace
}  // namespace penwold
