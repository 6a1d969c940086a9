/*
 * Each check either arms one timer that leads to the next check, or hands the result to ended_ and
 * arms nothing more.
 */
#include "app/model/FirstScanWait.h"

#include <utility>

namespace penwold {

FirstScanWait::FirstScanWait(std::shared_ptr<Timers> timers, std::function<bool()> isRunning,
                             std::function<void(bool)> ended, QObject* parent)
    : QObject(parent), timers_(std::move(timers)), isRunning_(std::move(isRunning)), ended_(std::move(ended)) {}

void FirstScanWait::start() {
  sleeps_ = 0;
  check();
}

void FirstScanWait::check() {
  const bool running = isRunning_();
  if (running && sleeps_ < pollLimit) {
    timers_->after(this, interval, [this] {
      ++sleeps_;
      check();
    });
    return;
  }
  // True only when check 12,001, made after sleep 12,000, still finds the run going.
  ended_(running);
}

}  // namespace penwold
