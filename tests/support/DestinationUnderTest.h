#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backup/BackupDestination.h"
#include "backup/RetryPolicy.h"
#include "support/S3rverPeer.h"

namespace tessaly::test {

// The two stores a backup test runs against: a folder on a drive, and the
// independent S3 server.
enum class DestinationKind { folder, s3 };

// Waits that return at once: a test never sleeps through a retry.
RetryPolicy::Waiting noWaits();

// The test name's suffix for each kind ("Folder", "S3").
std::string destinationKindName(DestinationKind kind);

// One destination of a kind for a test, storing under `storage`: the folder
// "<storage>/dest" on a drive named "Drive", or the S3 server's bucket
// "bucket" (its files under `storage`), reached over loopback.
class DestinationUnderTest {
 public:
  // Why that kind cannot run here (the S3 server is not installed), or
  // nothing when it can: a test skips with it.
  static std::optional<std::string> unavailableReason(DestinationKind kind);

  DestinationUnderTest(DestinationKind kind, const std::string& storage);

  const std::shared_ptr<const BackupDestination>& destination() const { return destination_; }
  // The S3 server, for a test that reaches it in another way (none for a folder).
  const S3rverPeer* peer() const { return peer_.get(); }

 private:
  std::unique_ptr<S3rverPeer> peer_;
  std::shared_ptr<const BackupDestination> destination_;
};

}  // namespace tessaly::test
