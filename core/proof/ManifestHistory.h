#pragma once

#include <optional>
#include <string>

#include "common/TimePoint.h"
#include "store/VorpStore.h"

namespace tessaly {

// Keeps a manifest that is about to be replaced: a new manifest must never
// destroy the only evidence of what the archive held when it was sealed
// before. The earlier file is copied beside it as
// MANIFEST-<its generatedAt>.json (ISO 8601 in UTC without colons).
namespace ManifestHistory {

// The name the earlier manifest is kept under.
std::string keptName(TimePoint generatedAt);

// Copies the owner's MANIFEST.json beside itself under its kept name and
// returns that path; none when there is no manifest. A file that does not
// decode is kept too, named by `now`. An existing kept file with other bytes
// is never replaced: "-2", "-3", ... is added. Throws when the copy cannot be
// read or written, so the caller does not go on to replace the manifest.
std::optional<std::string> keepEarlier(const std::string& destinationRoot, const std::string& owner, TimePoint now);

// Before a manifest is written over the owner's: when the archive in
// `store` no longer matches the manifest there (it verifies BROKEN or
// TRUNCATED), that manifest is kept as keepEarlier() keeps it, and the
// sentence saying so ("the archive no longer matches the manifest of
// <date>: it is kept as <path>") is returned, for the caller to show beside
// what it wrote. None when there is no manifest, when it is another
// owner's, or when the archive still matches it. A manifest that cannot be
// read or checked says nothing of the archive and is kept with a sentence
// saying that. Throws as keepEarlier() does.
std::optional<std::string> keepUnmatched(VorpStore& store, const std::string& destinationRoot, const std::string& owner,
                                         TimePoint now);

}  // namespace ManifestHistory
}  // namespace tessaly
