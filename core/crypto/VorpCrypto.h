#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SymmetricKey.h"

namespace tessaly {

// One owner's encryption context for off-site copies: the content and name
// keys derived from the owner's master key, and the same pair for each older
// master key, so objects sealed or named under an earlier key stay readable
// and findable after a key change.
//
// Envelope layout (no separators, no length fields):
//   "QXE1" | version 1 | 12-byte random nonce | AES-256-GCM ciphertext | 16-byte tag
// with the 5-byte header as additional authenticated data; n + 33 bytes for n
// bytes of plaintext.
//
// Immutable in use and safe to share between threads: every operation is a
// pure function of its arguments and the keys, apart from the random nonce of
// seal().
struct VorpCrypto {
  SymmetricKey contentKey;
  SymmetricKey nameKey;
  std::vector<SymmetricKey> legacyContentKeys;
  std::vector<SymmetricKey> legacyNameKeys;

  static constexpr std::array<uint8_t, 4> envelopeMagic{'Q', 'X', 'E', '1'};
  static constexpr uint8_t envelopeVersion = 1;
  static constexpr int64_t envelopeOverhead = int64_t{envelopeMagic.size()} + 29;

  // Derives the keys with HKDF-SHA256 (no salt) under the infos
  // "Tessaly/content/v1" and "Tessaly/names/v1"; the master keys themselves
  // are not kept. Legacy keys keep their order.
  VorpCrypto(const SymmetricKey& masterKey, const std::vector<SymmetricKey>& legacyKeys);

  // A fresh envelope under contentKey; legacy keys never seal. Throws
  // CryptoError only when the cipher or the random source fails.
  std::vector<uint8_t> seal(std::span<const uint8_t> plaintext) const;
  // seal() of the buffer's bytes, made in the buffer itself: it grows by
  // envelopeOverhead (within its capacity when that has room), so a large
  // part is never held twice.
  void sealInPlace(std::vector<uint8_t>& buffer) const;

  // The plaintext of an envelope, trying contentKey and then each legacy
  // content key in order. Every failure is VorpError::verificationFailed;
  // a tampered envelope and a wrong key read the same.
  std::vector<uint8_t> open(std::span<const uint8_t> envelope) const;

  // The opaque name of a logical key at a destination:
  // <prefix>/<h0h1>/<h2h3>/<h>, h the 64 lower-case hex digits of
  // HMAC-SHA256(nameKey, logicalKey). One trailing "/" of the prefix is
  // dropped; an empty prefix gives no leading segment at all.
  std::string remoteKey(std::string_view logicalKey, std::string_view prefix) const;
  // The same name under each legacy name key, in legacy order.
  std::vector<std::string> legacyRemoteKeys(std::string_view logicalKey, std::string_view prefix) const;
  // remoteKey followed by legacyRemoteKeys: the names to try, in order, when
  // looking for an object that may have been stored under an older key.
  std::vector<std::string> candidateRemoteKeys(std::string_view logicalKey, std::string_view prefix) const;

  // True when `needle` is not empty and occurs as one contiguous run in
  // `haystack`.
  static bool data(std::span<const uint8_t> haystack, std::span<const uint8_t> needle);

 private:
  // Tests fix the nonce through this seam to check an envelope byte for
  // byte; nothing else may choose a nonce.
  friend struct VorpCryptoTestAccess;
  std::vector<uint8_t> sealWithNonce(std::span<const uint8_t> plaintext, std::span<const uint8_t, 12> nonce) const;
  void sealInPlaceWithNonce(std::vector<uint8_t>& buffer, std::span<const uint8_t, 12> nonce) const;
  // Seals an envelope whose plaintext already lies where its ciphertext goes.
  void sealPlaced(std::vector<uint8_t>& envelope, std::span<const uint8_t, 12> nonce) const;
};

}  // namespace tessaly
