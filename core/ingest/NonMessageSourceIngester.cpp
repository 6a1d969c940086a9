#include "ingest/NonMessageSourceIngester.h"

namespace tessaly {

IngestStats NonMessageSourceIngester::ingestStreaming(const Source& source, const ReadFrom&,
                                                      std::optional<int64_t>, const MessageCallback&,
                                                      const AttachmentCallback&) const {
  return IngestStats{source.id, source.owner, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace tessaly
