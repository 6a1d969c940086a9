// The one table of Linux words: texts that name a macOS place, or call the
// computer this program runs on a Mac, come out in Linux words; the Mac a
// copied folder came from keeps its name; and no text that has passed the
// table still holds a left-hand phrase.
#include "common/PlatformWords.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Runs whole screen and command-line texts through the table and compares the complete result.
// Many rows hold several phrases at once, so they also check that one replacement does not spoil
// the words another one needs. When a Mac text changes in the program, its row here and its table
// entry have to change with it.
TEST(PlatformWordsTest, MacTextsGetTheirLinuxWords) {
  struct Case {
    // The text as the program words it for a Mac. It is given with its exact spaces and
    // punctuation, since fragments such as ": backed up from their own Mac" and "launchctl exited
    // " are joined to other text later.
    const char* mac;
    // The complete expected text, including the parts that must come through untouched, such as
    // the path in the backup rows.
    const char* here;
  };
  // Similar wording does not mean the same replacement. "Full Disk Access is required" becomes
  // "Access to your messages is required", while "Full Disk Access is not granted" turns into a
  // statement about the user account, so one general rule for "Full Disk Access" could not satisfy
  // these rows. The same holds for an owner's Mac: "alice's Mac can read it" stays, but "alice's
  // Mac can read what it seals" changes. A new phrase should be long enough to hit only the
  // sentences it is meant for.
  for (const Case& c : {
           // Padding is part of some texts. In the row for "key on this Mac:", the label and its
           // six spaces take ten characters from "Mac" onwards; "computer:" with one space also
           // takes ten, so the value printed after it stays in the same column.
           Case{"Open System Settings", "Open Messages Folder"},
           Case{"Reveal in Finder", "Show in File Manager"},
           Case{"Your Macs", "Your computers"},
           Case{"Link another Mac", "Link another computer"},
           Case{"Which archive does this Mac belong to?", "Which archive does this computer belong to?"},
           Case{"This Mac", "This computer"},
           Case{"A Mac that is configured but cannot read reports success",
                "A computer that is configured but cannot read reports success"},
           // An owner's Mac in a longer sentence keeps its Mac; their own one does not.
           Case{"Only alice's Mac can read it. Back up from bob's own Mac.",
                "Only alice's Mac can read it. Back up from bob's own computer."},
           Case{"Only alice's Mac can read what it seals from now on.",
                "Only alice's computer can read what it seals from now on."},
           Case{"ENCRYPTION KEYS on this Mac", "ENCRYPTION KEYS on this computer"},
           Case{"    key on this Mac:      ", "    key on this computer: "},
           Case{"Could not read the Keychain: ", "Could not read the keyring: "},
           Case{"launchctl exited ", "systemctl exited "},
           Case{"Connected, but macOS is blocking access to your messages. Grant Full Disk Access, then press Scan All.",
                "Connected, but your user account cannot read your messages. Let it read ~/Library/Messages and "
                "chat.db inside it, then press Scan All."},
           Case{"The qxctl engine is not inside the app bundle, so a scheduled run would have nothing to execute.",
                "The qxctl engine is not installed beside Penwold, in its bin folder or in its libexec/tessaly "
                "folder, so a scheduled run would have nothing to execute."},
           Case{"macOS is blocking access to /home/a/Library/Application Support/MobileSync/Backup. Grant Penwold "
                "Full Disk Access in System Settings \u203a Privacy & Security \u203a Full Disk Access, then try "
                "again. Without it your backups are invisible to this app \u2014 they are not missing.",
                "Your user account cannot read /home/a/Library/Application Support/MobileSync/Backup. Let your "
                "account read that folder (Properties \u203a Permissions in the file manager, or chmod u+rx on it), "
                "then try again. Without that your backups are invisible to this app \u2014 they are not missing."},
           Case{"No device backups exist on this Mac yet (/h/B is not present). Back your iPhone up to this Mac in "
                "Finder first.",
                "No device backups exist on this computer yet (/h/B is not present). Make one with idevicebackup2 "
                "backup --full \"$HOME/Library/Application Support/MobileSync/Backup\" first."},
           Case{"This backup is encrypted, and Penwold cannot read an encrypted backup. In Finder, select your "
                "iPhone, untick \"Encrypt local backup\", and back up again.",
                "This backup is encrypted, and Penwold cannot read an encrypted backup. Turn encryption off with "
                "idevicebackup2 encryption off <password>, then back up again."},
           Case{"This app can read your messages and the nightly job cannot, so it will run every night, report "
                "success, and save nothing. Add the qxctl path above and check again.",
                "This app can read your messages and the nightly job cannot, so it will run every night, report "
                "success, and save nothing. Let your user account read the Messages folder and chat.db, then check "
                "again."},
           // Access is the folder's permissions: nothing to grant in a pane.
           Case{"You can carry on, but nothing on this Mac will be archived until Full Disk Access is granted.",
                "You can carry on, but nothing on this computer will be archived until your user account can read "
                "the Messages folder."},
           Case{"Full Disk Access is required", "Access to your messages is required"},
           Case{"Full Disk Access, scheduled archiver", "Messages folder access, scheduled archiver"},
           Case{"WARNING: Full Disk Access is not granted. Nothing can be archived.",
                "WARNING: your user account cannot read the Messages folder. Nothing can be archived."},
           Case{"The scan finished and archived NOTHING. That is what a missing Full Disk Access grant looks like: "
                "the run completes.",
                "The scan finished and archived NOTHING. That is what a Messages folder your account cannot read "
                "looks like: the run completes."},
           // The retention setting is the Mac's, copied or not: this
           // computer opens no preference domain and has no Messages app.
           Case{"Your Messages retention setting could not be read (could not open com.apple.MobileSMS "
                "preferences), so whether this Mac is deleting old messages is genuinely unknown. Check Messages, "
                "Settings, General, Keep messages. Penwold archives your history either way.",
                "How long your Mac keeps messages is not known on this computer (its Messages settings were not "
                "copied here), so whether your Mac is deleting old messages is genuinely unknown. On your Mac, look "
                "at Messages, Settings, General, Keep messages. Penwold archives your history either way."},
           Case{"Could not read your Messages retention setting (SSKeepMessages was not a number), so whether your "
                "Mac is deleting old messages is UNKNOWN. Check Messages, Settings, General, Keep messages.",
                "How long your Mac keeps messages is not known on this computer (the Keep messages value copied "
                "from it is not a number), so whether your Mac is deleting old messages is UNKNOWN. On your Mac, "
                "look at Messages, Settings, General, Keep messages."},
           Case{"Could not read this setting (could not open com.apple.MobileSMS preferences), so whether your Mac "
                "is deleting old messages is UNKNOWN.",
                "Your Mac's Keep messages setting is not known on this computer (its Messages settings were not "
                "copied here), so whether your Mac is deleting old messages is UNKNOWN."},
           Case{"2 messages in Messages on this Mac right now", "2 messages in the Messages folder on this computer right now"},
           // Core texts that reach qxctl and every screen.
           Case{"Stored on or attached to this Mac. Lost if the Mac is lost, stolen or fails.",
                "Stored on or attached to this computer. Lost if the computer is lost, stolen or fails."},
           Case{": backed up from their own Mac, with their own key",
                ": backed up from their own computer, with their own key"},
           Case{" (this Mac's clock, not a trusted timestamp)", " (this computer's clock, not a trusted timestamp)"},
           Case{"Choose \"Back up all of the data on your iPhone to this Mac\".",
                "Run: idevicebackup2 backup --full \"$HOME/Library/Application Support/MobileSync/Backup\" (Debian "
                "package libimobiledevice-utils)."},
       }) {
    // A failed expectation does not end the loop, so one run reports every row that differs, each
    // labelled with its Mac text.
    EXPECT_EQ(PlatformWords::text(c.mac), c.here) << c.mac;
  }
}

