#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/GapKind.h"

namespace tessaly {

// One silence in an owner's history.
struct CoverageGap {
  std::string owner;
  TimePoint start;
  TimePoint end;
  int64_t days = 0;
  GapKind kind = GapKind::uncovered;
  std::optional<std::string> note;
  std::vector<std::string> coveringSources;
  // A window the sources span after a complete read, in which they hold
  // messages that the filter rules keep out: how many (distinct messages).
  // Absent in every other gap. Such a window is not a quiet period, though
  // its kind stays `quiet` for readers that know no other.
  std::optional<int64_t> keptOut;
  // The same window's messages that pass the rules but are not in the
  // archive (a run has not read them yet): how many. Absent when none.
  std::optional<int64_t> notArchived;

  // A silence the sources span holding nothing in it: a quiet period, not
  // a gap to be told about.
  bool isQuietPeriod() const { return kind == GapKind::quiet && !keptOut && !notArchived; }

  // For lists: "<owner>-<start>-<end>", the times as RecordID::seconds.
  std::string id() const;

  friend bool operator==(const CoverageGap&, const CoverageGap&) = default;
};

template <>
struct JsonCodec<CoverageGap> {
  static Json encode(const CoverageGap& g, DateForm form);
  static CoverageGap decode(const Json& j, DateForm form);
};

}  // namespace tessaly
