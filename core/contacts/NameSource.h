#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Where a shown name came from: the user's own name for the handle, the
// address book, the conversation's own title, or nowhere (the handle itself).
enum class NameSource { override, contacts, chatDisplayName, unresolved };

namespace NameSources {

std::string rawValue(NameSource source);
std::optional<NameSource> fromRawValue(std::string_view text);

}  // namespace NameSources
}  // namespace tessaly
