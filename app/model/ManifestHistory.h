#pragma once

#include <optional>
#include <string>

#include "common/TimePoint.h"

namespace penwold {

// Keeps a manifest that is about to be replaced: a new "Generate" must never
// destroy the only evidence of what the archive held when it was sealed
// before. The earlier file is copied beside it as
// MANIFEST-<its generatedAt>.json (ISO 8601 in UTC without colons).
namespace ManifestHistory {

// The name the earlier manifest is kept under.
std::string keptName(tessaly::TimePoint generatedAt);

// Copies the owner's MANIFEST.json beside itself under its kept name and
// returns that path; none when there is no manifest. A file that does not
// decode is kept too, named by `now`. An existing kept file with other bytes
// is never replaced: "-2", "-3", ... is added. Throws when the copy cannot be
// read or written, so the caller does not go on to replace the manifest.
std::optional<std::string> keepEarlier(const std::string& destinationRoot, const std::string& owner,
                                       tessaly::TimePoint now);

}  // namespace ManifestHistory
}  // namespace penwold
