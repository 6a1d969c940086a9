#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// What a registered source is.
enum class SourceFormat { macosMessagesFolder, liveChatDB, iosDeviceBackup, iosBackupNoMessages, htmlExport };

namespace SourceFormats {

inline constexpr std::array<SourceFormat, 5> allCases = {SourceFormat::macosMessagesFolder, SourceFormat::liveChatDB,
                                                         SourceFormat::iosDeviceBackup,
                                                         SourceFormat::iosBackupNoMessages, SourceFormat::htmlExport};

// The case name, which is also the JSON text.
std::string rawValue(SourceFormat format);

// Exact, case-sensitive match of the five texts.
std::optional<SourceFormat> fromRawValue(std::string_view text);

// Only Messages folders, the live database and phone backups hold messages.
bool yieldsMessages(SourceFormat format);

}  // namespace SourceFormats
}  // namespace tessaly
