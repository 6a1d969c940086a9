#pragma once

#include <QString>

namespace penwold {

// The desktop's notifications (on Linux: org.freedesktop.Notifications over
// D-Bus). A notification shown again under the same identifier replaces the
// earlier one.
class NotificationCenter {
 public:
  enum class Authorization { notDetermined, authorized, provisional, denied, unavailable };

  virtual ~NotificationCenter() = default;
  virtual Authorization authorization() = 0;
  // Returns false when no notification service could take it.
  virtual bool show(const QString& identifier, const QString& title, const QString& body) = 0;
  virtual void withdraw(const QString& identifier) = 0;
};

}  // namespace penwold
