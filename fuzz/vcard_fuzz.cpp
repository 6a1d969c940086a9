// vCard files from the contacts folder: any bytes (UTF-8 or UTF-16 with a
// byte-order mark, any line ends) give a list of cards, never a crash, and
// every text taken from them is valid UTF-8 once a display name is made.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/AddressBook.h"
#include "common/UnicodeText.h"
#include "contacts/SystemContacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const AddressBook::Card& card : AddressBook::parse(bytes)) {
    if (!UnicodeText::isValidUtf8(SystemContacts::displayName(card))) std::abort();
  }
  return 0;
}
