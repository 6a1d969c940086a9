// A phone backup's Info.plist and Manifest.plist, in either form: the checks
// before libplist and libplist itself, then the reads the backup listing makes.
#include <plist/plist.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "common/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const PropertyList::Node root = PropertyList::parse(fuzz::text(data, size));
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return 0;
  for (const char* key : {"Unique Identifier", "Device Name", "Product Name", "Product Type", "Serial Number",
                          "Last Backup Date", "IsEncrypted"}) {
    plist_t node = plist_dict_get_item(root.get(), key);
    if (node == nullptr) continue;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        uint64_t length = 0;
        (void)plist_get_string_ptr(node, &length);
        break;
      }
      case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        break;
      }
      default: break;
    }
  }
  return 0;
}
