#pragma once

#include "common/TimePoint.h"

namespace penwold {

// The app's source of the current time; tests move a fake one by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual tessaly::TimePoint now() const = 0;
};

}  // namespace penwold
