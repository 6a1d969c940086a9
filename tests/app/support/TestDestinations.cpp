/*
 * Builds destination records for tests and turns S3 destinations away from the real service. Both
 * redirections take a destination already built, test by dynamic_cast whether it is an S3 one, and
 * replace it with a new object that carries over its id, name and note. A null pointer or another
 * kind of destination comes back as it was.
 */
#include "app/support/TestDestinations.h"

#include <utility>

#include "common/Path.h"
#include "platform/FileSystem.h"

#include "backup/HttpSession.h"
#include "backup/LocalDestination.h"
#include "backup/S3Destination.h"

namespace penwold::test {

DestinationConfig makeDestination(std::string id, DestinationConfig::Kind kind, std::optional<std::string> bucket,
                                  std::optional<std::string> region) {
  DestinationConfig config;
  config.id = std::move(id);
  config.kind = kind;
  config.bucket = std::move(bucket);
  config.region = std::move(region);
  return config;
}

DestinationConfig folderDestination(std::string id, DestinationConfig::Kind kind, std::string localRoot) {
  DestinationConfig config;
  config.id = std::move(id);
  config.kind = kind;
  config.localRoot = std::move(localRoot);
  return config;
}

BackupModel::DestinationPtr toS3Peer(BackupModel::DestinationPtr built, const std::string& endpoint) {
  const auto* s3 = dynamic_cast<const tessaly::S3Destination*>(built.get());
  if (!s3) return built;
  return std::make_shared<tessaly::S3Destination>(s3->id(), s3->displayName(), s3->protectionNote(), s3->bucket(),
                                                  endpoint, s3->signer(), s3->storageClass(),
                                                  std::make_shared<tessaly::HttpSession>());
}

BackupModel::DestinationAdapter bucketsIn(std::string folder) {
  return [folder = std::move(folder)](BackupModel::DestinationPtr built, const DestinationConfig&) {
    const auto* s3 = dynamic_cast<const tessaly::S3Destination*>(built.get());
    if (!s3) return built;
    // Two destinations that name the same bucket share this folder.
    const std::string root = tessaly::Path::join(folder, s3->bucket());
    tessaly::FileSystem::createFolders(root);
    // Wrapped in DestinationPtr because a lambda with two returns must deduce one type, and the
    // early return gives built.
    return BackupModel::DestinationPtr(std::make_shared<tessaly::LocalDestination>(
        s3->id(), s3->displayName(), s3->protectionNote(), root));
  };
}

}  // namespace penwold::test
