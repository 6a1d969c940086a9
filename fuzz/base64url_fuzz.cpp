// Base64URL text (link codes, remote names): what decodes encodes back to
// the same text.
#include "FuzzSupport.h"
#include "crypto/Base64URL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view input = fuzz::text(data, size);
  const auto bytes = Base64URL::decode(input);
  if (!bytes) return 0;
  fuzz::require(Base64URL::encode(*bytes) == input, "decoded Base64URL does not encode back to its text");
  return 0;
}
