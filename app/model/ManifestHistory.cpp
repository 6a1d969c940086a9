/*
 * Copies the current manifest aside before it is replaced, under a name taken from the time stored
 * inside it, so unchanged bytes lead back to the copy already made and different bytes get the
 * next free number.
 */
#include "app/model/ManifestHistory.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "proof/VorpManifest.h"

namespace penwold::ManifestHistory {

std::string keptName(tessaly::TimePoint generatedAt) {
  std::string stamp = tessaly::Iso8601::format(generatedAt);
  // A time such as 10:20:30 becomes 102030 in the name.
  stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
  return "MANIFEST-" + stamp + ".json";
}

std::optional<std::string> keepEarlier(const std::string& destinationRoot, const std::string& owner,
                                       tessaly::TimePoint now) {
  namespace fs = tessaly::FileSystem;
  const std::string current = tessaly::VorpManifest::path(destinationRoot, owner);
  if (!fs::exists(current)) return std::nullopt;
  // Read outside the try, so a failed read reaches the caller instead of passing for a manifest
  // that does not decode.
  const std::string bytes = fs::readFile(current);
  tessaly::TimePoint stamp = now;
  try {
    stamp = tessaly::VorpManifest::decode(bytes).generatedAt;
  } catch (const std::exception&) {
    // An unreadable manifest is evidence too; it is kept under today's date.
  }
  const std::string folder = tessaly::Path::parent(current);
  const std::string name = keptName(stamp);
  const std::string base = name.substr(0, name.size() - 5);  // without ".json"
  // The first pass tries the plain name, the second "-2"; the loop ends at identical bytes or a
  // free name.
  for (int n = 1;; ++n) {
    const std::string candidate = tessaly::Path::join(folder, n == 1 ? name : base + "-" + std::to_string(n) + ".json");
    if (fs::exists(candidate)) {
      if (fs::readFile(candidate) == bytes) return candidate;  // kept already
      continue;
    }
    fs::writeAtomically(candidate, bytes, fs::privateFileMode);
    return candidate;
  }
}

}  // namespace penwold::ManifestHistory
