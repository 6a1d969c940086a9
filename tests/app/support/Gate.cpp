/*
 * Uses one condition variable for both sides: an arrival wakes the test, and opening wakes the
 * workers.
 */
#include "app/support/Gate.h"

namespace penwold::test {

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void Gate::awaitArrivals(int count) {
  std::unique_lock lock(mutex_);
  // A running total that close() does not reset, so later rounds need higher counts.
  changed_.wait(lock, [&] { return arrived_ >= count; });
}

int Gate::arrivals() {
  std::lock_guard lock(mutex_);
  return arrived_;
}

}  // namespace penwold::test
