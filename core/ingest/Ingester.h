#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ingest/IngestStats.h"
#include "ingest/ReadFrom.h"
#include "records/IngestResult.h"
#include "records/Source.h"
#include "records/SourceFormat.h"
#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly {

// Receivers of a streaming read. Each may throw; the exception stops the read
// and reaches the caller unchanged. The record is passed by value so that a
// receiver can take it over without a copy.
using MessageCallback = std::function<void(VorpMessage)>;
using AttachmentCallback = std::function<void(VorpAttachment)>;

// The reader for the sources of one format. A read opens, reads and closes
// its own files; an ingester holds no state beyond its format.
class Ingester {
 public:
  virtual ~Ingester() = default;

  virtual SourceFormat format() const = 0;

  // Gathers the streaming read into one result; errors pass on and the
  // gathered rows are dropped.
  virtual IngestResult ingest(const Source& source, std::optional<int64_t> since, std::optional<int64_t> limit) const;

  // Hands every message, then every attachment, to the callbacks. `from` is
  // where the read starts (the exclusive watermarks); `limit` the most
  // message rows to select.
  virtual IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                                      const MessageCallback& onMessage,
                                      const AttachmentCallback& onAttachment) const = 0;
};

}  // namespace tessaly
