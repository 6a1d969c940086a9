#include "ingest/SourceKind.h"

#include "ingest/AttachmentStore.h"
#include "ingest/IOSDeviceBackupIngester.h"
#include "ingest/LiveChatDBIngester.h"
#include "ingest/MacOSMessagesFolderIngester.h"
#include "ingest/NonMessageSourceIngester.h"

namespace tessaly {
namespace {

template <typename Reader>
std::shared_ptr<const Ingester> reader() {
  return std::make_shared<Reader>();
}

template <SourceFormat format>
std::shared_ptr<const Ingester> noReader() {
  return std::make_shared<NonMessageSourceIngester>(format);
}

// For a value outside the enum: the registry then has no reader for it, and
// a read of it fails as one of a format without an ingester.
std::shared_ptr<const Ingester> noIngester() {
  return nullptr;
}

AttachmentStore::Located inAttachmentFolder(const Source& source, const std::string& recordedPath,
                                            AttachmentStore::BackupIndexes*) {
  return AttachmentStore::locateSourcePath(recordedPath, source.attachmentRoot());
}

// A Messages folder holds more than its attachments folder: a path under
// the Messages library (StickerCache, …) lies in the folder itself.
AttachmentStore::Located inMessagesFolder(const Source& source, const std::string& recordedPath,
                                          AttachmentStore::BackupIndexes*) {
  return AttachmentStore::locateSourcePath(recordedPath, source.attachmentRoot(), false, source.path);
}

// Messages keeps the live database's files anywhere under the user's
// Library folder, and the database records them by absolute path.
AttachmentStore::Located inAttachmentFolderOrLibrary(const Source& source, const std::string& recordedPath,
                                                     AttachmentStore::BackupIndexes*) {
  return AttachmentStore::locateSourcePath(recordedPath, source.attachmentRoot(), true, source.path);
}

AttachmentStore::Located inIOSBackup(const Source& source, const std::string& recordedPath,
                                     AttachmentStore::BackupIndexes* indexes) {
  return AttachmentStore::locateIOSBackupAttachment(recordedPath, source.path, indexes);
}

AttachmentStore::Located nowhere(const Source&, const std::string&, AttachmentStore::BackupIndexes*) {
  return {};
}

SourceKind describe(SourceFormat format, std::optional<std::string_view> addSourceName,
                    std::shared_ptr<const Ingester> (*makeIngester)(),
                    AttachmentStore::Located (*attachmentFile)(const Source&, const std::string&,
                                                               AttachmentStore::BackupIndexes*)) {
  SourceKind kind;
  static_cast<SourceFormatFacts&>(kind) = SourceFormats::facts(format);
  kind.format = format;
  kind.addSourceName = addSourceName;
  kind.makeIngester = makeIngester;
  kind.attachmentFile = attachmentFile;
  return kind;
}

}  // namespace

std::optional<DatabaseFiles> SourceKind::messagesDatabase(const Source& source) const {
  switch (messages) {
    case MessagesDatabase::atDatabasePath: return DatabaseFiles(source.databasePath());
    case MessagesDatabase::inIOSBackup: return IOSDeviceBackupIngester::messagesDatabase(source.path);
    case MessagesDatabase::none: break;
  }
  return std::nullopt;
}

namespace SourceKinds {

// One case per kind and no default, so that the compiler names a kind added
// to the enum but not described here.
SourceKind of(SourceFormat format) {
  switch (format) {
    case SourceFormat::macosMessagesFolder:
      return describe(format, "macOS Messages folder", reader<MacOSMessagesFolderIngester>, inMessagesFolder);
    case SourceFormat::liveChatDB:
      return describe(format, "Live Messages database", reader<LiveChatDBIngester>, inAttachmentFolderOrLibrary);
    case SourceFormat::iosDeviceBackup:
      return describe(format, "iOS device backup", reader<IOSDeviceBackupIngester>, inIOSBackup);
    case SourceFormat::iosBackupNoMessages:
      // Registered from a backup scan only; its attachment root is the
      // backup folder, taken as a Messages attachments folder.
      return describe(format, std::nullopt, noReader<SourceFormat::iosBackupNoMessages>, inAttachmentFolder);
    case SourceFormat::htmlExport: return describe(format, std::nullopt, noReader<SourceFormat::htmlExport>, nowhere);
  }
  return describe(format, std::nullopt, noIngester, nowhere);
}

}  // namespace SourceKinds
}  // namespace tessaly
