// The USB report comes from another program's output: any bytes, read as the
// JSON report and as the property-list report, must give a list of devices or
// nothing, never a crash, a stack overflow or a read past the input.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ingest/DeviceWatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = tessaly::fuzz::text(data, size);
  (void)tessaly::DeviceWatcher::devicesFromJSONReport(bytes);
  (void)tessaly::DeviceWatcher::devicesFromPlistReport(bytes);
  return 0;
}
