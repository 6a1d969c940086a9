#pragma once

#include <string>

namespace tessaly::test {

// The shop that writes to the group "Deals Club".
inline const std::string kDealsShop = "+15550123";

// A Messages folder: Ann (3 messages, guids D-1, D-2 and D-11) beside the
// group "Deals Club" (chat200), where the shop writes 8 (D-3 to D-10); every
// row carries its sender's handle.
void writeDealsFolder(const std::string& folder);

}  // namespace tessaly::test
