#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Message digests over OpenSSL EVP, as lower-case hexadecimal text or raw
// bytes. File digests stream the file in blocks, so memory stays flat.
namespace Digest {

enum class Algorithm { md5, sha1, sha256 };

std::vector<uint8_t> bytes(Algorithm algorithm, std::string_view data);
std::string hex(Algorithm algorithm, std::string_view data);

std::string toHex(const uint8_t* data, size_t size);
inline std::string toHex(const std::vector<uint8_t>& data) { return toHex(data.data(), data.size()); }

// Incremental hashing, for data that arrives in pieces.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view data);
  void update(const void* data, size_t size);
  std::vector<uint8_t> finish();
  std::string finishHex() { return toHex(finish()); }

 private:
  struct State;
  State* state_;
};

}  // namespace Digest
}  // namespace tessaly
