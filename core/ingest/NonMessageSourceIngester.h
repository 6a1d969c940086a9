#pragma once

#include "ingest/Ingester.h"

namespace tessaly {

// Stands for a format that holds no readable messages (a phone backup
// without a Messages database, an HTML export): reads nothing, touches no
// file, and succeeds with an empty summary.
class NonMessageSourceIngester : public Ingester {
 public:
  explicit NonMessageSourceIngester(SourceFormat format) : format_(format) {}

  SourceFormat format() const override { return format_; }
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override;

 private:
  SourceFormat format_;
};

}  // namespace tessaly
