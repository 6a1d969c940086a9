// vCard files of the Contacts folder.
#include "AddressBook.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tessaly::AddressBook::parse(tessaly::fuzz::text(data, size));
  return 0;
}
