#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// The primitives the envelope and the key material are built from, over
// OpenSSL 3. Internal to the store: other code seals, names and makes keys
// through VorpCrypto and VorpKeyMaterial. Failures of the library itself are
// CryptoError; wrong sizes passed in are std::invalid_argument.
namespace CryptoPrimitives {

inline constexpr size_t aesKeyBytes = 32;
inline constexpr size_t gcmNonceBytes = 12;
inline constexpr size_t gcmTagBytes = 16;

// Fills `out` from the system's secure random source; throws rather than
// return bytes the generator did not vouch for.
void randomBytes(std::span<uint8_t> out);

// HKDF with SHA-256 (RFC 5869) without salt, which is the same as a salt of
// 32 zero bytes; `length` bytes of output (at most 255 * 32).
std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> info,
                                size_t length);

// HMAC with SHA-256 (RFC 2104).
std::array<uint8_t, 32> hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message);

// AES-256-GCM encryption with a 96-bit nonce. `ciphertext` must be as long
// as `plaintext` (it may be the same memory); the 16-byte tag goes to `tag`.
void aes256GcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                   std::span<const uint8_t> plaintext, std::span<uint8_t> ciphertext,
                   std::span<uint8_t, gcmTagBytes> tag);

// AES-256-GCM decryption and tag check. False when the tag does not verify
// or the cipher fails; `plaintext` (as long as `ciphertext`) is then zeroed,
// so unauthenticated bytes never reach the caller.
bool aes256GcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                   std::span<const uint8_t> ciphertext, std::span<const uint8_t, gcmTagBytes> tag,
                   std::span<uint8_t> plaintext);

}  // namespace CryptoPrimitives
}  // namespace tessaly
