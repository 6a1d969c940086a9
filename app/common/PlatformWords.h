#pragma once

#include <QString>
#include <QUrl>

#include <string>
#include <utility>
#include <vector>

namespace penwold {

// The app's side of the one table of words for places only macOS has
// (common/PlatformWords.h, which qxctl uses too). The screens' texts are used
// as they stand, except where they send the user somewhere that does not
// exist on Linux or call this computer a Mac: there the screen shows the
// Linux words from the table. Every screen passes such a text through text()
// rather than keeping replacements of its own.
namespace PlatformWords {

// The text for this platform (tessaly::PlatformWords::text). Texts that name
// no macOS place come back unchanged.
QString text(const QString& macText);

// The target of a settings link ("x-apple.systempreferences:..."), or of
// the Messages app's location, on this platform: the Full Disk Access pane
// becomes the Messages folder (whose permissions decide the access), the
// Contacts pane the Contacts folder inside the settings folder; a link with
// no counterpart gives an empty URL, which the caller leaves unopened.
QUrl link(const QString& macLink, const std::string& homeFolder, const std::string& settingsFolder);

// A folder to show in the file manager, or an empty URL when there is no
// folder at the path (a button that would open it has nothing to do).
QUrl folder(const std::string& path);

}  // namespace PlatformWords
}  // namespace penwold
