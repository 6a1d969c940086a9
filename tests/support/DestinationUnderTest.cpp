/*
 * Lets one test body run against either kind of store: the constructor picks the implementation,
 * and callers see just the common BackupDestination.
 */
#include "support/DestinationUnderTest.h"

#include "backup/HttpSession.h"
#include "backup/LocalDestination.h"
#include "backup/S3Destination.h"
#include "backup/SigV4Signer.h"

namespace tessaly::test {

// The second function is a clock that stands still at 0, so no time seems to pass between
// attempts.
RetryPolicy::Waiting noWaits() {
  return {[](uint64_t) {}, [] { return uint64_t{0}; }};
}

std::string destinationKindName(DestinationKind kind) {
  return kind == DestinationKind::folder ? "Folder" : "S3";
}

std::optional<std::string> DestinationUnderTest::unavailableReason(DestinationKind kind) {
  if (kind == DestinationKind::s3) return S3rverPeer::unavailableReason();
  return std::nullopt;
}

DestinationUnderTest::DestinationUnderTest(DestinationKind kind, const std::string& storage) {
  if (kind == DestinationKind::s3) {
    // The server comes first because the destination needs its endpoint. As peer_ is also declared
    // first, this object lets go of destination_ before the server is destroyed.
    peer_ = std::make_unique<S3rverPeer>(TESSALY_SOURCE_DIR, storage);
    destination_ = std::make_shared<S3Destination>("s3rver", "s3rver", "test", "bucket", peer_->endpoint(),
                                                   SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"), std::nullopt,
                                                   std::make_shared<HttpSession>(), noWaits());
  } else {
    destination_ = std::make_shared<LocalDestination>(LocalDestination::volume(storage + "/dest", "Drive"));
  }
}

}  // namespace tessaly::test
