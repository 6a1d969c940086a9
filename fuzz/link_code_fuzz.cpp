// Link-code decoding of arbitrary pasted text: it either yields a payload or
// throws LinkError, never anything else; a decoded payload encodes again to
// a code that decodes to the same payload, and a join plan can be made from
// it without throwing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/JoinPlan.h"
#include "backup/LinkCode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LinkCode::Payload payload;
  try {
    payload = LinkCode::decode(text);
  } catch (const LinkCode::LinkError&) {
    return 0;
  }
  LinkCode::Payload again;
  try {
    again = LinkCode::decode(LinkCode::encode(payload));
  } catch (const std::exception&) {
    // Texts that are not UTF-8 cannot be written as JSON; decoding let them
    // through only if the JSON parser did, which it does not.
    std::abort();
  }
  payload.version = LinkCode::currentVersion;
  if (!(again == payload)) std::abort();
  (void)payload.description();
  (void)JoinPlan::make(payload, "fuzz", std::string("Fuzz Tester"), {"fuzz", "sam"});
  return 0;
}
