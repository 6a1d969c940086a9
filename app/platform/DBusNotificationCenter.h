#pragma once

#include <QDBusConnection>
#include <QString>

#include <map>
#include <mutex>
#include <string>

#include "app/ports/NotificationCenter.h"

namespace penwold {

// Desktop notifications through org.freedesktop.Notifications on a D-Bus
// connection (the session bus in the program). A notification shown again
// under the same identifier replaces the earlier one (the server's
// replaces_id). The server's ids are kept in a small file, so a notification
// left on screen by an earlier run is replaced too, not piled upon. No server
// on the bus means "unavailable". Safe to call from any thread.
class DBusNotificationCenter final : public NotificationCenter {
 public:
  // The session bus; the ids in notification-ids.json of the user's state
  // folder.
  DBusNotificationCenter();
  // `idsFile` empty: the ids are kept for this process only.
  explicit DBusNotificationCenter(QDBusConnection connection, std::string idsFile = {});

  Authorization authorization() override;
  bool show(const QString& identifier, const QString& title, const QString& body) override;
  void withdraw(const QString& identifier) override;

  static constexpr const char* service = "org.freedesktop.Notifications";
  static constexpr const char* path = "/org/freedesktop/Notifications";
  static constexpr const char* interface = "org.freedesktop.Notifications";

 private:
  bool serverPresent();
  // Callers hold lock_.
  void loadIds();
  void saveIds() const;

  QDBusConnection connection_;
  std::string idsFile_;
  std::mutex lock_;
  std::map<QString, uint> shown_;  // identifier -> the server's id
};

}  // namespace penwold
