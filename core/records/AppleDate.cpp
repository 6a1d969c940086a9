#include "records/AppleDate.h"

namespace tessaly {

std::optional<TimePoint> appleDate(int64_t raw) {
  if (raw == 0) return std::nullopt;
  // Converted to double before any arithmetic, so even INT64_MIN/MAX neither
  // overflow nor trap.
  const double seconds = raw < 1'000'000'000'000LL ? static_cast<double>(raw) : static_cast<double>(raw) / 1e9;
  return TimePoint{seconds + appleEpochOffset};
}

}  // namespace tessaly
