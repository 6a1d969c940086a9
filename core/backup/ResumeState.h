#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/Json.h"

namespace tessaly {

// Where a resumable upload stands: enough for a later call with the same key
// and the same local file to continue instead of starting over.
struct ResumeState {
  // The destination's id of an unfinished multipart upload, once it has one.
  std::optional<std::string> uploadID;
  // Part number (from 1) to the tag the destination returned for that part.
  // The folder destination records there the length of its partial file
  // after each part, so a resume can cut off a part that was written but
  // never checkpointed.
  std::map<int, std::string> completedParts;
  // Bytes of the local file stored, counted before any transform.
  int64_t uploadedBytes = 0;
  bool complete = false;

  friend bool operator==(const ResumeState&, const ResumeState&) = default;
};

// {"uploadID"?, "completedParts": {"<n>": tag}, "uploadedBytes", "complete"}.
// "uploadID" is left out when absent; the other three are required, part
// numbers must be positive decimal integers and byte counts not negative.
template <>
struct JsonCodec<ResumeState> {
  static Json encode(const ResumeState& state, DateForm form = DateForm::iso8601);
  static ResumeState decode(const Json& json, DateForm form = DateForm::iso8601);
};

}  // namespace tessaly
