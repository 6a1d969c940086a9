/*
 * Turns each byte into its own two-character string, high half first, so 0x0A keeps its leading
 * zero as "0a".
 */
#include "backup/HexByteStrings.h"

namespace tessaly {

std::vector<std::string> hexByteStrings(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (const uint8_t b : bytes) out.push_back(std::string{digits[b >> 4], digits[b & 15]});
  return out;
}

}  // namespace tessaly
