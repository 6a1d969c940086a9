/*
 * Builds the Messages paths under a home folder, taking the file and folder names from the
 * liveChatDB facts.
 */
#include "records/LiveMessages.h"

#include "common/Path.h"
#include "records/SourceFormat.h"

namespace tessaly::LiveMessages {

std::string folder(const std::string& home) {
  return Path::join(home, "Library/Messages");
}

std::string database(const std::string& home) {
  return Path::join(folder(home), SourceFormats::facts(SourceFormat::liveChatDB).databaseFile);
}

std::string attachments(const std::string& home) {
  // Dereferenced unchecked because the liveChatDB facts name a folder, "Attachments".
  return Path::join(folder(home), *SourceFormats::facts(SourceFormat::liveChatDB).attachmentFolder);
}

}  // namespace tessaly::LiveMessages
