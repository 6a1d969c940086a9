/*
 * Derives content and name keys from master keys, seals and opens envelopes with the former and
 * turns logical keys into storage paths with the latter. Both ways of sealing put the plaintext at
 * its final offset and meet in sealPlaced, which writes header and nonce before it and encrypts it
 * there. Opening reads the same offsets back, so a change to any of them changes the stored
 * format.
 */
#include "crypto/VorpCrypto.h"

#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>

#include "common/Digest.h"
#include "crypto/CryptoPrimitives.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

// Four magic bytes and the version make 5, the nonce takes offsets 5 to 16, and the ciphertext
// starts at 17. With the 16-byte tag that is the overhead of 33 asserted below.
constexpr size_t headerBytes = VorpCrypto::envelopeMagic.size() + 1;
constexpr size_t nonceOffset = headerBytes;
constexpr size_t ciphertextOffset = nonceOffset + CryptoPrimitives::gcmNonceBytes;
constexpr size_t tagBytes = CryptoPrimitives::gcmTagBytes;
static_assert(ciphertextOffset + tagBytes == VorpCrypto::envelopeOverhead);

std::span<const uint8_t> utf8Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

SymmetricKey deriveKey(const SymmetricKey& masterKey, std::string_view info) {
  std::vector<uint8_t> derived =
      CryptoPrimitives::hkdfSha256(masterKey.bytes(), utf8Bytes(info), SymmetricKey::byteCount);
  SymmetricKey key(std::span<const uint8_t, SymmetricKey::byteCount>(derived.data(), SymmetricKey::byteCount));
  // A vector frees its memory without overwriting it, so the derived bytes are wiped once the key
  // holds its own copy.
  OPENSSL_cleanse(derived.data(), derived.size());
  return key;
}

// Different infos give unrelated keys from one master key. Changing the first would make existing
// envelopes unreadable, changing the second would make stored objects unfindable by name.
constexpr std::string_view contentInfo = "Tessaly/content/v1";
constexpr std::string_view namesInfo = "Tessaly/names/v1";

std::vector<SymmetricKey> deriveAll(const std::vector<SymmetricKey>& masterKeys, std::string_view info) {
  std::vector<SymmetricKey> keys;
  keys.reserve(masterKeys.size());
  for (const SymmetricKey& k : masterKeys) keys.push_back(deriveKey(k, info));
  return keys;
}

// With a MAC starting "ab12" and the prefix "backup/", the result is "backup/ab/12/" followed by
// all 64 digits.
std::string layout(const SymmetricKey& nameKey, std::string_view logicalKey, std::string_view prefix) {
  const std::array<uint8_t, 32> mac = CryptoPrimitives::hmacSha256(nameKey.bytes(), utf8Bytes(logicalKey));
  const std::string h = Digest::toHex(mac.data(), mac.size());
  std::string name;
  if (!prefix.empty()) {
    // Only one slash goes: "a//" still yields a double slash, and a prefix of just "/" yields a
    // name that starts with one.
    if (prefix.back() == '/') prefix.remove_suffix(1);
    name.append(prefix).push_back('/');
  }
  name.append(h, 0, 2).append("/").append(h, 2, 2).append("/").append(h);
  return name;
}

}  // namespace

VorpCrypto::VorpCrypto(const SymmetricKey& masterKey, const std::vector<SymmetricKey>& legacyKeys)
    : contentKey(deriveKey(masterKey, contentInfo)),
      nameKey(deriveKey(masterKey, namesInfo)),
      legacyContentKeys(deriveAll(legacyKeys, contentInfo)),
      legacyNameKeys(deriveAll(legacyKeys, namesInfo)) {}

std::vector<uint8_t> VorpCrypto::seal(std::span<const uint8_t> plaintext) const {
  // Drawn afresh for each envelope, because repeating a GCM nonce under the same key breaks both
  // secrecy and the tag.
  std::array<uint8_t, CryptoPrimitives::gcmNonceBytes> nonce;
  CryptoPrimitives::randomBytes(nonce);
  return sealWithNonce(plaintext, nonce);
}

void VorpCrypto::sealInPlace(std::vector<uint8_t>& buffer) const {
  std::array<uint8_t, CryptoPrimitives::gcmNonceBytes> nonce;
  CryptoPrimitives::randomBytes(nonce);
  sealInPlaceWithNonce(buffer, nonce);
}

std::vector<uint8_t> VorpCrypto::sealWithNonce(std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t, 12> nonce) const {
  std::vector<uint8_t> envelope(plaintext.size() + envelopeOverhead);
  std::copy(plaintext.begin(), plaintext.end(), envelope.begin() + ciphertextOffset);
  sealPlaced(envelope, nonce);
  return envelope;
}

