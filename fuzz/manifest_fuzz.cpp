// MANIFEST.json is read back from the owner's folder, where anything may have
// changed it: decoding must either give a manifest or fail with
// JsonDecodeError, and a decoded manifest must survive its own encoding. The
// summary the Health screen reads as a stream either fails the same way or
// gives exactly the manifest's own fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/Json.h"
#include "proof/VorpManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace VorpManifest = tessaly::VorpManifest;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<VorpManifest::Summary> summary;
  try {
    summary = VorpManifest::decodeSummary(bytes);
  } catch (const tessaly::JsonDecodeError&) {
  }
  VorpManifest::File manifest;
  try {
    manifest = VorpManifest::decode(bytes);
  } catch (const tessaly::JsonDecodeError&) {
    return 0;
  }
  if (!summary || !(*summary == VorpManifest::Summary{manifest.generatedAt, manifest.messageCount, manifest.chainHead,
                                                      manifest.owner}))
    std::abort();
  if (!(VorpManifest::decode(VorpManifest::encode(manifest)) == manifest)) std::abort();
  return 0;
}
