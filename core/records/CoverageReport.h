#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/CoverageGap.h"
#include "records/SourceCoverage.h"

namespace tessaly {

// The outcome of one archiving run; also the content of STATUS.json.
struct CoverageReport {
  TimePoint generatedAt;
  std::vector<SourceCoverage> sources;
  std::vector<CoverageGap> gaps;
  int64_t totalUniqueMessages = 0;
  int64_t totalRowsRead = 0;
  int64_t duplicatesCollapsed = 0;
  int64_t newThisRun = 0;
  int64_t corroboratedMessages = 0;
  int64_t attachmentsVerified = 0;
  int64_t attachmentsMissing = 0;
  int64_t attachmentsChecked = 0;
  int64_t attachmentsTotal = 0;
  std::vector<std::string> verificationErrors;
  std::optional<int64_t> filteredOut;
  // Content hashes of the attachment objects this run's verification found
  // missing or damaged (key left out when none; older files lack it).
  std::vector<std::string> damagedAttachmentObjects;
};

template <>
struct JsonCodec<CoverageReport> {
  static Json encode(const CoverageReport& r, DateForm form);
  static CoverageReport decode(const Json& j, DateForm form);
};

}  // namespace tessaly
