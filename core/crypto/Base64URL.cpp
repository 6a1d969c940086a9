/*
 * Leaves standard base64 to OpenSSL and translates around it: encoding swaps "+" and "/" for "-"
 * and "_" and drops the "=" fill, decoding puts all three back. Decoding finishes by encoding its
 * own result and comparing, so the two directions must stay exact inverses.
 */
#include "crypto/Base64URL.h"

#include <openssl/evp.h>

namespace tessaly::Base64URL {
namespace {

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // writes: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  std::string url;
  url.reserve(out.size());
  for (char c : out) {
    if (c == '=') continue;
    url.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return url;
}

std::string encode(const std::vector<uint8_t>& bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 2);
  for (char c : text) {
    if (!isAlphabet(c)) return std::nullopt;
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  const size_t r = standard.size() % 4;
  // One leftover character carries six bits, less than a byte, so no input encodes to this length.
  // Remainders 2 and 3 take two and one fill characters.
  if (r == 1) return std::nullopt;
  const size_t fill = r == 0 ? 0 : 4 - r;
  standard.append(fill, '=');
  std::vector<uint8_t> out(standard.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  if (n < 0 || static_cast<size_t>(n) < fill) return std::nullopt;
  // EVP_DecodeBlock counts the fill positions as zero bytes.
  out.resize(static_cast<size_t>(n) - fill);
  // Only the encoding whose unused low bits are zero is canonical.
  if (encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace tessaly::Base64URL
