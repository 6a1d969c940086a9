#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One machine that archives into an owner's archive in a shared destination,
// with the time and size of its last completed run. Identified by machineID.
struct ContributingMac {
  std::string machineID;
  std::string displayName;
  std::string owner;
  std::optional<TimePoint> lastRunAt;
  int64_t lastRunMessages = 0;

  const std::string& id() const { return machineID; }

  // True when it never completed a run, or its last run lies more than
  // `afterDays` days (exact seconds) before `now`.
  bool isSilent(TimePoint now, int64_t afterDays) const;

  // "Archived today", "Archived 3 days ago", or the silence warning once more
  // than `afterDays` whole days have passed.
  std::string statusText(TimePoint now, int64_t afterDays) const;

  friend bool operator==(const ContributingMac&, const ContributingMac&) = default;
};

template <>
struct JsonCodec<ContributingMac> {
  static Json encode(const ContributingMac& mac, DateForm form);
  static ContributingMac decode(const Json& j, DateForm form);
};

}  // namespace tessaly
