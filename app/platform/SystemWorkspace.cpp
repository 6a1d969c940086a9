/*
 * Opens links, files and folders on the user's desktop, reporting false for an empty argument.
 * Showing an item tries the file manager over D-Bus first and falls back to opening a folder.
 */
#include "app/platform/SystemWorkspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace penwold {

bool SystemWorkspace::openUrl(const QUrl& url) {
  // An empty URL is a link with no counterpart here: nothing to open.
  if (url.isEmpty() || !url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

bool SystemWorkspace::openFile(const QString& path) {
  if (path.isEmpty()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool SystemWorkspace::showInFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Counts a file manager only while it is running, not one D-Bus could start on demand.
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks for up to 5000 ms; an error reply or a timeout goes on to the fallback.
    if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return true;
  }
  const QFileInfo info(path);
  // For "/data/a.txt" this is "/data"; a directory is opened itself.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace penwold
