#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/IngestResult.h"
#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly {

// Merges whole-source results entirely in memory: one record per message
// guid, the ids of the sources that held it, gaps in one copy filled from
// another. For single sources or small sets; whole archives go through the
// streaming merger.
struct Merger {
  struct MergeOutcome {
    std::vector<VorpMessage> messages;        // one per guid, by raw date then guid
    std::vector<VorpAttachment> attachments;  // one per guid, in order first seen
    // Message guid to the sources holding it, for guids held by two or more.
    std::map<std::string, std::vector<std::string>> corroboration;
    int64_t totalRowsRead = 0;
    int64_t uniqueMessages = 0;
    int64_t duplicatesCollapsed = 0;
  };

  // Never fails.
  MergeOutcome merge(const std::vector<IngestResult>& results) const;
};

}  // namespace tessaly
