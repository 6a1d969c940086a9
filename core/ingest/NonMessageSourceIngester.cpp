/*
 * Answers an ingest with stats that only name the source; neither callback is ever called.
 */
#include "ingest/NonMessageSourceIngester.h"

namespace tessaly {

IngestStats NonMessageSourceIngester::ingestStreaming(const Source& source, const ReadFrom&,
                                                      std::optional<int64_t>, const MessageCallback&,
                                                      const AttachmentCallback&) const {
  // The start position and limit are ignored, so neither can alter the result.
  IngestStats stats;
  stats.sourceID = source.id;
  stats.owner = source.owner;
  return stats;
}

}  // namespace tessaly
