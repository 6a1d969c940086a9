// Recovery strings typed or pasted by the user: a key read from one gives the
// same key again through its own recovery string.
#include <exception>

#include "FuzzSupport.h"
#include "crypto/VorpKeyMaterial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  try {
    const SymmetricKey key = VorpKeyMaterial::key(fuzz::text(data, size));
    const SymmetricKey again = VorpKeyMaterial::key(VorpKeyMaterial::recoveryString(key));
    fuzz::require(VorpKeyMaterial::recoveryString(again) == VorpKeyMaterial::recoveryString(key),
                  "a recovery string does not give its key back");
  } catch (const std::exception&) {
  }
  return 0;
}
