#pragma once

#include <compare>
#include <cstdint>

namespace tessaly {

// An instant, as seconds since 1970-01-01 00:00:00 UTC with sub-second
// precision. A plain double, like the platform dates the records describe.
struct TimePoint {
  double secondsSince1970 = 0;

  static TimePoint now();
  static constexpr TimePoint fromSeconds(double s) { return TimePoint{s}; }

  TimePoint operator+(double seconds) const { return TimePoint{secondsSince1970 + seconds}; }
  TimePoint operator-(double seconds) const { return TimePoint{secondsSince1970 - seconds}; }
  double operator-(TimePoint other) const { return secondsSince1970 - other.secondsSince1970; }

  friend constexpr bool operator==(TimePoint, TimePoint) = default;
  friend constexpr auto operator<=>(TimePoint a, TimePoint b) {
    return a.secondsSince1970 <=> b.secondsSince1970;
  }
};

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
inline constexpr double referenceDateOffset = 978307200.0;

}  // namespace tessaly
