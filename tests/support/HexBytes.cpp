/*
 * Turns test text into byte vectors, either as pairs of hex digits or character by character, and
 * throws rather than return part of a result.
 */
#include "support/HexBytes.h"

#include <stdexcept>

namespace tessaly::test {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd-length hex text");
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not hex: " + std::string(hex));
    // The high digit comes first: "1f" gives 1 * 16 + 15 = 31.
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace tessaly::test
