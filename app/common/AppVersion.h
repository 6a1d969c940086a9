#pragma once

#include <optional>
#include <string>

namespace penwold {

// The version text written into exports and seals and shown in the
// settings: "<short version> (<build>)", "?" standing for a missing part.
namespace AppVersion {

std::string text(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);

// This build's: the project version and the build number the build names
// (PENWOLD_BUILD_NUMBER; "?" when it names none).
std::string current();

}  // namespace AppVersion
}  // namespace penwold
