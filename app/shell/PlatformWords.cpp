/*
 * Turns texts and links written for macOS into their Linux counterparts through two fixed tables.
 * text() looks for an exact whole-text entry first and falls back to replacing phrases one after
 * another in table order. link() goes by the ending of a settings link and yields a local folder,
 * but only one that exists.
 */
#include "app/shell/PlatformWords.h"

#include <QDir>
#include <QFileInfo>

#include "analysis/FullDiskAccessProbe.h"
#include "common/Path.h"

namespace penwold::PlatformWords {

// Built on first use and then shared. Keys must equal the screen's text to the letter: a reworded
// screen text misses its entry and gets only the phrase replacements. The access instructions
// avoid this by using the probe's own constant as key.
const std::vector<std::pair<QString, QString>>& wholeTexts() {
  // Full Disk Access on Linux is whether this user can read chat.db: the
  // steps send the user to the folder's permissions instead of a switch.
  static const std::vector<std::pair<QString, QString>> table{
      {QStringLiteral("1. Click the button below to open System Settings."),
       QStringLiteral("1. Click the button below to open the Messages folder.")},
      {QStringLiteral("2. Turn on the switch next to Penwold."),
       QStringLiteral("2. Let your user read chat.db and the folder that holds it (Properties › Permissions).")},
      {QStringLiteral("Open System Settings"), QStringLiteral("Open Messages Folder")},
      {QStringLiteral("Open Full Disk Access"), QStringLiteral("Open Messages Folder")},
      {QString::fromUtf8(tessaly::FullDiskAccessProbe::grantInstructions),
       QStringLiteral("Let your user account read the Messages folder and chat.db inside it (Properties \u203a "
                      "Permissions in the file manager, or chmod u+rx on the folder and u+r on the file). The app "
                      "and the nightly job both run as you, so once your account can read these, both can:\n\n"
                      "  ~/Library/Messages\n"
                      "  ~/Library/Messages/chat.db")},
      {QStringLiteral("Reveal in Finder"), QStringLiteral("Show in File Manager")},
      {QStringLiteral("Open Finder"), QStringLiteral("Open File Manager")},
      {QStringLiteral("Your keys are stored in the macOS Keychain on this Mac only."),
       QStringLiteral("Your keys are stored in the desktop keyring on this Mac only.")},
  };
  return table;
}

// Each replacement works on the result of those before it, so an entry must precede any shorter
// one it contains. Were "Keychain" first, "Keychain Access" would turn into "keyring Access" and
// its own entry would no longer match. Matching is case-sensitive.
const std::vector<std::pair<QString, QString>>& phrases() {
  static const std::vector<std::pair<QString, QString>> table{
      {QStringLiteral("System Settings › Privacy & Security › Full Disk Access"),
       QStringLiteral("the permissions of the Messages folder")},
      {QStringLiteral("Library/Logs/Tessaly"), QStringLiteral(".local/state/Tessaly")},
      {QStringLiteral("Library/LaunchAgents"), QStringLiteral(".config/systemd/user")},
      {QStringLiteral("Library/Application Support/Tessaly"), QStringLiteral(".local/share/Tessaly")},
      {QStringLiteral("Keychain Access"), QStringLiteral("Passwords and Keys")},
      {QStringLiteral("macOS Keychain"), QStringLiteral("desktop keyring")},
      {QStringLiteral("the Keychain"), QStringLiteral("the keyring")},
      {QStringLiteral("Keychain"), QStringLiteral("keyring")},
      {QStringLiteral("launchctl"), QStringLiteral("systemctl")},
      {QStringLiteral("System Settings"), QStringLiteral("your desktop's settings")},
      {QStringLiteral("in Finder"), QStringLiteral("in the file manager")},
      {QStringLiteral("Finder"), QStringLiteral("the file manager")},
      {QStringLiteral("macOS"), QStringLiteral("the system")},
  };
  return table;
}

// A whole-text match returns at once, without phrase replacement: "Open Finder" gives "Open File
// Manager", where the phrases would have made "Open the file manager".
QString text(const QString& macText) {
  for (const auto& [mac, here] : wholeTexts())
    if (macText == mac) return here;
  QString out = macText;
  // "Finder shows it" becomes "the file manager shows it" here, and the step below makes that "The
  // file manager shows it".
  for (const auto& [mac, here] : phrases()) out.replace(mac, here);
  // A sentence that began with a replaced noun keeps its capital.
  if (!out.isEmpty() && out != macText && macText.at(0).isUpper() && out.at(0).isLower()) out[0] = out.at(0).toUpper();
  return out;
}

QUrl link(const QString& macLink, const std::string& homeFolder, const std::string& settingsFolder) {
  // A path that is missing or is not a folder gives an empty URL, the same answer as a link
  // without a counterpart.
  auto folderUrl = [](const std::string& path) {
    const QString folder = QString::fromStdString(path);
    return QFileInfo(folder).isDir() ? QUrl::fromLocalFile(folder) : QUrl();
  };
  if (macLink.endsWith(QLatin1String("Privacy_AllFiles")))
    return folderUrl(tessaly::Path::join(homeFolder, "Library/Messages"));
  if (macLink.endsWith(QLatin1String("Privacy_Contacts")))
    return folderUrl(tessaly::Path::join(settingsFolder, "Contacts"));
  return {};
}

}  // namespace penwold::PlatformWords
