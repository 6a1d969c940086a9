/*
 * Finds the messages database inside a device backup folder and hands it to the chat database
 * reader, which delivers the rows through the caller's callbacks.
 */
#include "ingest/IOSDeviceBackupIngester.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "ingest/ChatDBReader.h"
#include "ingest/DeviceBackupScanner.h"
#include "records/VorpError.h"
#include "store/IOSBackupLayout.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
DatabaseFiles IOSDeviceBackupIngester::messagesDatabase(const std::string& backupFolder) {
  // Checked before the files are located, so an encrypted backup is reported with its own
  // explanation and the search never starts.
  if (const std::optional<std::string> problem = DeviceBackupScanner::encryptedProblem(backupFolder))
    throw VorpError::sourceUnreachable(*problem);
  return IOSBackupLayout::locateSMSFiles(backupFolder).files;
}

IngestStats IOSDeviceBackupIngester::ingestStreaming(const Source& source, const ReadFrom& from,
                                                     std::optional<int64_t> limit, const MessageCallback& onMessage,
                                                     const AttachmentCallback& onAttachment) const {
  // The database with its write-ahead log when the backup holds one: the
  // newest messages may be only there.
  const DatabaseFiles sms = messagesDatabase(source.path);
  // Reached only once the database is located, so a backup refused above throws before either
  // callback has been called.
  return ChatDBReader().readStreaming(sms, source.id, source.owner, from, limit, onMessage, onAttachment);
}

}  // namespace tessaly
