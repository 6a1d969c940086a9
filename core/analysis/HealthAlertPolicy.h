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
  // failure of this computer's installed scheduled run is the runFailed
  // alert (with no report, in place of neverRan), with its sentence and
  // time, unless this computer has a report of a later run: `ownReportAt`,
  // when this computer's last report was made (none: it has none). The
  // archive's report may be another computer's, which says nothing of this
  // one's run. Both times are whole seconds, so a failure in the second of a
  // report is that run's own.
  std::vector<HealthAlert> alerts(const std::optional<CoverageReport>& report, bool scheduleInstalled,
                                  const std::string& destinationRoot, bool destinationExists, TimePoint now,
                                  const std::optional<ScheduledRunLog::Failure>& scheduledFailure = std::nullopt,
                                  std::optional<TimePoint> ownReportAt = std::nullopt) const;

  // Whole days from `date` to `now` as the user's calendar counts them, in
  // the local time zone: a day across a daylight-saving change is one day
  // whether it lasted 23 or 25 hours. Never negative.
  static int64_t daysSince(TimePoint date, TimePoint now);
};

}  // namespace tessaly
