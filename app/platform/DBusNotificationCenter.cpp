#include "app/platform/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QVariantMap>

#include <limits>

#include "platform/PlatformPaths.h"
#include "common/Path.h"

namespace penwold {
namespace {

// A notification stays until the user dismisses it or a newer one of its
// kind replaces it (-1 would let the server decide, 0 means never expire).
constexpr int kNeverExpire = 0;
constexpr int kCallTimeoutMs = 5000;

QString appName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Penwold") : name;
}

}  // namespace

DBusNotificationCenter::DBusNotificationCenter()
    : DBusNotificationCenter(QDBusConnection::sessionBus(),
                             tessaly::Path::join(tessaly::PlatformPaths::logsFolder(), "notification-ids.json")) {}

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection, std::string idsFile)
    : connection_(std::move(connection)), idsFile_(std::move(idsFile)) {
  std::lock_guard guard(lock_);
  loadIds();
}

void DBusNotificationCenter::loadIds() {
  if (idsFile_.empty()) return;
  QFile file(QString::fromStdString(idsFile_));
  // Missing or damaged: nothing to replace, the next postings start afresh.
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonObject ids = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    const qint64 id = it.value().toInteger(0);
    if (id > 0 && id <= std::numeric_limits<uint>::max()) shown_[it.key()] = static_cast<uint>(id);
  }
}

void DBusNotificationCenter::saveIds() const {
  if (idsFile_.empty()) return;
  QJsonObject ids;
  for (const auto& [identifier, id] : shown_) ids.insert(identifier, static_cast<qint64>(id));
  QDir().mkpath(QFileInfo(QString::fromStdString(idsFile_)).absolutePath());
  // Best effort: without the file, notifications are still replaced within
  // this run.
  QSaveFile file(QString::fromStdString(idsFile_));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QJsonDocument(ids).toJson(QJsonDocument::Compact));
  file.commit();
}

bool DBusNotificationCenter::serverPresent() {
  if (!connection_.isConnected() || !connection_.interface()) return false;
  const QDBusReply<bool> registered = connection_.interface()->isServiceRegistered(service);
  if (registered.isValid() && registered.value()) return true;
  // A server that D-Bus starts on demand counts too.
  const QDBusReply<QStringList> activatable = connection_.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(service);
}

NotificationCenter::Authorization DBusNotificationCenter::authorization() {
  // The desktop asks no permission of its own: a server on the bus takes
  // notifications, and without one nothing can be shown.
  return serverPresent() ? Authorization::authorized : Authorization::unavailable;
}

bool DBusNotificationCenter::show(const QString& identifier, const QString& title, const QString& body) {
  if (!connection_.isConnected()) return false;
  uint replaces = 0;
  {
    std::lock_guard guard(lock_);
    const auto it = shown_.find(identifier);
    if (it != shown_.end()) replaces = it->second;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
  QVariantMap hints;
  call << appName() << replaces << QString() << title << body << QStringList() << hints << kNeverExpire;
  const QDBusReply<uint> reply = connection_.call(call, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) return false;
  std::lock_guard guard(lock_);
  shown_[identifier] = reply.value();
  saveIds();
  return true;
}

void DBusNotificationCenter::withdraw(const QString& identifier) {
  uint id = 0;
  {
    std::lock_guard guard(lock_);
    const auto it = shown_.find(identifier);
    if (it == shown_.end()) return;
    id = it->second;
    shown_.erase(it);
    saveIds();
  }
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
  call << id;
  connection_.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace penwold
