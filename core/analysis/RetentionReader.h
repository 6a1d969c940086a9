#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/RetentionPolicy.h"

namespace tessaly {

// Reads the Messages "Keep messages" setting and measures the live
// attachments folder. Never fails: every problem becomes a value.
//
// The preference domain is the property list <home>/Library/Preferences/
// <domain>.plist, binary or XML. A file that is missing or does not parse
// gives unknown, never forever: "nothing is deleted" must not be claimed
// about a setting that could not be read.
namespace RetentionReader {

inline constexpr std::string_view domain = "com.apple.MobileSMS";
inline constexpr std::string_view key = "SSKeepMessages";

// A value of the preference dictionary, as far as the decision needs it.
struct OtherValue {
  friend bool operator==(const OtherValue&, const OtherValue&) = default;
};
using PreferenceValue = std::variant<int64_t, double, std::string, bool, OtherValue>;
using Preferences = std::map<std::string, PreferenceValue>;

// The entries of a property list's top-level dictionary that the decision
// reads (the SSKeepMessages entry, when there is one); absent when the bytes
// are not a property list (binary or XML) whose root is a dictionary.
std::optional<Preferences> preferences(std::string_view plistBytes);

// <home>/Library/Preferences/<domain>.plist.
std::string preferencesPath(std::string_view domainName);

// The setting of the current user's domain.
RetentionPolicy::Setting currentSetting(std::string_view domainName = domain);

// The decision on a dictionary already read: no entry is forever; a whole
// number below 1 is forever, n is n days; anything else is unknown.
RetentionPolicy::Setting setting(const Preferences& preferences);

// Allocated bytes of the folder tree, hidden items skipped; 0 when it cannot
// be read.
int64_t liveAttachmentBytes(const std::string& folder);

}  // namespace RetentionReader
}  // namespace tessaly
