/*
 * Collects a streaming read into vectors and returns them with part of its summary.
 */
#include "ingest/Ingester.h"

#include <utility>
#include <vector>

namespace tessaly {

IngestResult Ingester::ingest(const Source& source, std::optional<int64_t> since, std::optional<int64_t> limit) const {
  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> attachments;
  const IngestStats stats = ingestStreaming(
      source, since, limit, [&](VorpMessage m) { messages.push_back(std::move(m)); },
      [&](VorpAttachment a) { attachments.push_back(std::move(a)); });
  // resumeWatermark, damage and stoppedAtLimit are not passed on; a caller that needs them has to
  // use ingestStreaming.
  return IngestResult{stats.sourceID,         stats.owner,      std::move(messages),
                      std::move(attachments), stats.maxRawDate, stats.minRawDate};
}

}  // namespace tessaly
