#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The address book's permission state. notRequested belongs to a resolver
// built before the address book was ever consulted.
enum class ContactsAuthorization { notDetermined, authorized, denied, restricted, notRequested };

namespace ContactsAuthorizations {

std::string rawValue(ContactsAuthorization authorization);
std::optional<ContactsAuthorization> fromRawValue(std::string_view text);

}  // namespace ContactsAuthorizations
}  // namespace tessaly
