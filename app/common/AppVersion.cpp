/*
 * Joins a version and a build number into one text, putting a question mark for either part that
 * is absent or empty.
 */
#include "app/common/AppVersion.h"

#include "BuildConfig.h"

#ifndef PENWOLD_BUILD_NUMBER
#define PENWOLD_BUILD_NUMBER ""
#endif

namespace penwold::AppVersion {

std::string text(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  auto part = [](const std::optional<std::string>& value) {
    // Presence is tested before the value is read; no version with build "7" gives "? (7)".
    return value && !value->empty() ? *value : std::string("?");
  };
  return part(shortVersion) + " (" + part(build) + ")";
}

std::string current() {
  return text(std::string(tessaly::BuildConfig::version), std::string(PENWOLD_BUILD_NUMBER));
}

}  // namespace penwold::AppVersion
