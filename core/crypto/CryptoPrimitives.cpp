/*
 * Runs random generation, HKDF, HMAC and AES-GCM through OpenSSL. The keyed functions each make a
 * context per call, freed by a unique_ptr on every way out, while the fetched algorithm objects
 * are shared by all calls. Library failures throw with OpenSSL's error text; a cipher step or tag
 * that fails in aes256GcmOpen returns false instead, which lets a caller go on to another key.
 */
#include "crypto/CryptoPrimitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "crypto/CryptoError.h"

namespace tessaly::CryptoPrimitives {
namespace {

// EVP update calls take an int length; larger buffers go through in pieces.
constexpr size_t maxChunk = size_t{1} << 30;

// Algorithm objects are fetched once and kept for the life of the process:
// fetching on every call costs more than a short HMAC.
const EVP_CIPHER* aes256Gcm() {
  // A static local is initialised once even when threads race to the first call. A failed fetch is
  // kept as null, so later calls throw too instead of fetching again.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) throw CryptoError::fromOpenSsl("AES-256-GCM unavailable");
  return cipher;
}

EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) throw CryptoError::fromOpenSsl("HMAC unavailable");
  return mac;
}

EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throw CryptoError::fromOpenSsl("HKDF unavailable");
  return kdf;
}

// These deleters let a unique_ptr release each kind of context on a throw or an early return.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL reads parameters through non-const pointers but does not write them.
void* mutableData(std::span<const uint8_t> bytes) {
  // An empty span may hold a null pointer, which OpenSSL can take to mean that no value was given.
  // The static byte supplies a real address to go with the length 0.
  static uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

// The init calls take bare pointers without lengths, so a short key or nonce would be read past
// its end. Both must be checked before a context is set up.
void checkGcmSizes(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  if (key.size() != aesKeyBytes) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != gcmNonceBytes) throw std::invalid_argument("AES-256-GCM needs a 12-byte nonce");
}

// Feeds additional data (out == nullptr) or text through an initialised
// context. Returns false when the cipher refuses.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const uint8_t> in, uint8_t* out) {
  size_t done = 0;
  // Empty input makes no call at all, so an empty text whose output pointer is null is not
  // mistaken for additional data.
  while (done < in.size()) {
    // The context carries its state from piece to piece, so the result equals that of a single
    // call. An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB.
    const size_t n = std::min(maxChunk, in.size() - done);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out ? out + done : nullptr, &written, in.data() + done, int(n))
                           : EVP_DecryptUpdate(ctx, out ? out + done : nullptr, &written, in.data() + done, int(n));
    if (ok != 1) return false;
    // GCM gives one byte out for each byte in. Any other count would put `out + done` out of step
    // with the input.
    if (out != nullptr && static_cast<size_t>(written) != n) return false;
    done += n;
  }
  return true;
}

}  // namespace

void randomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t n = std::min(maxChunk, out.size() - done);
    if (RAND_bytes(out.data() + done, int(n)) != 1) {
      // Wipes the whole buffer, including pieces already filled, so a caller that catches the
      // exception does not hold a partly random key.
      OPENSSL_cleanse(out.data(), out.size());
      throw CryptoError::fromOpenSsl("secure random source failed");
    }
    done += n;
  }
}

std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> info,
                                size_t length) {
  // HKDF numbers its 32-byte output blocks with a single byte starting at 1, which caps the output
  // at 255 blocks, or 8160 bytes.
  if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF-SHA256 output length out of range");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf()));
  if (!ctx) throw CryptoError::fromOpenSsl("HKDF-SHA256");
  // A writable array, because the parameter constructor takes a char*. The length 0 passed with it
  // makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // Room for digest, key, info and the end marker. Without info the end marker moves up to the
  // third slot, since OpenSSL stops reading there.
  OSSL_PARAM params[4];
  size_t p = 0;
  params[p++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[p++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(inputKeyMaterial), inputKeyMaterial.size());
  if (!info.empty())
    params[p++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
  params[p] = OSSL_PARAM_construct_end();
  std::vector<uint8_t> out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    throw CryptoError::fromOpenSsl("HKDF-SHA256");
  }
  return out;
}

std::array<uint8_t, 32> hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac()));
  if (!ctx) throw CryptoError::fromOpenSsl("HMAC-SHA256");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  std::array<uint8_t, 32> out{};
  size_t outLength = 0;
  // The steps run left to right and stop at the first failure. An empty message skips the update
  // and still gets a MAC, and the final step must report all 32 bytes.
  if (EVP_MAC_init(ctx.get(), static_cast<const uint8_t*>(mutableData(key)), key.size(), params) != 1 ||
      (!message.empty() && EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1) ||
      EVP_MAC_final(ctx.get(), out.data(), &outLength, out.size()) != 1 || outLength != out.size())
    throw CryptoError::fromOpenSsl("HMAC-SHA256");
  return out;
}

void aes256GcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                   std::span<const uint8_t> plaintext, std::span<uint8_t> ciphertext,
                   std::span<uint8_t, gcmTagBytes> tag) {
  checkGcmSizes(key, nonce);
  // The cipher writes as many bytes as it reads and knows nothing of where the output buffer ends.
  if (ciphertext.size() != plaintext.size())
    throw std::invalid_argument("AES-256-GCM ciphertext buffer must match the plaintext");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  uint8_t finalOut[gcmTagBytes];  // GCM writes nothing here; the call needs somewhere to point
  int finalLength = 0;
  // The order is fixed by GCM: key and nonce, then additional data, then text, and the tag exists
  // only after the final step. A null context ends the chain before it is used.
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce.data(), nullptr) != 1 ||
      !update(ctx.get(), true, aad, nullptr) || !update(ctx.get(), true, plaintext, ciphertext.data()) ||
      EVP_EncryptFinal_ex(ctx.get(), finalOut, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(gcmTagBytes), tag.data()) != 1) {
    // Never leave half-encrypted output behind for a caller to send.
    OPENSSL_cleanse(ciphertext.data(), ciphertext.size());
    throw CryptoError::fromOpenSsl("AES-256-GCM seal");
  }
}

bool aes256GcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                   std::span<const uint8_t> ciphertext, std::span<const uint8_t, gcmTagBytes> tag,
                   std::span<uint8_t> plaintext) {
  checkGcmSizes(key, nonce);
  if (plaintext.size() != ciphertext.size())
    throw std::invalid_argument("AES-256-GCM plaintext buffer must match the ciphertext");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  uint8_t finalOut[gcmTagBytes];
  int finalLength = 0;
  // The tag is checked only at the final step, after the text has been
  // decrypted into `plaintext`; on any failure that output is wiped.
  const bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce.data(), nullptr) == 1 &&
                  update(ctx.get(), false, aad, nullptr) && update(ctx.get(), false, ciphertext, plaintext.data()) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(gcmTagBytes), mutableData(tag)) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), finalOut, &finalLength) == 1 && finalLength == 0;
  if (!ok) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    // This failure is reported by the return value alone. Entries left in the queue could
    // otherwise turn up in the message of a later, unrelated CryptoError on this thread.
    ERR_clear_error();
  }
  return ok;
}

}  // namespace tessaly::CryptoPrimitives
