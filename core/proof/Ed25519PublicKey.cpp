/*
 * Checks Ed25519 signatures through OpenSSL's EVP interface. An object keeps just the raw bytes:
 * the constructor builds an OpenSSL key from them once as a test, and verify() builds a fresh one
 * for each call. A signature that does not match gives false, while a failure to set up OpenSSL
 * throws CryptoError.
 */
#include "proof/Ed25519PublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "crypto/CryptoError.h"

namespace tessaly {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key makeKey(const uint8_t* raw) {
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, Ed25519PublicKey::keyBytes));
  if (!key) throw CryptoError::fromOpenSsl("Ed25519 public key");
  return key;
}

}  // namespace

Ed25519PublicKey::Ed25519PublicKey(std::span<const uint8_t> raw) {
  // Must come before the copy, which would run past the 32-byte array if given a longer span.
  if (raw.size() != keyBytes) throw std::invalid_argument("an Ed25519 public key is 32 bytes");
  std::copy(raw.begin(), raw.end(), raw_.begin());
  makeKey(raw_.data());
}

bool Ed25519PublicKey::verify(std::span<const uint8_t> signature, std::string_view message) const {
  if (signature.size() != signatureBytes) return false;
  const Key key = makeKey(raw_.data());
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) throw CryptoError::fromOpenSsl("Ed25519 verify");
  // The digest argument stays null because Ed25519 does its own hashing; the message is passed
  // whole in one call, not in updates.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    throw CryptoError::fromOpenSsl("Ed25519 verify");
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A bad signature leaves a reason on OpenSSL's queue; it is an answer, not a failure.
  ERR_clear_error();
  return rc == 1;
}

}  // namespace tessaly
