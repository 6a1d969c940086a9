// A health record as another Mac of the household may have written it: any
// bytes either decode into a record that can be written and read again, or
// fail with JsonDecodeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/OwnerHealthRecord.h"
#include "common/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tessaly::OwnerHealthRecord record = tessaly::OwnerHealthRecord::decode(text);
    const tessaly::OwnerHealthRecord again = tessaly::OwnerHealthRecord::decode(record.encoded());
    if (again.owner != record.owner || again.objectCount != record.objectCount ||
        again.storedBytes != record.storedBytes || again.lastRunSucceeded != record.lastRunSucceeded ||
        again.lastFailureReason != record.lastFailureReason || again.lastRunAt.has_value() != record.lastRunAt.has_value())
      __builtin_trap();
  } catch (const tessaly::JsonDecodeError&) {
  }
  return 0;
}
