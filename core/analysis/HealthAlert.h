#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// One health alert: what is wrong, worded for the health screen and for a
// notification whose identifier makes a repeat replace the earlier one.
struct HealthAlert {
  enum class Kind { runFailed, destinationUnreachable, sourceUnreachable, stale, neverRan };
  Kind kind = Kind::neverRan;
  std::string reason;    // runFailed
  std::string path;      // destinationUnreachable: the archive root
  std::string sourceID;  // sourceUnreachable: the first unreachable source
  int64_t count = 0;     // sourceUnreachable: how many were unreachable
  int64_t days = 0;      // stale: age of the last run
  int64_t threshold = 0;  // stale: the limit in force

  static HealthAlert runFailed(std::string reason) { return {Kind::runFailed, std::move(reason), {}, {}, 0, 0, 0}; }
  static HealthAlert destinationUnreachable(std::string path) {
    return {Kind::destinationUnreachable, {}, std::move(path), {}, 0, 0, 0};
  }
  static HealthAlert sourceUnreachable(std::string sourceID, int64_t count) {
    return {Kind::sourceUnreachable, {}, {}, std::move(sourceID), count, 0, 0};
  }
  static HealthAlert stale(int64_t days, int64_t threshold) { return {Kind::stale, {}, {}, {}, 0, days, threshold}; }
  static HealthAlert neverRan() { return {}; }

  std::string title() const;
  std::string body() const;
  // "qx.alert.<case>": the case alone decides it.
  std::string deduplicationID() const;

  friend bool operator==(const HealthAlert&, const HealthAlert&) = default;
};

}  // namespace tessaly
