/*
 * Turns the platform's address book into a directory of names, reading cards only when the
 * folder's status is authorized. load gathers the pairs in a callback, and displayName chooses the
 * one name that all handles of a card share. Creating the folder and searching for stray card
 * files happen only while the status is notDetermined.
 */
#include "contacts/SystemContacts.h"

#include <filesystem>
#include <system_error>

#include "common/Path.h"
#include "common/UnicodeText.h"

namespace tessaly::SystemContacts {
namespace {

ContactsAuthorization mapped(AddressBook::Status status) {
  switch (status) {
    case AddressBook::Status::notDetermined: return ContactsAuthorization::notDetermined;
    case AddressBook::Status::denied: return ContactsAuthorization::denied;
    case AddressBook::Status::authorized: return ContactsAuthorization::authorized;
  }
  // A status outside the three above counts as restricted, so load reads nothing.
  return ContactsAuthorization::restricted;
}

}  // namespace

ContactsAuthorization authorizationStatus(const std::string& folder) {
  return mapped(AddressBook::status(folder));
}

ContactsAuthorization requestAccess(const std::string& folder) {
  const AddressBook::Status status = AddressBook::status(folder);
  if (status != AddressBook::Status::notDetermined) return mapped(status);
  if (AddressBook::createFolder(folder)) return ContactsAuthorization::authorized;
  // The folder could not be made: report whatever is there now.
  return authorizationStatus(folder);
}

LoadResult load(const std::string& folder) {
  LoadResult result;
  result.authorization = authorizationStatus(folder);
  if (result.authorization != ContactsAuthorization::authorized) return result;
  // The callback writes straight into result, so pairs from cards visited before a failure are
  // kept.
  result.error = AddressBook::enumerate(folder, [&](const AddressBook::Card& card) {
    ++result.contactsScanned;
    const std::string name = displayName(card);
    if (name.empty()) return;
    for (const std::string& number : card.phoneNumbers) result.directory.insert(number, name);
    for (const std::string& address : card.emailAddresses) result.directory.insert(address, name);
  });
  return result;
}

std::optional<std::string> misplacedCardsFolder(const std::string& folder, const std::string& elsewhere) {
  if (AddressBook::status(folder) != AddressBook::Status::notDetermined) return std::nullopt;
  for (const std::string& candidate : {elsewhere, Path::join(elsewhere, "Contacts")}) {
    std::error_code error;
    // The error_code forms report failure without throwing: a candidate that cannot be opened
    // leaves error set, and the search moves on to the next.
    for (std::filesystem::directory_iterator it(candidate, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // The length test keeps substr in range and passes over a file named just ".vcf"; "A.VCF"
      // counts.
      if (name.size() > 4 && UnicodeText::lowercased(name.substr(name.size() - 4)) == ".vcf") return candidate;
    }
  }
  return std::nullopt;
}

std::future<LoadResult> loadInBackground(const std::string& folder) {
  // The folder is captured by copy, since the caller's string may be gone before the thread reads
  // it. A future from std::async waits for its thread when destroyed, so dropping it blocks.
  return std::async(std::launch::async, [folder] { return load(folder); });
}

std::string displayName(const AddressBook::Card& card) {
  for (const std::string& candidate : {AddressBook::fullName(card), card.nickname, card.organization}) {
    std::string name = UnicodeText::trimmed(candidate);
    if (!name.empty()) return name;
  }
  return "";
}

}  // namespace tessaly::SystemContacts
