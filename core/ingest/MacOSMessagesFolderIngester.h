#pragma once

#include "ingest/Ingester.h"

namespace tessaly {

// Reads a Messages folder (this Mac's or a copied one): its chat.db.
class MacOSMessagesFolderIngester : public Ingester {
 public:
  SourceFormat format() const override { return SourceFormat::macosMessagesFolder; }
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override;
};

}  // namespace tessaly
