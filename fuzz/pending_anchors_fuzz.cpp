// pending-anchors.json as the app and qxctl read it: any bytes either fail
// with JsonDecodeError (the queue is then treated as empty and left alone) or
// decode into a queue that survives a write and a read unchanged.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/Json.h"
#include "common/JsonWriter.h"
#include "proof/PendingAnchor.h"
#include "settings/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  PendingAnchorsFile file;
  try {
    file = ConfigFile::decodeFile<PendingAnchorsFile>("pending-anchors.json", fuzz::text(data, size));
  } catch (const JsonDecodeError&) {
    return 0;
  }
  const std::string written = ConfigFile::encode(toJson(file));
  fuzz::require(ConfigFile::decodeFile<PendingAnchorsFile>("pending-anchors.json", written) == file,
                "a decoded queue survives a write and a read");
  return 0;
}
