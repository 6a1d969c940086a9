/*
 * Converts the permission state to a fixed text and back; the way back searches for the state
 * whose rawValue equals the text.
 */
#include "contacts/ContactsAuthorization.h"

namespace tessaly::ContactsAuthorizations {

std::string rawValue(ContactsAuthorization authorization) {
  switch (authorization) {
    case ContactsAuthorization::notDetermined: return "notDetermined";
    case ContactsAuthorization::authorized: return "authorized";
    case ContactsAuthorization::denied: return "denied";
    case ContactsAuthorization::restricted: return "restricted";
    case ContactsAuthorization::notRequested: return "notRequested";
  }
  return "";
}

std::optional<ContactsAuthorization> fromRawValue(std::string_view text) {
  // A state left out of this list could be written but not read back. The comparison is exact, so
  // "Denied" gives nothing.
  for (auto a : {ContactsAuthorization::notDetermined, ContactsAuthorization::authorized, ContactsAuthorization::denied,
                 ContactsAuthorization::restricted, ContactsAuthorization::notRequested})
    if (rawValue(a) == text) return a;
  return std::nullopt;
}

}  // namespace tessaly::ContactsAuthorizations
