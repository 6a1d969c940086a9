#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "platform/AddressBook.h"
#include "contacts/ContactDirectory.h"
#include "contacts/ContactsAuthorization.h"

namespace tessaly {

// Reads the address book (on Linux the vCard folder of AddressBook) into a
// ContactDirectory: every phone number and e-mail address of a card filed
// under the card's display name. Nothing is written to the address book and
// nothing read from it is stored. Every operation takes the folder, which
// defaults to the settings folder's "Contacts"; none throws.
namespace SystemContacts {

struct LoadResult {
  ContactDirectory directory;
  ContactsAuthorization authorization = ContactsAuthorization::notDetermined;
  std::optional<std::string> error;  // why reading stopped early, or which file gave no card
  int64_t contactsScanned = 0;       // cards visited, those that gave nothing included
  // Where vCard files lie unread while the folder is missing (see
  // misplacedCardsFolder); none otherwise.
  std::optional<std::string> misplacedCards;

  friend bool operator==(const LoadResult&, const LoadResult&) = default;
};

ContactsAuthorization authorizationStatus(const std::string& folder = AddressBook::defaultFolder());

// Only a state that was never decided is asked about: the folder is created
// (0700) and access reported as authorized. Any other state is returned as is.
ContactsAuthorization requestAccess(const std::string& folder = AddressBook::defaultFolder());

// Reads every card when authorized; otherwise an empty directory with the
// state. A failed read keeps what was gathered and says why in `error`.
LoadResult load(const std::string& folder = AddressBook::defaultFolder());

// While `folder` is missing, the first of `elsewhere` and its "Contacts"
// that holds a vCard file (".vcf"): cards put beside the program's
// configuration, where nothing reads them. None when `folder` exists or
// neither holds one. Never throws.
std::optional<std::string> misplacedCardsFolder(const std::string& folder, const std::string& elsewhere);

// load() on another thread.
std::future<LoadResult> loadInBackground(const std::string& folder = AddressBook::defaultFolder());

// The first non-empty of the card's full name, nickname and organisation,
// each trimmed; "" when the card has none.
std::string displayName(const AddressBook::Card& card);

}  // namespace SystemContacts
}  // namespace tessaly
