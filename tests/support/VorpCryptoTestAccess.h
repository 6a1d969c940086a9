#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/VorpCrypto.h"

namespace tessaly {

// Lets a test seal with a nonce of its choosing, to compare an envelope
// byte for byte with one made by another implementation.
struct VorpCryptoTestAccess {
  static std::vector<uint8_t> sealWithNonce(const VorpCrypto& crypto, std::span<const uint8_t> plaintext,
                                            const std::array<uint8_t, 12>& nonce) {
    return crypto.sealWithNonce(plaintext, nonce);
  }
  static void sealInPlaceWithNonce(const VorpCrypto& crypto, std::vector<uint8_t>& buffer,
                                   const std::array<uint8_t, 12>& nonce) {
    crypto.sealInPlaceWithNonce(buffer, nonce);
  }
};

}  // namespace tessaly
