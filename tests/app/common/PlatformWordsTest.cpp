/*
 * Checks how macOS wording and System Settings links are turned into their Linux counterparts. The
 * text tests pass whole strings through PlatformWords::text and compare the result exactly, both
 * for strings that must change and for strings that must not. The link test builds its own home
 * folder, then asks PlatformWords::link for the same addresses before and after the target folders
 * exist. The tests share no state, so they can run in any order.
 */
#include "app/common/PlatformWords.h"

#include <QDir>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace penwold {
namespace {

TEST(PlatformWordsTest, TextsThatNameMacPlacesGetTheirLinuxCounterpart) {
  struct Case {
    const char* mac;
    const char* here;
  };
  // Each expected text must match character for character, so a reworded sentence in the app needs
  // its row changed here too. Prefixes such as "launchctl exited " keep their trailing space.
  for (const Case& c : {
           Case{"Open System Settings", "Open Messages Folder"},
           Case{"Reveal in Finder", "Show in File Manager"},
           Case{"1. Click the button below to open System Settings.",
                "1. Click the button below to open the Messages folder."},
           Case{"Your message history lives in a protected folder that macOS hides from apps by default. "
                "Penwold needs Full Disk Access to read it.",
                "Your message history lives in ~/Library/Messages. Penwold can read it once your user account may "
                "read that folder and chat.db inside it."},
           Case{
               "Connected, but macOS is blocking access to your messages. Grant Full Disk Access, then press Scan All.",
               "Connected, but your user account cannot read your messages. Let it read ~/Library/Messages and "
               "chat.db inside it, then press Scan All."},
           Case{"Could not read the Keychain: ", "Could not read the keyring: "},
           Case{"launchctl exited ", "systemctl exited "},
           Case{"Finder hides the inside of an app bundle.", "The file manager hides the inside of an app bundle."},
           Case{"Back your iPhone up to this Mac in Finder first.",
                "Make one with idevicebackup2 backup --full \"$HOME/Library/Application Support/MobileSync/Backup\" "
                "first."},
           Case{"Your Macs", "Your computers"},
           Case{"Open Full Disk Access settings", "Open Backup Folder"},
       }) {
    EXPECT_EQ(PlatformWords::text(QString::fromUtf8(c.mac)).toStdString(), c.here) << c.mac;
  }
}

TEST(PlatformWordsTest, OtherTextsStayAsTheyAre) {
  for (const char* text : {"Check Again", "Continue without it",
                           "3. Come back here — this window closes automatically.", ""}) {
    // The round trip through UTF-8 matters for the long dash in one of the texts; std::string
    // against const char* compares contents, not pointers.
    EXPECT_EQ(PlatformWords::text(QString::fromUtf8(text)).toStdString(), text);
  }
}

TEST(PlatformWordsTest, SettingsLinksOpenTheFolderThatDecidesTheAccess) {
  tessaly::test::TempDir home;
  const std::string settings = home.file(".local/share/Tessaly");
  // This address and the contacts one differ only after the "?", yet must lead to different
  // folders.
  const QString fda = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
  const QString contacts = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Contacts");
  const QString notifications = QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications");

  // Folders that do not exist: nothing to open.
  EXPECT_TRUE(PlatformWords::link(fda, home.path(), settings).isEmpty());
  EXPECT_TRUE(PlatformWords::link(contacts, home.path(), settings).isEmpty());

  // Made only now, because the checks above need the folders absent. mkpath also creates the
  // missing parents.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("Library/Messages"))));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(settings + "/Contacts")));
  EXPECT_EQ(PlatformWords::link(fda, home.path(), settings),
            QUrl::fromLocalFile(QString::fromStdString(home.file("Library/Messages"))));
  // Contacts resolve below the settings folder, not directly below home:
  // <home>/.local/share/Tessaly/Contacts.
  EXPECT_EQ(PlatformWords::link(contacts, home.path(), settings),
            QUrl::fromLocalFile(QString::fromStdString(settings + "/Contacts")));
  // Both folders exist by now, so an empty result here means the link has no counterpart, not that
  // its folder is missing.
  EXPECT_TRUE(PlatformWords::link(notifications, home.path(), settings).isEmpty());
  EXPECT_TRUE(
      PlatformWords::link(QStringLiteral("/System/Applications/Messages.app"), home.path(), settings).isEmpty());
}

}  // namespace
}  // namespace penwold
