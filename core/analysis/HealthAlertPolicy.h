#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/HealthAlert.h"
#include "analysis/HealthAlertSettings.h"
#include "analysis/ScheduledRunLog.h"
#include "common/TimePoint.h"
#include "records/CoverageReport.h"

namespace tessaly {

// Which health alerts are due, from the last run's report and the state of
// the archive root and the schedule. Never fails.
struct HealthAlertPolicy {
  HealthAlertSettings settings;

  // At most one alert of each kind, destinationUnreachable first. A
  // failure of the installed scheduled run later than the report (or with
  // no report, in place of neverRan) is the runFailed alert, with its
  // sentence and time: such a run wrote no report to say it failed.
  std::vector<HealthAlert> alerts(const std::optional<CoverageReport>& report, bool scheduleInstalled,
                                  const std::string& destinationRoot, bool destinationExists, TimePoint now,
                                  const std::optional<ScheduledRunLog::Failure>& scheduledFailure = std::nullopt) const;

  // Whole days from `date` to `now` as the user's calendar counts them, in
  // the local time zone: a day across a daylight-saving change is one day
  // whether it lasted 23 or 25 hours. Never negative.
  static int64_t daysSince(TimePoint date, TimePoint now);
};

}  // namespace tessaly
