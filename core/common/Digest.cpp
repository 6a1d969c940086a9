/*
 * Computes message digests with OpenSSL, either in one call or piece by piece through a hasher
 * that owns an EVP context. The one-call functions run the same hasher: construct, update, finish,
 * then optionally convert to hex.
 */
#include "common/Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/PlatformError.h"

namespace tessaly::Digest {
namespace {

const EVP_MD* md(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::md5: return EVP_md5();
    case Algorithm::sha1: return EVP_sha1();
    case Algorithm::sha256: return EVP_sha256();
  }
  return EVP_sha256();
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
};

Hasher::Hasher(Algorithm algorithm) : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, md(algorithm), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so both allocations are released
    // here. Freeing a null context is harmless.
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
    throw std::runtime_error("digest unavailable");
  }
}

Hasher::~Hasher() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Hasher::update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

void Hasher::update(std::string_view data) { update(data.data(), data.size()); }

std::vector<uint8_t> Hasher::finish() {
  // Sized for the largest digest, then cut to the length OpenSSL reports, such as 32 bytes for
  // SHA-256. Finalising ends the context, so no update may follow.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  out.resize(len);
  return out;
}

std::vector<uint8_t> bytes(Algorithm algorithm, std::string_view data) {
  Hasher h(algorithm);
  h.update(data);
  return h.finish();
}

std::string hex(Algorithm algorithm, std::string_view data) { return toHex(bytes(algorithm, data)); }

std::string toHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: 0x3f gives "3f".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace tessaly::Digest
