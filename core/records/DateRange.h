/*
 * A pair of time points with equality, a JSON codec and a hash, so that it can be stored and used
 * as a key in unordered containers.
 */
#pragma once

#include <functional>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// Two instants, kept in the order given (never checked or swapped).
struct DateRange {
  TimePoint start;
  TimePoint end;

  friend bool operator==(const DateRange&, const DateRange&) = default;
};

template <>
struct JsonCodec<DateRange> {
  static Json encode(const DateRange& r, DateForm form);
  static DateRange decode(const Json& j, DateForm form);
};

}  // namespace tessaly

template <>
struct std::hash<tessaly::DateRange> {
  size_t operator()(const tessaly::DateRange& r) const noexcept {
    const size_t a = std::hash<double>{}(r.start.secondsSince1970);
    const size_t b = std::hash<double>{}(r.end.secondsSince1970);
    // Shifting a before the mix makes the order count, so a range and its reverse generally hash
    // differently.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
