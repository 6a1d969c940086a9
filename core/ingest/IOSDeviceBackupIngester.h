#pragma once

#include <string>
#include <string_view>

#include "ingest/Ingester.h"

namespace tessaly {

// Reads the Messages database inside an iPhone backup folder. A backup stores
// every file under a file id; the index Manifest.db maps domain and relative
// path to that id.
class IOSDeviceBackupIngester : public Ingester {
 public:
  SourceFormat format() const override { return SourceFormat::iosDeviceBackup; }

  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override;
};

}  // namespace tessaly