// Guards against phrases that match too much. The first part lists texts that must come back
// unchanged, the end two that must keep speaking of the source Mac although they contain words
// replaced elsewhere.
TEST(PlatformWordsTest, OtherTextsAndTheMacAFolderCameFromStayAsTheyAre) {
  // These rows limit how short a phrase may be. "Your Mac is set to keep messages forever." stays
  // although "Your Macs" becomes "Your computers", so "Your Mac" alone cannot be a phrase. Letter
  // case matters too: "macosMessagesFolder" is an identifier and must not be caught by a rule
  // written for "macOS". The empty string has to come back empty.
  for (const char* text : {"Check Again", "Continue without it",
                           "3. Come back here \u2014 this window closes automatically.", "",
                           // The "Keep messages" setting belongs to the Mac
                           // the Messages folder was copied from.
                           "Your Mac is set to keep messages forever.", "What your Mac keeps, and what it does not.",
                           // Formats and identifiers.
                           "macosMessagesFolder", "iosBackupNoMessages"}) {
    EXPECT_EQ(PlatformWords::text(text), text);
  }
  // "This Mac" on its own becomes "This computer", but here it must become "Your Mac", because the
  // deletion period is a setting of the Mac the messages came from. The longer sentence therefore
  // has to win over the general phrase.
  EXPECT_EQ(PlatformWords::text("This Mac deletes messages older than 30 days."),
            "Your Mac deletes messages older than 30 days.");
  // The result still says "a Mac" on purpose: it names where the folder came from, not the
  // computer the program runs on.
  EXPECT_EQ(PlatformWords::text("macOS Messages folder"), "Messages folder copied from a Mac");
}

// Every right-hand side is a finished Linux text: passing it through the
// table again changes nothing, so no shown text can still hold a left-hand
// phrase that a later entry would have replaced.
TEST(PlatformWordsTest, TheLinuxSideHoldsNoMacWords) {
  // Taking the addresses works only while both functions return references, and the braced list
  // only while both tables have the same type.
  for (const auto* table : {&PlatformWords::wholeTexts(), &PlatformWords::phrases()}) {
    for (const auto& [mac, here] : *table) {
      // Checks that a second pass is harmless, so a text that goes through the table twice on its
      // way to the screen reads the same as after one pass.
      EXPECT_EQ(PlatformWords::text(here), here) << mac;
      // The equality above would not notice a phrase that is replaced by itself; this search does.
      // Each right-hand side, from either table, is checked against every phrase, not just its
      // own. A new phrase can therefore fail here because of an older entry whose Linux text
      // happens to contain it. An empty phrase would fail as well, since it is found at position 0
      // of any string.
      for (const auto& [phrase, unused] : PlatformWords::phrases())
        EXPECT_EQ(here.find(phrase), std::string::npos) << here << " holds " << phrase;
    }
  }
}

}  // namespace
}  // namespace tessaly
