#include "records/SourceFormat.h"

namespace tessaly::SourceFormats {

std::string rawValue(SourceFormat format) {
  switch (format) {
    case SourceFormat::macosMessagesFolder: return "macosMessagesFolder";
    case SourceFormat::liveChatDB: return "liveChatDB";
    case SourceFormat::iosDeviceBackup: return "iosDeviceBackup";
    case SourceFormat::iosBackupNoMessages: return "iosBackupNoMessages";
    case SourceFormat::htmlExport: return "htmlExport";
  }
  return "";
}

std::optional<SourceFormat> fromRawValue(std::string_view text) {
  for (SourceFormat f : allCases)
    if (rawValue(f) == text) return f;
  return std::nullopt;
}

bool yieldsMessages(SourceFormat format) {
  return format == SourceFormat::macosMessagesFolder || format == SourceFormat::liveChatDB ||
         format == SourceFormat::iosDeviceBackup;
}

}  // namespace tessaly::SourceFormats
