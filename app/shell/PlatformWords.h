#pragma once

#include <QString>
#include <QUrl>

#include <string>
#include <utility>
#include <vector>

namespace penwold {

// The one table of words for places only macOS has. The screens' texts are
// used as they stand, except where they send the user somewhere that does
// not exist on Linux (System Settings panes, Finder, the Keychain,
// launchctl, the Library folders that moved to the XDG folders): there the
// screen shows the Linux counterpart from here. Every screen passes such a
// text through text() rather than keeping replacements of its own.
namespace PlatformWords {

// Whole texts that need more than a change of words: the text as the screens
// know it, and what this platform shows instead.
const std::vector<std::pair<QString, QString>>& wholeTexts();

// Words inside longer texts, applied in this order (longer phrases first).
const std::vector<std::pair<QString, QString>>& phrases();

// The text for this platform: the whole-text entry when there is one, else
// the text with every phrase replaced. Texts that name no macOS place come
// back unchanged.
QString text(const QString& macText);

// The target of a settings link ("x-apple.systempreferences:..."), or of
// the Messages app's location, on this platform: the Full Disk Access pane
// becomes the Messages folder (whose permissions decide the access), the
// Contacts pane the Contacts folder inside the settings folder; a link with
// no counterpart gives an empty URL, which the caller leaves unopened.
QUrl link(const QString& macLink, const std::string& homeFolder, const std::string& settingsFolder);

}  // namespace PlatformWords
}  // namespace penwold
