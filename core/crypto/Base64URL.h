#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// URL-safe base64 without "=" fill. The decoder accepts only the one
// canonical encoding of each byte string.
namespace Base64URL {

std::string encode(const std::vector<uint8_t>& bytes);
std::string encode(std::string_view bytes);
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace Base64URL
}  // namespace tessaly
