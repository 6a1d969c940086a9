#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// What a registered source is.
enum class SourceFormat { macosMessagesFolder, liveChatDB, iosDeviceBackup, iosBackupNoMessages, htmlExport };

// Where a source keeps the Messages database its messages are read from.
enum class MessagesDatabase {
  atDatabasePath,  // the file Source::databasePath() names (a Messages folder's chat.db)
  inIOSBackup,     // a file of a phone backup, found through the backup's index
  none,            // the source holds no readable messages
};

// What differs between the formats as far as the layers below the readers
// (records, settings) need to know: its text, where its files lie within
// the source's path and what its folder is. ingest/SourceKind extends this
// with how each kind is read; every other difference between kinds lives
// there, not in comparisons of formats.
struct SourceFormatFacts {
  // The case name, which is also the JSON text.
  std::string_view rawValue;
  // The file within the source's path that Source::databasePath() names (a
  // Messages database, or a backup's index Manifest.db); empty when the path
  // is the file itself.
  std::string_view databaseFile;
  // The folder within the source's path that holds its attachment files,
  // empty for the path itself; none for a source without attachment files.
  std::optional<std::string_view> attachmentFolder;
  MessagesDatabase messages = MessagesDatabase::none;
  // The folder is the backup of a whole phone: besides messages it holds
  // photos, app data and settings, so deletion safety judges everything else
  // it holds, and never offers to remove it while it holds any of that.
  bool wholeDeviceBackup = false;

  // Only a source with a Messages database yields messages.
  bool yieldsMessages() const { return messages != MessagesDatabase::none; }
};

namespace SourceFormats {

// Whether a value is one of the enum's formats. One case per format and no
// default: a format added to the enum but not here fails the build
// (-Werror=switch), and once it is here allCases lists it.
constexpr bool isFormat(SourceFormat format) {
  switch (format) {
    case SourceFormat::macosMessagesFolder:
    case SourceFormat::liveChatDB:
    case SourceFormat::iosDeviceBackup:
    case SourceFormat::iosBackupNoMessages:
    case SourceFormat::htmlExport: return true;
  }
  return false;
}

// How many formats the enum holds: its values run from 0 without a gap.
inline constexpr std::size_t formatCount = [] {
  std::size_t count = 0;
  while (isFormat(static_cast<SourceFormat>(count))) ++count;
  return count;
}();

// Every format, in the order of the enum, derived from isFormat so that no
// list of them is kept by hand.
inline constexpr std::array<SourceFormat, formatCount> allCases = [] {
  std::array<SourceFormat, formatCount> all{};
  for (std::size_t i = 0; i < formatCount; ++i) all[i] = static_cast<SourceFormat>(i);
  return all;
}();

// The facts of one format. A value outside the enum gets the most careful
// ones: no text, no messages, and a folder never offered for removal.
SourceFormatFacts facts(SourceFormat format);

// The case name, which is also the JSON text.
std::string rawValue(SourceFormat format);

// Exact, case-sensitive match of the five texts.
std::optional<SourceFormat> fromRawValue(std::string_view text);

}  // namespace SourceFormats
}  // namespace tessaly
