#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly {

// Everything one whole-source read returned.
struct IngestResult {
  std::string sourceID;
  std::string owner;
  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> attachments;
  // Over the rows read, raw date 0 not counted; absent when no row counted.
  std::optional<int64_t> maxRawDate;
  std::optional<int64_t> minRawDate;
};

}  // namespace tessaly
