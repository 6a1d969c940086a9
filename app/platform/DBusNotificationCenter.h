#pragma once

#include <QDBusConnection>
#include <QString>

#include <map>
#include <mutex>

#include "app/ports/NotificationCenter.h"

namespace penwold {

// Desktop notifications through org.freedesktop.Notifications on a D-Bus
// connection (the session bus in the program). A notification shown again
// under the same identifier replaces the earlier one (the server's
// replaces_id); the server's ids are remembered for this process. No server
// on the bus means "unavailable". Safe to call from any thread.
class DBusNotificationCenter final : public NotificationCenter {
 public:
  DBusNotificationCenter();
  explicit DBusNotificationCenter(QDBusConnection connection);

  Authorization authorization() override;
  bool show(const QString& identifier, const QString& title, const QString& body) override;
  void withdraw(const QString& identifier) override;

  static constexpr const char* service = "org.freedesktop.Notifications";
  static constexpr const char* path = "/org/freedesktop/Notifications";
  static constexpr const char* interface = "org.freedesktop.Notifications";

 private:
  bool serverPresent();

  QDBusConnection connection_;
  std::mutex lock_;
  std::map<QString, uint> shown_;  // identifier -> the server's id
};

}  // namespace penwold
