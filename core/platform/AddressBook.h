#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The address book on Linux: vCard files (.vcf, versions 2.1, 3 and 4) in the
// "Contacts" folder inside the settings folder. Only the fields the name
// rules read are kept. Nothing is ever written to the cards.
namespace AddressBook {

// One card. Texts are unescaped; fields the card lacks are empty.
struct Card {
  std::string formattedName;                // FN
  std::string givenName;                    // N, second component
  std::string familyName;                   // N, first component
  std::string nickname;                     // NICKNAME, first of the list
  std::string organization;                 // ORG, first component
  std::vector<std::string> phoneNumbers;    // TEL, in card order, without a "tel:" scheme or an extension
  std::vector<std::string> emailAddresses;  // EMAIL, in card order

  friend bool operator==(const Card&, const Card&) = default;
};

// Permission to read the address book: the folder is missing
// (notDetermined), something there cannot be read as a folder (denied), or it
// can (authorized).
enum class Status { notDetermined, denied, authorized };

// The settings folder's "Contacts" folder.
std::string defaultFolder();

Status status(const std::string& folder);

// Creates the folder (0700, with missing parents) when nothing is there yet.
// True when it exists afterwards; false when it could not be created.
bool createFolder(const std::string& folder);

// The cards of one vCard file's bytes, in the order they begin. UTF-8 (with
// or without a byte-order mark), or UTF-16 of either byte order with its
// byte-order mark; a property that declares another CHARSET is converted from
// it, and QUOTED-PRINTABLE values (vCard 2.1) are decoded, soft line breaks
// included. Lines may end in CR LF, LF or CR alone; empty lines are dropped.
// Folded lines are unfolded; lines outside BEGIN:VCARD ... END:VCARD and
// unknown properties are ignored; a card without END at the end of the text
// still counts. A card embedded in another (AGENT) is a card of its own, and
// the outer card goes on after it.
std::vector<Card> parse(std::string_view text);

// Every card of every .vcf file in the folder (files in name order, cards in
// file order), handed to `visit` one by one. Reading stops at the first file
// that cannot be read; its error text is returned. A file that gives no card
// is read past, and once every file is read the returned text names it (the
// first one, and how many others). Nothing when every file gave cards.
std::optional<std::string> enumerate(const std::string& folder, const std::function<void(const Card&)>& visit);

// The card's full name as a name formatter gives it: FN, or given and family
// name joined by a space when FN is blank.
std::string fullName(const Card& card);

}  // namespace AddressBook
}  // namespace tessaly
