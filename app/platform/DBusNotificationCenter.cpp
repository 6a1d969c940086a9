#include "app/platform/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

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

DBusNotificationCenter::DBusNotificationCenter() : connection_(QDBusConnection::sessionBus()) {}

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection) : connection_(std::move(connection)) {}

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
  }
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
  call << id;
  connection_.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace penwold
