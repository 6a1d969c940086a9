#include "common/PlatformWords.h"

#include <cctype>

// Where idevicebackup2 must put a backup for the scanner to find it: in
// double quotes with $HOME, so that the shell expands the home folder and
// keeps the space of "Application Support" (a "~" inside quotes would stay
// a folder named "~").
#define TESSALY_BACKUP_FOLDER "\"$HOME/Library/Application Support/MobileSync/Backup\""

namespace tessaly::PlatformWords {

const Table& wholeTexts() {
  static const Table table{
      // The access steps: on Linux, access to the Messages folder is whether
      // this user may read it; the app and the nightly job both run as the
      // user, so there is no second program to add anywhere.
      {"1. Click the button below to open System Settings.",
       "1. Click the button below to open the Messages folder."},
      {"2. Turn on the switch next to Penwold.",
       "2. Let your user read chat.db and the folder that holds it (Properties \u203a Permissions)."},
      {"Open System Settings", "Open Messages Folder"},
      {"Open Full Disk Access", "Open Messages Folder"},
      {"Open System Settings, Privacy and Security, Full Disk Access, and add BOTH of these. Full Disk Access is "
       "granted per program, so adding only the app leaves the nightly job unable to read anything:\n\n"
       "  /Applications/Penwold.app\n"
       "  /Applications/Penwold.app/Contents/Frameworks/qxctl\n\n"
       "Use Shift-Command-G in the file picker to type the second path, since Finder hides the inside of an app "
       "bundle.",
       "Let your user account read the Messages folder and chat.db inside it (Properties \u203a Permissions in the "
       "file manager, or chmod u+rx on the folder and u+r on the file). The app and the nightly job both run as "
       "you, so once your account can read these, both can:\n\n"
       "  ~/Library/Messages\n"
       "  ~/Library/Messages/chat.db"},
      {"Your messages live in a folder macOS hides from apps. Penwold can do nothing at all until you allow it, and "
       "the permission is granted per program rather than per app, so BOTH of these have to be added. Adding only "
       "the first leaves the nightly archive unable to read anything, while everything you do by hand still "
       "appears to work.",
       "Your messages live in ~/Library/Messages. Penwold can do nothing at all until your user account may read "
       "that folder and chat.db inside it. The two programs below, the app and the engine its nightly job runs, "
       "both run as you: nothing has to be added for either of them, and once your account can read the folder, "
       "both can."},
      {"In the file picker, press Shift-Command-G and paste the second path. Finder hides the inside of an app "
       "bundle, so it cannot be reached by clicking.",
       "To let your account read it, open the Messages folder's Properties \u203a Permissions in the file manager, "
       "or run chmod u+rx ~/Library/Messages and chmod u+r ~/Library/Messages/chat.db."},
      {"Connected, but macOS is blocking access to your messages. Grant Full Disk Access, then press Scan All.",
       "Connected, but your user account cannot read your messages. Let it read ~/Library/Messages and chat.db "
       "inside it, then press Scan All."},
      {"Your message history lives in a protected folder that macOS hides from apps by default. Penwold needs Full "
       "Disk Access to read it.",
       "Your message history lives in ~/Library/Messages. Penwold can read it once your user account may read that "
       "folder and chat.db inside it."},
      {"Full Disk Access is required", "Access to your messages is required"},
      {"Reveal in Finder", "Show in File Manager"},
      {"Open Finder", "Open File Manager"},
      {"Open Full Disk Access settings", "Open Backup Folder"},
      {"Your keys are stored in the macOS Keychain on this Mac only.",
       "Your keys are stored in the desktop keyring on this computer only."},
      // The phone-import guide: a backup is made with idevicebackup2 into the
      // folder the scanner reads.
      {"Open Finder. Your iPhone appears in the sidebar under Locations.",
       "Unlock the iPhone and tap Trust when it asks whether to trust this computer."},
      {"Click the iPhone, then open the General tab.",
       "Make the backup folder: mkdir -p " TESSALY_BACKUP_FOLDER},
      {"Choose \"Back up all of the data on your iPhone to this Mac\".",
       "Run: idevicebackup2 backup --full " TESSALY_BACKUP_FOLDER
       " (Debian package libimobiledevice-utils)."},
      {"Leave \"Encrypt local backup\" UNCHECKED.", "Make sure the backup is NOT encrypted."},
      {"Penwold cannot read an encrypted backup \u2014 there is no decryption path in this app. An encrypted backup "
       "imports nothing.",
       "Penwold cannot read an encrypted backup \u2014 there is no decryption path in this app. If the phone "
       "encrypts its backups, turn that off with idevicebackup2 encryption off <password>, then back up again."},
      {"Click Back Up Now and wait for it to finish.", "Wait for it to finish."},
      // The keys report's column stays aligned.
      {"    key on this Mac:      ", "    key on this computer: "},
  };
  return table;
}

const Table& phrases() {
  static const Table table{
      // qxctl's help, passage by passage where the Linux story differs.
      {"phone. What this reads is a backup that the Mac itself already made.",
       "phone. What this reads is a backup already made on this computer:\n"
       "      idevicebackup2 backup --full " TESSALY_BACKUP_FOLDER "\n"
       "      (Debian package libimobiledevice-utils) makes one."},
      {"To fix it, back up again\n      with the Finder option \"Encrypt local backup\" unchecked.",
       "To fix it, turn encryption\n      off with idevicebackup2 encryption off <password>, then back up again."},
      {"Needs Full Disk Access, and says so: a blocked read exits 2 with the\n"
       "      reason instead of printing an empty list. Being unable to see the\n"
       "      backups and having none are different statements, and only one of\n"
       "      them is safe to act on.",
       "Needs read access to that folder, and says so: a blocked read exits\n"
       "      2 with the reason instead of printing an empty list. Being unable\n"
       "      to see the backups and having none are different statements, and\n"
       "      only one of them is safe to act on."},
      {"database. Exists because Full Disk Access is granted per EXECUTABLE:\n"
       "      the app has its own grant and this tool needs its own, so the app can\n"
       "      read everything while the scheduled job reads nothing. Measured once:\n"
       "      68,736 messages in the app, 0 in the scheduled job, and the scheduled\n"
       "      run still exited 0.",
       "database. The app and the nightly job both run as you, so both read\n"
       "      exactly what your user account may read: a count of 0 while\n"
       "      messages exist means the permissions of ~/Library/Messages and\n"
       "      its chat.db need fixing, not a grant per program. A nightly run\n"
       "      that reads nothing still exits 0."},
      {"Builds the one pasteable code a SECOND Mac uses to join this archive.",
       "Builds the one pasteable code a SECOND computer uses to join this\n      archive."},
      {"Which archives this Mac holds an encryption key for, and whether the\n"
       "      recovery key of each has been confirmed as saved.",
       "Which archives this computer holds an encryption key for, and whether\n"
       "      the recovery key of each has been confirmed as saved."},
      {"the macOS \"Keep messages\" setting", "the Messages \"Keep messages\" setting"},
      {"macOS only offers", "Messages only offers"},
      {"macOS offers no other values", "Messages offers no other values"},
      // qxctl backups with nothing found.
      {"\n  To make one: connect the iPhone by cable, open Finder, select it in"
       "\n  the sidebar, then General \u203a \"Back up all of the data on your iPhone"
       "\n  to this Mac\". Leave \"Encrypt local backup\" UNCHECKED \u2014 Penwold"
       "\n  cannot read an encrypted backup.",
       "\n  To make one: connect the iPhone by cable, then run"
       "\n    idevicebackup2 backup --full " TESSALY_BACKUP_FOLDER
       "\n  (Debian package libimobiledevice-utils). Keep the backup unencrypted"
       "\n  (idevicebackup2 encryption off <password>) \u2014 Penwold cannot read an"
       "\n  encrypted backup."},
      // The backup scanner's reasons.
      {"macOS is blocking access to ", "your user account cannot read "},
      {". Grant Penwold Full Disk Access in System Settings \u203a Privacy & Security \u203a Full Disk Access, then "
       "try again. Without it",
       ". Let your account read that folder (Properties \u203a Permissions in the file manager, or chmod u+rx on "
       "it), then try again. Without that"},
      {"Back your iPhone up to this Mac in Finder first.",
       "Make one with idevicebackup2 backup --full " TESSALY_BACKUP_FOLDER " first."},
      {"In Finder, select your iPhone, untick \"Encrypt local backup\", and back up again.",
       "Turn encryption off with idevicebackup2 encryption off <password>, then back up again."},
      // Nothing is added per program here: both read as the user.
      {"Add the qxctl path above and check again.",
       "Let your user account read the Messages folder and chat.db, then check again."},
      // Access here is granted by the folder's permissions, not in a
      // settings pane.
      {"WARNING: Full Disk Access is not granted.", "WARNING: your user account cannot read the Messages folder."},
      {"WARNING: Full Disk Access was never confirmed for the scheduled job.",
       "WARNING: the nightly job was never confirmed to read the Messages folder."},
      {"a missing Full Disk Access grant looks like", "a Messages folder your account cannot read looks like"},
      {"Full Disk Access is granted", "your user account can read the Messages folder"},
      // The permissions rows name what decides the access here.
      {"Full Disk Access, this app", "Messages folder access, this app"},
      {"Full Disk Access, scheduled archiver", "Messages folder access, scheduled archiver"},
      // The engine is installed beside the app, not inside a bundle.
      {"The qxctl engine is not inside the app bundle",
       "The qxctl engine is not installed beside Penwold, in its bin folder or in its libexec/tessaly folder"},
      {"System Settings \u203a Privacy & Security \u203a Full Disk Access", "the permissions of the Messages folder"},
      {"Library/Logs/Tessaly", ".local/state/Tessaly"},
      {"Library/LaunchAgents", ".config/systemd/user"},
      {"Library/Application Support/Tessaly", ".local/share/Tessaly"},
      {"Keychain Access", "Passwords and Keys"},
      {"macOS Keychain", "desktop keyring"},
      {"the Keychain", "the keyring"},
      {"Keychain", "keyring"},
      {"launchctl", "systemctl"},
      {"System Settings", "your desktop's settings"},
      {"in Finder", "in the file manager"},
      {"Finder", "the file manager"},
      // The "Keep messages" setting is the Mac's: this computer has no
      // Messages app and no setting of its own, only what was copied from
      // that Mac. The retention texts say so instead of naming a preference
      // domain this computer failed to open.
      {"Your Messages retention setting could not be read (",
       "How long your Mac keeps messages is not known on this computer ("},
      {"Could not read your Messages retention setting (",
       "How long your Mac keeps messages is not known on this computer ("},
      {"Could not read this setting (", "Your Mac's Keep messages setting is not known on this computer ("},
      {"could not open com.apple.MobileSMS preferences", "its Messages settings were not copied here"},
      {"SSKeepMessages was not a number", "the Keep messages value copied from it is not a number"},
      {"Check Messages, Settings, General, Keep messages.",
       "On your Mac, look at Messages, Settings, General, Keep messages."},
      {" in Messages on this Mac right now", " in the Messages folder on this computer right now"},
      // A Messages folder copied from a Mac keeps its Mac.
      {"macOS Messages folder", "Messages folder copied from a Mac"},
      {"macOS", "the system"},
      // The Messages app's "Keep messages" setting is the Mac's the folder
      // came from: "Mac" stays there.
      {"This Mac deletes messages", "Your Mac deletes messages"},
      {"This Mac keeps messages", "Your Mac keeps messages"},
      {"This Mac's retention setting", "Your Mac's retention setting"},
      {"whether this Mac is deleting", "whether your Mac is deleting"},
      {"removed from this Mac on a rolling basis", "removed from your Mac on a rolling basis"},
      // "Mac" for the computer this program runs on, and the household's
      // other computers.
      {"THIS MAC", "THIS COMPUTER"},
      {"This Mac", "This computer"},
      {"this Mac", "this computer"},
      {"Your Macs", "Your computers"},
      {"your Mac has already made", "this computer has already made"},
      {"SECOND Mac", "SECOND computer"},
      {"second Mac", "second computer"},
      {"other Mac", "other computer"},
      {"own Mac", "own computer"},
      {"their Mac", "their computer"},
      {"everyone's Mac", "everyone's computer"},
      {"someone else's Mac", "someone else's computer"},
      {"the Mac that already has", "the computer that already has"},
      {"the Mac is lost", "the computer is lost"},
      {"a Mac completes", "a computer completes"},
      {"A Mac that is configured", "A computer that is configured"},
      {"A Mac's name", "A computer's name"},
      // The computer that holds an owner's key, in the key texts.
      {"'s Mac can read what it seals", "'s computer can read what it seals"},
      {"No Macs", "No computers"},
      {"No Mac ", "No computer "},
  };
  return table;
}

std::string text(std::string_view macText) {
  for (const auto& [mac, here] : wholeTexts())
    if (macText == mac) return here;
  std::string out(macText);
  for (const auto& [mac, here] : phrases()) {
    for (size_t at = out.find(mac); at != std::string::npos; at = out.find(mac, at + here.size()))
      out.replace(at, mac.size(), here);
  }
  // A sentence that began with a capital, or with "macOS", begins with one
  // after its first words were replaced.
  const bool opensSentence = !macText.empty() && (std::isupper(static_cast<unsigned char>(macText.front())) ||
                                                  macText.substr(0, 5) == "macOS");
  if (opensSentence && out != macText && std::islower(static_cast<unsigned char>(out.front())))
    out.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(out.front())));
  return out;
}

}  // namespace tessaly::PlatformWords
