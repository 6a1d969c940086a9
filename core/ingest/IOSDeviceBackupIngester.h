#pragma once

#include <string>
#include <string_view>

#include "ingest/Ingester.h"
#include "store/DatabaseFiles.h"

namespace tessaly {

// Reads the Messages database inside an iPhone backup folder. A backup stores
// every file under a file id; the index Manifest.db maps domain and relative
// path to that id.
class IOSDeviceBackupIngester : public Ingester {
 public:
  SourceFormat format() const override { return SourceFormat::iosDeviceBackup; }

  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override;

  // The backup's Messages database with its log and journal where the
  // index lists them (IOSBackupLayout::locateSMSFiles). Throws
  // VorpError::sourceUnreachable with the scan's sentence for an encrypted
  // backup, whose index and files no reader can open, and as
  // locateSMSFiles otherwise.
  static DatabaseFiles messagesDatabase(const std::string& backupFolder);
};

}  // namespace tessaly
