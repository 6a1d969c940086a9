// The Messages preference file is read from the user's disk: any bytes must
// give a setting, never a crash, a hang or a read past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/RetentionReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto preferences = tessaly::RetentionReader::preferences(bytes)) {
    const tessaly::RetentionPolicy::Setting setting = tessaly::RetentionReader::setting(*preferences);
    (void)setting.appleLabel();
  }
  return 0;
}
