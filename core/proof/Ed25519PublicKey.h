#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessaly {

// A raw 32-byte Ed25519 public key (RFC 8032), checked with OpenSSL.
class Ed25519PublicKey {
 public:
  static constexpr size_t keyBytes = 32;
  static constexpr size_t signatureBytes = 64;

  // Throws std::invalid_argument when the key is not 32 bytes and CryptoError
  // when OpenSSL does not accept it.
  explicit Ed25519PublicKey(std::span<const uint8_t> raw);

  // True when the signature is a valid Ed25519 signature of the message.
  bool verify(std::span<const uint8_t> signature, std::string_view message) const;

  const std::array<uint8_t, keyBytes>& raw() const { return raw_; }

 private:
  std::array<uint8_t, keyBytes> raw_{};
};

}  // namespace tessaly
