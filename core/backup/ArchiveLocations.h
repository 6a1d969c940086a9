#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// Where copies of the archive live and how well they protect it: a pure
// judgement over a list of places, each with a protection class, an enabled
// flag and the time its copy was last verified.
struct ArchiveLocations {
  enum class Protection { independent, syncedCopy, sameMachine };

  struct Location {
    std::string id;
    std::string kindName;
    std::string where;
    Protection protection = Protection::independent;
    bool enabled = false;
    std::optional<TimePoint> lastVerifiedAt;
    // The destination no longer holds the copy verified then (another
    // backup stored over it, or it was removed): what says so.
    std::optional<std::string> copyLost;

    bool isUnproven() const { return !lastVerifiedAt; }
    // Enabled, its copy still there, and verified at most `within` × 86400
    // seconds before `now` (a verification in the future counts).
    bool isCurrent(TimePoint now, int64_t within) const;

    friend bool operator==(const Location&, const Location&) = default;
  };

  struct Standing {
    enum class Kind { syncedOnly, protectedCopies, onlyThisMac, noneProven };
    Kind kind = Kind::onlyThisMac;
    int64_t count = 0;        // syncedOnly: current copies; protectedCopies: all current copies
    int64_t independent = 0;  // protectedCopies only

    static Standing syncedOnly(int64_t count) { return {Kind::syncedOnly, count, 0}; }
    static Standing protectedCopies(int64_t independent, int64_t total) {
      return {Kind::protectedCopies, total, independent};
    }
    static Standing onlyThisMac() { return {Kind::onlyThisMac, 0, 0}; }
    static Standing noneProven() { return {Kind::noneProven, 0, 0}; }

    friend bool operator==(const Standing&, const Standing&) = default;
  };

  std::vector<Location> locations;
  std::optional<std::string> localVorpPath;

  std::vector<Location> currentCopies(TimePoint now, int64_t within) const;
  std::vector<Location> independentCopies(TimePoint now, int64_t within) const;
  // Enabled and never verified.
  std::vector<Location> unprovenLocations() const;
  // Enabled and last verified more than `within` days ago.
  std::vector<Location> staleLocations(TimePoint now, int64_t within) const;
  Standing standing(TimePoint now, int64_t within) const;
  std::string summary(TimePoint now, int64_t within) const;
  bool needsAttention(TimePoint now, int64_t within) const;

  friend bool operator==(const ArchiveLocations&, const ArchiveLocations&) = default;
};

namespace ArchiveProtections {

// "independent", "syncedCopy", "sameMachine".
std::string rawValue(ArchiveLocations::Protection protection);
std::optional<ArchiveLocations::Protection> fromRawValue(std::string_view text);
std::string label(ArchiveLocations::Protection protection);
std::optional<std::string> caveat(ArchiveLocations::Protection protection);

}  // namespace ArchiveProtections

// A protection is coded as its stored text; any other text does not decode.
template <>
struct JsonCodec<ArchiveLocations::Protection> {
  static Json encode(ArchiveLocations::Protection protection, DateForm form);
  static ArchiveLocations::Protection decode(const Json& j, DateForm form);
};

}  // namespace tessaly
