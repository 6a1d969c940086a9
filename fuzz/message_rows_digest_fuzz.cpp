// The record of what a source's message table held up to a read position,
// as the archive keeps it: what reads reads back the same.
#include "FuzzSupport.h"
#include "ingest/MessageRowsDigest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::optional<MessageRowsDigest> digest = MessageRowsDigest::parse(fuzz::text(data, size));
  if (!digest) return 0;
  fuzz::require(MessageRowsDigest::parse(digest->text()) == digest, "a rows digest does not read back as written");
  return 0;
}
