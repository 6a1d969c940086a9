// Seal files come from anywhere a user keeps an export: decoding must either
// give a seal or fail with SealError, and a decoded seal must come back
// unchanged from its own canonical bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proof/SealError.h"
#include "proof/SealFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessaly::SealFile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SealFile seal;
  try {
    seal = SealFile::decode(bytes);
  } catch (const tessaly::SealError&) {
    return 0;
  }
  if (!(SealFile::decode(seal.canonicalJSON()) == seal)) std::abort();
  return 0;
}
