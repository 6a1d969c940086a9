#pragma once

#include <optional>
#include <string>

#include "app/model/BackupModel.h"
#include "app/model/DestinationConfig.h"

namespace penwold::test {

// Destinations as the tests add them, built by field name so that each field
// a test does not give keeps the record's own default (enabled, never tested
// or verified).

// A destination in a bucket: a cloud kind, or any kind left unconfigured.
DestinationConfig makeDestination(std::string id, DestinationConfig::Kind kind,
                                  std::optional<std::string> bucket = std::nullopt,
                                  std::optional<std::string> region = std::nullopt);
// A destination in a folder: a drive or a synced folder.
DestinationConfig folderDestination(std::string id, DestinationConfig::Kind kind, std::string localRoot);

// Sends what an S3 kind's factory built to the loopback S3 server at
// `endpoint`, everything else (id, name, note, bucket, keys, region, storage
// class) as built; other destinations pass unchanged.
BackupModel::DestinationPtr toS3Peer(BackupModel::DestinationPtr built, const std::string& endpoint);

// An adapter that keeps what an S3 kind's factory built in a folder of its
// own under `folder` (made when first asked), one per bucket, so that no
// test reaches a real store; other destinations pass unchanged.
BackupModel::DestinationAdapter bucketsIn(std::string folder);

}  // namespace penwold::test
