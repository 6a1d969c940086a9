#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// Each byte as two lower-case hexadecimal digits ("%02x"), in order; joined
// without a separator they are the text form of a digest.
std::vector<std::string> hexByteStrings(std::span<const uint8_t> bytes);

}  // namespace tessaly
