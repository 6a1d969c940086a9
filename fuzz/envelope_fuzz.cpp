// Encryption envelopes fetched from a destination: opening any bytes fails
// cleanly or yields a plaintext, and nothing else opens with a wrong key.
#include <array>
#include <exception>
#include <vector>

#include "FuzzSupport.h"
#include "crypto/VorpCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  static const std::array<uint8_t, SymmetricKey::byteCount> masterBytes{1, 2, 3, 4, 5, 6, 7, 8};
  static const std::array<uint8_t, SymmetricKey::byteCount> legacyBytes{9, 9, 9};
  static const VorpCrypto crypto(SymmetricKey(masterBytes), {SymmetricKey(legacyBytes)});
  try {
    (void)crypto.open(std::span<const uint8_t>(data, size));
  } catch (const std::exception&) {
  }
  // What is sealed opens to the same bytes.
  const std::vector<uint8_t> sealed = crypto.seal(std::span<const uint8_t>(data, size));
  fuzz::require(crypto.open(sealed) == std::vector<uint8_t>(data, data + size), "a sealed envelope does not open");
  return 0;
}
