#include "ingest/LiveChatDBIngester.h"

#include "ingest/ChatDBReader.h"

namespace tessaly {

IngestStats LiveChatDBIngester::ingestStreaming(const Source& source, const ReadFrom& from,
                                                std::optional<int64_t> limit, const MessageCallback& onMessage,
                                                const AttachmentCallback& onAttachment) const {
  return ChatDBReader().readStreaming(source.databasePath(), source.id, source.owner, from, limit, onMessage,
                                      onAttachment);
}

}  // namespace tessaly
