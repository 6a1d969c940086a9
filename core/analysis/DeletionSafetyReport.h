#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/SourceDeletionReport.h"
#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One verdict per registered source, sorted by source id.
struct DeletionSafetyReport {
  TimePoint generatedAt;
  std::vector<SourceDeletionReport> sources;
  std::vector<std::string> globalWarnings;

  // Sources whose verdict is safeToDelete.
  int64_t safeCount() const;

  friend bool operator==(const DeletionSafetyReport&, const DeletionSafetyReport&) = default;
};

template <>
struct JsonCodec<DeletionSafetyReport> {
  static Json encode(const DeletionSafetyReport& r, DateForm form);
  static DeletionSafetyReport decode(const Json& j, DateForm form);
};

}  // namespace tessaly
