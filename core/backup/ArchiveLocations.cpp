/*
 * Turns the list of backup places into a verdict, a sentence for the user and a warning flag. Each
 * query filters `locations` afresh against the caller's `now` and `within`, keeping no state, so
 * answers agree only when they are asked with the same two values. `standing` ranks the filtered
 * lists, and `summary` and `needsAttention` both build on its result. The functions at the end
 * translate a protection class to and from its stored text and into wording for display.
 */
#include "backup/ArchiveLocations.h"

#include <algorithm>

#include "common/PlatformWords.h"
#include "common/CountedWords.h"

namespace tessaly {
namespace {

constexpr double secondsPerDay = 86400.0;

// `within` is in days: 7 gives 604800.0 seconds. The cast comes before the multiplication, so a
// huge count cannot overflow an integer.
double limit(int64_t within) {
  return static_cast<double>(within) * secondsPerDay;
}

std::string copies(int64_t n) {
  return n == 1 ? "copy" : "copies";
}

}  // namespace

bool ArchiveLocations::Location::isCurrent(TimePoint now, int64_t within) const {
  // The test for a verification time must stand before the dereference. The limit is inclusive:
  // with 7 days, an age of exactly 604800 seconds is still current.
  return enabled && lastVerifiedAt && !copyLost && now - *lastVerifiedAt <= limit(within);
}

std::vector<ArchiveLocations::Location> ArchiveLocations::currentCopies(TimePoint now, int64_t within) const {
  std::vector<Location> out;
  for (const Location& l : locations) {
    if (l.isCurrent(now, within)) out.push_back(l);
  }
  return out;
}

std::vector<ArchiveLocations::Location> ArchiveLocations::independentCopies(TimePoint now, int64_t within) const {
  std::vector<Location> out;
  // Starting from the current copies makes this a subset of them, so the independent count can
  // never exceed the total reported beside it.
  for (const Location& l : currentCopies(now, within)) {
    if (l.protection == Protection::independent) out.push_back(l);
  }
  return out;
}

std::vector<ArchiveLocations::Location> ArchiveLocations::unprovenLocations() const {
  std::vector<Location> out;
  for (const Location& l : locations) {
    if (l.enabled && !l.lastVerifiedAt) out.push_back(l);
  }
  return out;
}

std::vector<ArchiveLocations::Location> ArchiveLocations::staleLocations(TimePoint now, int64_t within) const {
  std::vector<Location> out;
  for (const Location& l : locations) {
    // Strictly greater, the counterpart of `isCurrent`, so no age is both current and stale. A
    // verification time after `now` gives a negative age and is not stale.
    if (l.enabled && l.lastVerifiedAt && now - *l.lastVerifiedAt > limit(within)) out.push_back(l);
  }
  return out;
}

ArchiveLocations::Standing ArchiveLocations::standing(TimePoint now, int64_t within) const {
  // An empty list lands here too, and disabled places count for nothing, however recently they
  // were verified.
  if (std::none_of(locations.begin(), locations.end(), [](const Location& l) { return l.enabled; })) {
    return Standing::onlyThisMac();
  }
  const auto current = static_cast<int64_t>(currentCopies(now, within).size());
  if (current == 0) return Standing::noneProven();
  const auto independent = static_cast<int64_t>(independentCopies(now, within).size());
  // One independent copy is enough, whatever the others are: three current copies with one
  // independent give `independent` 1 and `count` 3. The zero test above must come first, or no
  // current copy at all would be reported as synced only.
  if (independent > 0) return Standing::protectedCopies(independent, current);
  return Standing::syncedOnly(current);
}

std::string ArchiveLocations::summary(TimePoint now, int64_t within) const {
  const Standing s = standing(now, within);
  switch (s.kind) {
    case Standing::Kind::protectedCopies:
      return std::to_string(s.count) + " current " + copies(s.count) + ", " + std::to_string(s.independent) +
             PlatformWords::text(" of them independent of this Mac and of your everyday cloud accounts.");
    case Standing::Kind::syncedOnly:
      return std::to_string(s.count) + " current " + copies(s.count) +
             PlatformWords::text(", but all of them are synced folders or on this Mac. That protects against a failed "
                                 "disk, not against deletion or someone gaining access to the account. Add an "
                                 "independent backup.");
    case Standing::Kind::onlyThisMac:
      return PlatformWords::text(
          "Your archive exists only on this Mac. If it is lost, stolen or fails, the archive goes with it. Add a "
          "backup destination.");
    case Standing::Kind::noneProven: {
      // At least 1 here, because `standing` has already answered `onlyThisMac` when nothing is
      // enabled.
      const auto enabled =
          std::count_if(locations.begin(), locations.end(), [](const Location& l) { return l.enabled; });
      return CountedWords::of(enabled, " backup destination is", " backup destinations are") +
             PlatformWords::text(" set up, but no copy has been verified yet. Until one completes, your archive "
                                 "exists only on this Mac.");
    }
  }
  return {};
}

bool ArchiveLocations::needsAttention(TimePoint now, int64_t within) const {
  // Good standing alone does not silence this: with one independent copy current, a second enabled
  // place that is stale or was never verified still raises it.
  return standing(now, within).kind != Standing::Kind::protectedCopies || !unprovenLocations().empty() ||
         !staleLocations(now, within).empty();
}

namespace ArchiveProtections {

std::string rawValue(ArchiveLocations::Protection protection) {
  switch (protection) {
    case ArchiveLocations::Protection::independent: return "independent";
    case ArchiveLocations::Protection::syncedCopy: return "syncedCopy";
    case ArchiveLocations::Protection::sameMachine: return "sameMachine";
  }
  return {};
}

// The match is exact and case-sensitive, so "Independent" yields nothing. These words must stay in
// step with `rawValue`, or text already stored no longer decodes.
std::optional<ArchiveLocations::Protection> fromRawValue(std::string_view text) {
  if (text == "independent") return ArchiveLocations::Protection::independent;
  if (text == "syncedCopy") return ArchiveLocations::Protection::syncedCopy;
  if (text == "sameMachine") return ArchiveLocations::Protection::sameMachine;
  return std::nullopt;
}

std::string label(ArchiveLocations::Protection protection) {
  switch (protection) {
    case ArchiveLocations::Protection::independent: return "Independent backup";
    case ArchiveLocations::Protection::syncedCopy: return "Synced copy";
    case ArchiveLocations::Protection::sameMachine: return "Same machine";
  }
  return {};
}

std::optional<std::string> caveat(ArchiveLocations::Protection protection) {
  switch (protection) {
    // No value means there is nothing to warn about.
    case ArchiveLocations::Protection::independent: return std::nullopt;
    case ArchiveLocations::Protection::syncedCopy:
      return "Sync services copy deletions too. If the archive is deleted or the account is taken over, this copy "
             "goes with it.";
    case ArchiveLocations::Protection::sameMachine:
      return PlatformWords::text("Stored on or attached to this Mac. Lost if the Mac is lost, stolen or fails.");
  }
  return std::nullopt;
}

}  // namespace ArchiveProtections

Json JsonCodec<ArchiveLocations::Protection>::encode(ArchiveLocations::Protection protection, DateForm) {
  return ArchiveProtections::rawValue(protection);
}

ArchiveLocations::Protection JsonCodec<ArchiveLocations::Protection>::decode(const Json& j, DateForm) {
  const std::string text = JsonRead::asString(j, "a protection");
  const std::optional<ArchiveLocations::Protection> protection = ArchiveProtections::fromRawValue(text);
  // Unknown text throws instead of falling back to a default, so a misspelt class is never counted
  // as an independent backup.
  if (!protection) throw JsonDecodeError("\"" + text + "\" is not a kind of protection");
  return *protection;
}

}  // namespace tessaly
