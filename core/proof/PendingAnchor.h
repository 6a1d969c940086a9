#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One deferred anchoring: the seal to anchor and how its attempts went. The
// export hash identifies the entry.
struct PendingAnchor {
  std::string sealPath;
  std::string exportSha256;
  std::optional<std::string> manifestHead;
  TimePoint firstFailedAt;
  int64_t attempts = 1;  // failed anchorings so far
  std::optional<std::string> lastError;

  friend bool operator==(const PendingAnchor&, const PendingAnchor&) = default;
};

// The whole content of pending-anchors.json: the entries in the order they
// were recorded and the end of the last retry pass.
struct PendingAnchorsFile {
  std::vector<PendingAnchor> pending;
  std::optional<TimePoint> lastRetryAt;

  friend bool operator==(const PendingAnchorsFile&, const PendingAnchorsFile&) = default;
};

// {"attempts", "exportSha256", "firstFailedAt", "lastError"?, "manifestHead"?,
// "sealPath"}: the optional members are left out when absent.
template <>
struct JsonCodec<PendingAnchor> {
  static Json encode(const PendingAnchor& entry, DateForm form = DateForm::iso8601);
  static PendingAnchor decode(const Json& json, DateForm form = DateForm::iso8601);
};

// {"lastRetryAt"?, "pending": [...]}; "pending" is required.
template <>
struct JsonCodec<PendingAnchorsFile> {
  static Json encode(const PendingAnchorsFile& file, DateForm form = DateForm::iso8601);
  static PendingAnchorsFile decode(const Json& json, DateForm form = DateForm::iso8601);
};

}  // namespace tessaly
