#pragma once

#include <mutex>

#include "app/ports/Clock.h"

namespace penwold::test {

// A clock the test sets and moves by hand. Safe to read from background
// jobs.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(tessaly::TimePoint start = tessaly::TimePoint::fromSeconds(1'780'000'000));
  tessaly::TimePoint now() const override;
  void set(tessaly::TimePoint at);
  void advance(double seconds);

 private:
  mutable std::mutex lock_;
  tessaly::TimePoint now_;
};

}  // namespace penwold::test
