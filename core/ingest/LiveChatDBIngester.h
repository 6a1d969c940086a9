#pragma once

#include "ingest/Ingester.h"

namespace tessaly {

// Reads this Mac's live Messages folder: its chat.db, which Messages may be
// writing while it is read (ChatDBReader then reads a consistent copy).
class LiveChatDBIngester : public Ingester {
 public:
  SourceFormat format() const override { return SourceFormat::liveChatDB; }
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override;
};

}  // namespace tessaly
