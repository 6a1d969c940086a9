/*
 * Maps a name source to a fixed text and back, the reverse by trying the sources in turn.
 */
#include "contacts/NameSource.h"

namespace tessaly::NameSources {

std::string rawValue(NameSource source) {
  switch (source) {
    case NameSource::override: return "override";
    case NameSource::contacts: return "contacts";
    case NameSource::chatDisplayName: return "chatDisplayName";
    case NameSource::unresolved: return "unresolved";
  }
  return "";
}

std::optional<NameSource> fromRawValue(std::string_view text) {
  // A new source must be added here as well as in rawValue, or its text gives nothing.
  for (auto s : {NameSource::override, NameSource::contacts, NameSource::chatDisplayName, NameSource::unresolved})
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

}  // namespace tessaly::NameSources
