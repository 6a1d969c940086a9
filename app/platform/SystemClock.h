#pragma once

#include "app/ports/Clock.h"

namespace penwold {

// The computer's clock.
class SystemClock final : public Clock {
 public:
  tessaly::TimePoint now() const override;
};

}  // namespace penwold
