/*
 * Holds one time under a mutex, so a background job reading it never sees a half-made change from
 * the test's thread.
 */
#include "app/support/FakeClock.h"

namespace penwold::test {

FakeClock::FakeClock(tessaly::TimePoint start) : now_(start) {}

tessaly::TimePoint FakeClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

void FakeClock::set(tessaly::TimePoint at) {
  std::lock_guard guard(lock_);
  now_ = at;
}

void FakeClock::advance(double seconds) {
  std::lock_guard guard(lock_);
  now_ = now_ + seconds;
}

}  // namespace penwold::test
