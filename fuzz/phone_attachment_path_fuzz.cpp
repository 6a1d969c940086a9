// A phone's Messages database records where each attachment's file lies, in
// any bytes: mapped to the place a backup's index lists, every input gives
// that place or none, never a crash or a read past the input, and a place
// that is given always lies in the phone's Messages attachments folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "store/IOSBackupLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view recorded = tessaly::fuzz::text(data, size);
  const std::optional<std::string> relative = tessaly::IOSBackupLayout::attachmentRelativePath(recorded);
  if (relative && relative->rfind("Library/SMS/Attachments/", 0) != 0) std::abort();
  return 0;
}