void VorpCrypto::sealInPlaceWithNonce(std::vector<uint8_t>& buffer, std::span<const uint8_t, 12> nonce) const {
  // The length has to be read before the resize. The text then moves up 17 bytes, with memmove
  // because the two ranges overlap once it is longer than that.
  const size_t length = buffer.size();
  buffer.resize(length + envelopeOverhead);
  ::memmove(buffer.data() + ciphertextOffset, buffer.data(), length);
  sealPlaced(buffer, nonce);
}

void VorpCrypto::sealPlaced(std::vector<uint8_t>& envelope, std::span<const uint8_t, 12> nonce) const {
  // The header must be in place before the cipher runs, since its bytes go in as additional data.
  // Callers pass an envelope already sized to the text plus 33 bytes.
  std::copy(envelopeMagic.begin(), envelopeMagic.end(), envelope.begin());
  envelope[envelopeMagic.size()] = envelopeVersion;
  std::copy(nonce.begin(), nonce.end(), envelope.begin() + nonceOffset);
  const std::span<uint8_t> out(envelope);
  const std::span<uint8_t> text = out.subspan(ciphertextOffset, envelope.size() - envelopeOverhead);
  // Encrypted where it lies: the cipher reads each block before it writes it.
  CryptoPrimitives::aes256GcmSeal(contentKey.bytes(), nonce, out.first(headerBytes), text, text, out.last<tagBytes>());
}

std::vector<uint8_t> VorpCrypto::open(std::span<const uint8_t> envelope) const {
  // Checked in this order so each message names the first thing wrong.
  if (envelope.size() < static_cast<size_t>(envelopeOverhead))
    throw VorpError::verificationFailed("envelope too short (" + std::to_string(envelope.size()) +
                                        " bytes) — truncated or not a Penwold object");
  // The length check above keeps this read and the fixed offsets below within the envelope.
  if (!std::equal(envelopeMagic.begin(), envelopeMagic.end(), envelope.begin()))
    throw VorpError::verificationFailed("not a Penwold envelope (bad magic)");
  const uint8_t version = envelope[envelopeMagic.size()];
  if (version != envelopeVersion)
    throw VorpError::verificationFailed("unsupported envelope version " + std::to_string(version));

  const auto header = envelope.first(headerBytes);
  const auto nonce = envelope.subspan(nonceOffset, CryptoPrimitives::gcmNonceBytes);
  // An envelope of exactly 33 bytes has an empty ciphertext and, if its tag verifies, opens to an
  // empty vector.
  const auto ciphertext = envelope.subspan(ciphertextOffset, envelope.size() - envelopeOverhead);
  const auto tag = envelope.last<tagBytes>();

  std::vector<uint8_t> plaintext(ciphertext.size());
  if (CryptoPrimitives::aes256GcmOpen(contentKey.bytes(), nonce, header, ciphertext, tag, plaintext)) return plaintext;
  // A failed attempt leaves `plaintext` zeroed at its full size, so the same buffer serves the
  // next key.
  for (const SymmetricKey& key : legacyContentKeys)
    if (CryptoPrimitives::aes256GcmOpen(key.bytes(), nonce, header, ciphertext, tag, plaintext)) return plaintext;
  throw VorpError::verificationFailed("could not decrypt: the object was modified, or this is the wrong key");
}

std::string VorpCrypto::remoteKey(std::string_view logicalKey, std::string_view prefix) const {
  return layout(nameKey, logicalKey, prefix);
}

std::vector<std::string> VorpCrypto::legacyRemoteKeys(std::string_view logicalKey, std::string_view prefix) const {
  std::vector<std::string> keys;
  keys.reserve(legacyNameKeys.size());
  for (const SymmetricKey& k : legacyNameKeys) keys.push_back(layout(k, logicalKey, prefix));
  return keys;
}

std::vector<std::string> VorpCrypto::candidateRemoteKeys(std::string_view logicalKey, std::string_view prefix) const {
  std::vector<std::string> keys{remoteKey(logicalKey, prefix)};
  // The temporary vector lives until the loop ends, so its strings can be moved out. Duplicates
  // stay: a legacy key equal to the master key gives the same name twice.
  for (std::string& k : legacyRemoteKeys(logicalKey, prefix)) keys.push_back(std::move(k));
  return keys;
}

bool VorpCrypto::data(std::span<const uint8_t> haystack, std::span<const uint8_t> needle) {
  // An empty needle counts as absent here, whereas memmem would report a match at the start.
  if (needle.empty() || needle.size() > haystack.size()) return false;
  // glibc's memmem is linear-time; payloads here run to many megabytes.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace tessaly
