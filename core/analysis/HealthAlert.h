#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/TimePoint.h"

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
  std::optional<TimePoint> failedAt;  // runFailed of a run whose report never came: when it failed
  bool unfinished = false;            // runFailed: a night that started at failedAt and never ended

  // Each factory names the fields it fills, so a field added to the struct
  // cannot shift another's value.
  static HealthAlert runFailed(std::string reason) {
    HealthAlert alert = of(Kind::runFailed);
    alert.reason = std::move(reason);
    return alert;
  }
  // A scheduled run that ended in an error before it wrote its report: its
  // sentence, and when it failed.
  static HealthAlert scheduledRunFailed(std::string reason, TimePoint at) {
    HealthAlert alert = runFailed(std::move(reason));
    alert.failedAt = at;
    return alert;
  }
  // A scheduled run that started at `at` and never ended: no report, no
  // failure, and nothing running any more.
  static HealthAlert unfinishedRun(TimePoint at) {
    HealthAlert alert = of(Kind::runFailed);
    alert.failedAt = at;
    alert.unfinished = true;
    return alert;
  }
  static HealthAlert destinationUnreachable(std::string path) {
    HealthAlert alert = of(Kind::destinationUnreachable);
    alert.path = std::move(path);
    return alert;
  }
  static HealthAlert sourceUnreachable(std::string sourceID, int64_t count) {
    HealthAlert alert = of(Kind::sourceUnreachable);
    alert.sourceID = std::move(sourceID);
    alert.count = count;
    return alert;
  }
  static HealthAlert stale(int64_t days, int64_t threshold) {
    HealthAlert alert = of(Kind::stale);
    alert.days = days;
    alert.threshold = threshold;
    return alert;
  }
  static HealthAlert neverRan() { return {}; }

  std::string title() const;
  std::string body() const;
  // "qx.alert.<case>": the case alone decides it.
  std::string deduplicationID() const;

  friend bool operator==(const HealthAlert&, const HealthAlert&) = default;

 private:
  static HealthAlert of(Kind kind) {
    HealthAlert alert;
    alert.kind = kind;
    return alert;
  }
};

}  // namespace tessaly
