/*
 * Saves the manifest at an owner's path under a dated name before a new one replaces it.
 * keepUnmatched() verifies it against the store and returns early when it still matches or belongs
 * to another owner; otherwise keepEarlier() copies the bytes and the outcome becomes a sentence
 * for the caller. Both leave the manifest itself in place, so they must run before the new one is
 * written.
 */
#include "proof/ManifestHistory.h"

#include <algorithm>

#include "common/Iso8601.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "proof/VorpManifest.h"

namespace tessaly::ManifestHistory {

std::string keptName(TimePoint generatedAt) {
  std::string stamp = Iso8601::format(generatedAt);
  stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
  return "MANIFEST-" + stamp + ".json";
}

std::optional<std::string> keepEarlier(const std::string& destinationRoot, const std::string& owner, TimePoint now) {
  namespace fs = FileSystem;
  const std::string current = VorpManifest::path(destinationRoot, owner);
  if (!fs::exists(current)) return std::nullopt;
  const std::string bytes = fs::readFile(current);
  TimePoint stamp = now;
  try {
    stamp = VorpManifest::decode(bytes).generatedAt;
  } catch (const std::exception&) {
    // An unreadable manifest is evidence too; it is kept under today's date.
  }
  const std::string folder = Path::parent(current);
  const std::string name = keptName(stamp);
  const std::string base = name.substr(0, name.size() - 5);  // without ".json"
  // Tries the plain name, then "-2", "-3" and so on, until a free name or a copy with the same
  // bytes turns up; the latter makes repeated calls return the same path instead of piling up
  // copies.
  for (int n = 1;; ++n) {
    const std::string candidate = Path::join(folder, n == 1 ? name : base + "-" + std::to_string(n) + ".json");
    if (fs::exists(candidate)) {
      if (fs::readFile(candidate) == bytes) return candidate;  // kept already
      continue;
    }
    fs::writeAtomically(candidate, bytes, fs::privateFileMode);
    return candidate;
  }
}

std::optional<std::string> keepUnmatched(VorpStore& store, const std::string& destinationRoot, const std::string& owner,
                                         TimePoint now) {
  std::optional<VorpManifest::File> earlier;
  std::optional<std::string> unchecked;
  try {
    earlier = VorpManifest::read(VorpManifest::path(destinationRoot, owner));
    if (!earlier) return std::nullopt;
    // Another owner's manifest is refused before anything is written.
    if (VorpManifest::ownerMismatch(*earlier, owner)) return std::nullopt;
    const VorpManifest::VerificationResult result = VorpManifest::verify(store, *earlier);
    if (result.isIntact()) return std::nullopt;
    if (result.verdict == VorpManifest::VerificationResult::Verdict::unsupported)
      unchecked = result.reason.value_or("its format is not one this build reads");
  } catch (const std::exception& e) {
    unchecked = e.what();
  }
  // Outside the try, so that a failed copy reaches the caller instead of counting as an unchecked
  // manifest.
  const std::optional<std::string> kept = keepEarlier(destinationRoot, owner, now);
  if (!kept) return std::nullopt;
  if (unchecked) return "the manifest there could not be checked (" + *unchecked + "): it is kept as " + *kept;
  // earlier is set here: a failed read would have filled unchecked and returned above. The edits
  // turn 2024-05-01T10:20:30Z into 2024-05-01 10:20:30.
  std::string day = Iso8601::format(earlier->generatedAt);
  day[10] = ' ';
  day.pop_back();
  return "the archive no longer matches the manifest of " + day + " UTC: it is kept as " + *kept;
}

}  // namespace tessaly::ManifestHistory
