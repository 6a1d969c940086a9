#include "records/SourceFormat.h"

namespace tessaly::SourceFormats {

// One case per format and no default, so that the compiler names a format
// added to the enum but not described here.
SourceFormatFacts facts(SourceFormat format) {
  switch (format) {
    case SourceFormat::macosMessagesFolder:
      return {"macosMessagesFolder", "chat.db", "Attachments", MessagesDatabase::atDatabasePath, false};
    case SourceFormat::liveChatDB:
      return {"liveChatDB", "chat.db", "Attachments", MessagesDatabase::atDatabasePath, false};
    case SourceFormat::iosDeviceBackup:
      return {"iosDeviceBackup", "Manifest.db", "", MessagesDatabase::inIOSBackup, true};
    case SourceFormat::iosBackupNoMessages:
      return {"iosBackupNoMessages", "Manifest.db", "", MessagesDatabase::none, true};
    case SourceFormat::htmlExport: return {"htmlExport", "", std::nullopt, MessagesDatabase::none, false};
  }
  return {"", "", std::nullopt, MessagesDatabase::none, true};
}

std::string rawValue(SourceFormat format) {
  return std::string(facts(format).rawValue);
}

std::optional<SourceFormat> fromRawValue(std::string_view text) {
  for (SourceFormat f : allCases)
    if (facts(f).rawValue == text) return f;
  return std::nullopt;
}

}  // namespace tessaly::SourceFormats
