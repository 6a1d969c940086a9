/*
 * Builds an error's whole text once, at construction, from a prefix chosen by kind, and keeps kind
 * and detail apart.
 */
#include "records/VorpError.h"

namespace tessaly {

const char* VorpError::prefix(Kind kind) {
  switch (kind) {
    case Kind::sqlite: return "sqlite: ";
    case Kind::sourceUnreachable: return "source unreachable: ";
    case Kind::destinationNotMounted: return "destination volume not mounted: ";
    case Kind::blobMissing: return "blob missing: ";
    case Kind::verificationFailed: return "verification failed: ";
    case Kind::registryNotFound: return "registry not found: ";
    case Kind::cancelled: return "run cancelled: ";
    case Kind::searchIndexIncomplete: return "";
    case Kind::keyring: return "";
    case Kind::archiveMissing: return "";
  }
  return "";
}

// The base is initialised first and only copies from detail, so moving it afterwards leaves what()
// intact: blobMissing with "x" gives "blob missing: x".
VorpError::VorpError(Kind kind, std::string detail)
    : std::runtime_error(prefix(kind) + detail), kind_(kind), detail_(std::move(detail)) {}

}  // namespace tessaly
