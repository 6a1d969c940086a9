#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/MessageVersion.h"

namespace tessaly {

// One message as a reader takes it out of a source and the merge puts it
// into an owner's archive. Merges collapse rows on `guid`.
struct VorpMessage {
  std::string guid;
  std::string owner;
  std::optional<std::string> text;
  std::optional<TimePoint> date;
  int64_t rawDate = 0;  // the source's own date value, Messages time
  bool isFromMe = false;
  std::optional<std::string> handle;
  std::optional<std::string> chatIdentifier;
  std::optional<std::string> chatDisplayName;
  std::optional<std::string> service;
  std::vector<std::string> attachmentGUIDs;
  std::vector<std::string> seenIn;  // ids of the sources that held it
  // What the source holds of it beyond these fields (MessageVersion), which
  // the archive keeps beside the row.
  std::vector<MessageVersion> versions;

  friend bool operator==(const VorpMessage&, const VorpMessage&) = default;
};

template <>
struct JsonCodec<VorpMessage> {
  static Json encode(const VorpMessage& m, DateForm form);
  static VorpMessage decode(const Json& j, DateForm form);
};

}  // namespace tessaly
