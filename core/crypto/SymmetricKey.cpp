/*
 * Copies, compares and wipes the bytes of a key, using OpenSSL calls because a compiler may drop a
 * plain memset before destruction and memcmp may stop at the first difference.
 */
#include "crypto/SymmetricKey.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tessaly {

SymmetricKey::SymmetricKey(std::span<const uint8_t, byteCount> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

std::optional<SymmetricKey> SymmetricKey::fromBytes(std::span<const uint8_t> bytes) {
  // Must come before first<byteCount>(), which is undefined on a shorter span.
  if (bytes.size() != byteCount) return std::nullopt;
  return SymmetricKey(bytes.first<byteCount>());
}

SymmetricKey::~SymmetricKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
  return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), SymmetricKey::byteCount) == 0;
}

}  // namespace tessaly
