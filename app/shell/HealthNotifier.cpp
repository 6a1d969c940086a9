/*
 * Keeps the notification center, clock and executor it is given as shared references; the methods
 * below have empty bodies, so a callback passed to one of them is not called, and the text for a
 * count comes back empty.
 */
#include "app/shell/HealthNotifier.h"

namespace penwold {

HealthNotifier::HealthNotifier(std::shared_ptr<NotificationCenter> center, std::shared_ptr<Clock> clock,
                               std::shared_ptr<Executor> executor, QObject* parent)
    : QObject(parent), center_(std::move(center)), clock_(std::move(clock)), executor_(std::move(executor)) {}

void HealthNotifier::refreshAuthorization(std::function<void()>) {}
void HealthNotifier::postAlerts(const std::vector<tessaly::HealthAlert>&, std::function<void(int)>) {}
void HealthNotifier::sendTestNotification(std::function<void(bool)>) {}
std::string HealthNotifier::notPermittedText(std::size_t) { return {}; }
void HealthNotifier::setLastPostError(std::optional<std::string>) {}
void HealthNotifier::setLastPostedAt(tessaly::TimePoint) {}

}  // namespace penwold
