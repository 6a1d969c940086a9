#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/HealthAlert.h"
#include "app/ports/Clock.h"
#include "app/model/Executor.h"
#include "app/model/Jobs.h"
#include "app/ports/NotificationCenter.h"
#include "common/TimePoint.h"

namespace penwold {

// Shows the health alerts as desktop notifications, each under its own
// identifier ("qx.alert.<case>") so that a new posting of one kind replaces
// the earlier notification of that kind. Keeps no queue and no history: the
// alerts are always listed in the Health panel, whether or not a
// notification could be shown. Lives on the main thread; the calls into the
// notification service (a D-Bus round trip) run through the executor, and
// their outcome is published back on the main thread.
class HealthNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(penwold::NotificationCenter::Authorization authorization READ authorization NOTIFY authorizationChanged)
  Q_PROPERTY(std::optional<std::string> lastPostError READ lastPostError NOTIFY lastPostErrorChanged)
  Q_PROPERTY(std::optional<tessaly::TimePoint> lastPostedAt READ lastPostedAt NOTIFY lastPostedAtChanged)

 public:
  using Authorization = NotificationCenter::Authorization;

  static constexpr const char* testIdentifier = "qx.alert.test";
  static constexpr const char* testTitle = "Penwold notifications are working";
  static constexpr const char* testBody =
      "You will only be alerted when a run fails or the archive goes stale, never when everything is fine.";

  HealthNotifier(std::shared_ptr<NotificationCenter> center, std::shared_ptr<Clock> clock,
                 std::shared_ptr<Executor> executor, QObject* parent = nullptr);

  Authorization authorization() const { return authorization_; }
  const std::optional<std::string>& lastPostError() const { return lastPostError_; }
  const std::optional<tessaly::TimePoint>& lastPostedAt() const { return lastPostedAt_; }

  // Reads the service's state into `authorization`; `done` runs on the main
  // thread once it is published.
  void refreshAuthorization(std::function<void()> done = {});

  // Posts the alerts in order; `done` receives how many the service took.
  // An empty list changes nothing.
  void postAlerts(const std::vector<tessaly::HealthAlert>& alerts, std::function<void(int)> done = {});

  // Posts the test notification; `done` receives whether it was taken.
  void sendTestNotification(std::function<void(bool)> done = {});

  // The sentence for alerts that could not be shown for want of permission.
  static std::string notPermittedText(std::size_t alertCount);

 Q_SIGNALS:
  void authorizationChanged();
  void lastPostErrorChanged();
  void lastPostedAtChanged();

 private:
  void setLastPostError(std::optional<std::string> text);
  void setLastPostedAt(tessaly::TimePoint at);
  bool permitted() const { return authorization_ == Authorization::authorized || authorization_ == Authorization::provisional; }

  std::shared_ptr<NotificationCenter> center_;
  std::shared_ptr<Clock> clock_;
  Jobs jobs_;
  Authorization authorization_ = Authorization::notDetermined;
  std::optional<std::string> lastPostError_;
  std::optional<tessaly::TimePoint> lastPostedAt_;
};

}  // namespace penwold
