// resume-state.json as the backup engine reads it at start-up: any bytes
// either decode into resume entries that survive a write and a read
// unchanged, or fail with JsonDecodeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/ResumeStore.h"
#include "common/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto entries = tessaly::ResumeStore::decode(text);
    if (tessaly::ResumeStore::decode(tessaly::ResumeStore::encode(entries)) != entries) __builtin_trap();
  } catch (const tessaly::JsonDecodeError&) {
  }
  return 0;
}
