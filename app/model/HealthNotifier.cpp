/*
 * A request either answers at once on the calling thread or starts a job whose first function
 * talks to the notification service and whose second stores the outcome and emits the signals. The
 * stored authorization gates both kinds of posting and starts as notDetermined, so
 * refreshAuthorization has to bring back a permitted state before anything can be shown. The
 * service functions capture a copy of the center pointer and not this object, which keeps its
 * fields out of the worker's reach.
 */
#include "app/model/HealthNotifier.h"

namespace penwold {
namespace {

// What a refused notification is reported as: the service answers no more
// than that it did not take it.
constexpr const char* kRefused = "the notification service did not accept it";

}  // namespace

HealthNotifier::HealthNotifier(std::shared_ptr<NotificationCenter> center, std::shared_ptr<Clock> clock,
                               std::shared_ptr<Executor> executor, QObject* parent)
    : QObject(parent), center_(std::move(center)), clock_(std::move(clock)), jobs_(std::move(executor)) {}

std::string HealthNotifier::notPermittedText(std::size_t alertCount) {
  return "Notifications are not permitted, so " + std::to_string(alertCount) + " health " +
         "alert(s) could not be shown. They are still listed in the Health panel.";
}

void HealthNotifier::refreshAuthorization(std::function<void()> done) {
  std::shared_ptr<NotificationCenter> center = center_;
  jobs_.start<Authorization>(
      Jobs::Lane::work,
      [center](const JobToken&) { return center ? center->authorization() : Authorization::unavailable; },
      [this, done](Authorization state) {
        if (authorization_ != state) {
          authorization_ = state;
          Q_EMIT authorizationChanged();
        }
        if (done) done();
      });
}

void HealthNotifier::postAlerts(const std::vector<tessaly::HealthAlert>& alerts, std::function<void(int)> done) {
  // Tested before the permission, so an empty list leaves an earlier error text standing even
  // while notifications are refused. Here and in the next branch `done` runs before postAlerts
  // returns.
  if (alerts.empty()) {
    if (done) done(0);
    return;
  }
  // The stored state decides; the service is not asked again.
  if (!permitted()) {
    setLastPostError(notPermittedText(alerts.size()));
    if (done) done(0);
    return;
  }
  std::shared_ptr<NotificationCenter> center = center_;
  struct Posted {
    int accepted = 0;
    std::string failures;
  };
  jobs_.start<Posted>(Jobs::Lane::work, [center, alerts](const JobToken&) {
    // One after another, in order. Each identifier names its kind of alert,
    // and the service replaces the notification shown under it, so a new
    // posting of a kind never stacks on the old one.
    int accepted = 0;
    std::string failures;
    for (const tessaly::HealthAlert& alert : alerts) {
      if (center && center->show(QString::fromStdString(alert.deduplicationID()), QString::fromStdString(alert.title()),
                                 QString::fromStdString(alert.body()))) {
        ++accepted;
      } else {
        // A refusal does not end the loop. Two refused alerts titled A and B give "A: the
        // notification service did not accept it; B: the notification service did not accept it".
        // With a null center each alert counts as refused.
        failures += (failures.empty() ? "" : "; ") + alert.title() + ": " + kRefused;
      }
    }
    return Posted{accepted, failures};
  }, [this, done](Posted posted) {
    setLastPostError(posted.failures.empty() ? std::nullopt : std::optional<std::string>(posted.failures));
    // Kept apart from the error because a batch can be partly taken: 2 of 3 accepted sets both the
    // error text for the refused one and the new time, while 0 accepted leaves the earlier time as
    // it was.
    if (posted.accepted > 0) setLastPostedAt(clock_->now());
    if (done) done(posted.accepted);
  });
}

void HealthNotifier::sendTestNotification(std::function<void(bool)> done) {
  if (!permitted()) {
    setLastPostError("Notifications are not permitted, so the test could not be sent.");
    if (done) done(false);
    return;
  }
  std::shared_ptr<NotificationCenter> center = center_;
  jobs_.start<bool>(
      Jobs::Lane::work, [center](const JobToken&) { return center && center->show(testIdentifier, testTitle, testBody); },
      [this, done](bool accepted) {
        if (accepted) {
          setLastPostError(std::nullopt);
          setLastPostedAt(clock_->now());
        } else {
          setLastPostError(std::string("The notification service did not accept the test notification."));
        }
        if (done) done(accepted);
      });
}

void HealthNotifier::setLastPostError(std::optional<std::string> text) {
  // Equal text emits nothing, so the same failure twice in a row gives one signal.
  if (lastPostError_ == text) return;
  lastPostError_ = std::move(text);
  Q_EMIT lastPostErrorChanged();
}

void HealthNotifier::setLastPostedAt(tessaly::TimePoint at) {
  if (lastPostedAt_ == at) return;
  lastPostedAt_ = at;
  Q_EMIT lastPostedAtChanged();
}

}  // namespace penwold
