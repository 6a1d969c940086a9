#pragma once

#include <cstdint>
#include <optional>

#include "common/TimePoint.h"

namespace tessaly {

// Seconds from 1970-01-01 to 2001-01-01 (UTC), where Messages time starts.
inline constexpr double appleEpochOffset = 978307200.0;

// A raw Messages date as a time point: 0 is no date; below 10^12 (every
// negative value too) it counts seconds, otherwise nanoseconds.
std::optional<TimePoint> appleDate(int64_t raw);

}  // namespace tessaly
