/*
 * Holds one owner's message span, total, covered periods and gaps as a comparable value, and
 * declares the codec that carries it through JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/CoveredPeriod.h"
#include "common/Json.h"
#include "records/CoverageGap.h"

namespace tessaly {

// One owner's coverage timeline.
struct OwnerCoverage {
  std::string owner;
  std::optional<TimePoint> firstMessage;
  std::optional<TimePoint> lastMessage;
  int64_t totalMessages = 0;
  std::vector<CoveredPeriod> covered;
  std::vector<CoverageGap> gaps;

  // Lists compare in order, so the same gaps ordered differently are unequal.
  friend bool operator==(const OwnerCoverage&, const OwnerCoverage&) = default;
};

template <>
struct JsonCodec<OwnerCoverage> {
  static Json encode(const OwnerCoverage& c, DateForm form);
  static OwnerCoverage decode(const Json& j, DateForm form);
};

}  // namespace tessaly
