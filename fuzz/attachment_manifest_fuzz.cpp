// The attachment manifest (attachments-manifest.json) of an owner's store.
#include <exception>

#include "FuzzSupport.h"
#include "common/JsonWriter.h"
#include "ingest/AttachmentStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  AttachmentStore::Manifest manifest;
  try {
    manifest = fromJson<AttachmentStore::Manifest>(JsonRead::parse(fuzz::text(data, size)), DateForm::iso8601);
  } catch (const std::exception&) {
    return 0;
  }
  (void)manifest.hashIndex();
  // Called outside both try blocks, so an exception thrown while indexing a decoded manifest ends
  // the run as a finding.
  std::string written;
  try {
    written = JsonWriter::pretty(toJson(manifest, DateForm::iso8601));
  } catch (const std::exception&) {
    // A decoded manifest may fail to encode; only one that was written must read back.
    return 0;
  }
  try {
    (void)fromJson<AttachmentStore::Manifest>(JsonRead::parse(written), DateForm::iso8601);
  } catch (const std::exception&) {
    // Only a failed decode counts here; the values are not compared.
    fuzz::require(false, "a manifest that was written does not read back");
  }
  return 0;
}
