#include "app/support/TestDestinations.h"

#include <utility>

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

}  // namespace penwold::test
