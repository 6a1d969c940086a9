// resume-state.json and abandoned-uploads.json as the backup engine reads
// them at start-up: any bytes either decode into entries that survive a
// write and a read unchanged, or fail with JsonDecodeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/AbandonedUploads.h"
#include "backup/ResumeStore.h"
#include "common/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto entries = tessaly::ResumeStore::decode(text);
    if (tessaly::ResumeStore::decode(tessaly::ResumeStore::encode(entries)) != entries) __builtin_trap();
  } catch (const tessaly::JsonDecodeError&) {
  }
  try {
    const auto uploads = tessaly::AbandonedUploads::decode(text);
    if (tessaly::AbandonedUploads::decode(tessaly::AbandonedUploads::encode(uploads)) != uploads) __builtin_trap();
  } catch (const tessaly::JsonDecodeError&) {
  }
  return 0;
}
