#pragma once

#include <string>
#include <string_view>

#include "crypto/SymmetricKey.h"

namespace tessaly {

// Owner master keys and their recovery strings: the key's 32 bytes as
// unpadded RFC 4648 base32, upper-case, in 13 groups of 4 joined by "-"
// (64 characters). Reading forgives case and any separators but not a wrong
// character or a wrong length, and says which in words a user can act on.
namespace VorpKeyMaterial {

// A fresh key from the system's secure random source. Throws CryptoError
// only if that source fails; it never hands out a key it did not vouch for.
SymmetricKey generate();

// The grouped recovery string of a key.
std::string recoveryString(const SymmetricKey& key);

// The key a recovery text stands for. The text is upper-cased; only letters
// and number characters are read, anything else is skipped wherever it
// stands. Fails with VorpError::verificationFailed, first on a character
// outside the alphabet, then on a decoded length other than 32 bytes.
SymmetricKey key(std::string_view recoveryString);

}  // namespace VorpKeyMaterial
}  // namespace tessaly
