#pragma once

#include <cstdint>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One run of days with messages (each day at 00:00 UTC).
struct CoveredPeriod {
  TimePoint start;
  TimePoint end;
  int64_t messageCount = 0;

  // For lists: "<start>-<end>", each as RecordID::seconds.
  std::string id() const;

  friend bool operator==(const CoveredPeriod&, const CoveredPeriod&) = default;
};

template <>
struct JsonCodec<CoveredPeriod> {
  static Json encode(const CoveredPeriod& p, DateForm form);
  static CoveredPeriod decode(const Json& j, DateForm form);
};

}  // namespace tessaly
