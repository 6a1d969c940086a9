/*
 * Turns macOS wording and settings links into what this platform can show, taking the words from
 * the shared table and checking folders on disk.
 */
#include "app/common/PlatformWords.h"

#include <QFileInfo>

#include "common/Path.h"
#include "common/PlatformWords.h"
#include "records/LiveMessages.h"

namespace penwold::PlatformWords {

QString text(const QString& macText) {
  return QString::fromStdString(tessaly::PlatformWords::text(macText.toStdString()));
}

QUrl folder(const std::string& path) {
  const QString shown = QString::fromStdString(path);
  // A plain file at the path gives an empty URL, just as a missing one does.
  return QFileInfo(shown).isDir() ? QUrl::fromLocalFile(shown) : QUrl();
}

QUrl link(const QString& macLink, const std::string& homeFolder, const std::string& settingsFolder) {
  // Only the end of the link is compared, so the part before the pane's name does not matter.
  if (macLink.endsWith(QLatin1String("Privacy_AllFiles")))
    return folder(tessaly::LiveMessages::folder(homeFolder));
  if (macLink.endsWith(QLatin1String("Privacy_Contacts"))) return folder(tessaly::Path::join(settingsFolder, "Contacts"));
  return {};
}

}  // namespace penwold::PlatformWords
