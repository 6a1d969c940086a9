#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::test {

// Bytes from hexadecimal text (either case, no separators); throws
// std::invalid_argument on anything else.
std::vector<uint8_t> fromHex(std::string_view hex);

// The bytes of a text, for tests that seal or name strings.
std::vector<uint8_t> bytesOf(std::string_view text);

}  // namespace tessaly::test
