#include "analysis/HealthAlertPolicy.h"

#include <cmath>
#include <ctime>

#include "common/Iso8601.h"

namespace tessaly {
namespace {

// The local calendar day and the wall-clock time within it.
struct LocalMoment {
  int64_t day = 0;        // days since 1970-01-01 of the local date
  double secondOfDay = 0;  // wall-clock seconds since local midnight
};

std::optional<LocalMoment> local(TimePoint t) {
  const double whole = std::floor(t.secondsSince1970);
  if (!(whole > -9.0e15 && whole < 9.0e15)) return std::nullopt;
  const auto seconds = static_cast<time_t>(whole);
  std::tm tm{};
  if (::localtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  LocalMoment m;
  m.day = Iso8601::daysFromCivil({static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday});
  m.secondOfDay = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + (t.secondsSince1970 - whole);
  return m;
}

}  // namespace

int64_t HealthAlertPolicy::daysSince(TimePoint date, TimePoint now) {
  if (!(now > date)) return 0;
  const auto from = local(date);
  const auto to = local(now);
  if (!from || !to) return 0;
  // Whole days: the calendar days between the two dates, less one when the
  // last day is not yet complete on the wall clock.
  int64_t days = to->day - from->day;
  if (to->secondOfDay < from->secondOfDay) days -= 1;
  return days < 0 ? 0 : days;
}

std::vector<HealthAlert> HealthAlertPolicy::alerts(const std::optional<CoverageReport>& report,
                                                   bool scheduleInstalled, const std::string& destinationRoot,
                                                   bool destinationExists, TimePoint now,
                                                   const std::optional<ScheduledRunLog::Failure>& scheduledFailure,
                                                   std::optional<TimePoint> ownReportAt) const {
  std::vector<HealthAlert> out;
  if (!settings.enabled) return out;
  if (!destinationExists) out.push_back(HealthAlert::destinationUnreachable(destinationRoot));
  // A failure in a report's second is that run's own; a start in it is the
  // start of an earlier run that the report ended, not of a later one.
  const auto since = [&](const ScheduledRunLog::Failure& f) {
    if (!ownReportAt) return true;
    const double at = std::floor(f.at.secondsSince1970);
    const double reported = std::floor(ownReportAt->secondsSince1970);
    return f.unfinished ? at > reported : at >= reported;
  };
  const bool failedSince = scheduleInstalled && scheduledFailure && since(*scheduledFailure);
  const auto failedAlert = [&] {
    return scheduledFailure->unfinished
               ? HealthAlert::unfinishedRun(scheduledFailure->at)
               : HealthAlert::scheduledRunFailed(scheduledFailure->sentence, scheduledFailure->at);
  };
  if (!report) {
    // A run that failed did run: its failure says more than "never ran". An
    // archive that cannot be reached says nothing of whether it ran.
    if (failedSince)
      out.push_back(failedAlert());
    else if (scheduleInstalled && destinationExists)
      out.push_back(HealthAlert::neverRan());
    return out;
  }
  const SourceCoverage* firstUnreachable = nullptr;
  int64_t unreachable = 0;
  for (const SourceCoverage& s : report->sources) {
    if (s.reachable) continue;
    if (firstUnreachable == nullptr) firstUnreachable = &s;
    unreachable += 1;
  }
  if (firstUnreachable != nullptr) out.push_back(HealthAlert::sourceUnreachable(firstUnreachable->sourceID, unreachable));
  if (failedSince)
    out.push_back(failedAlert());
  else if (!report->verificationErrors.empty())
    out.push_back(HealthAlert::runFailed(report->verificationErrors.front()));
  const int64_t age = daysSince(report->generatedAt, now);
  if (age >= settings.stalenessThresholdDays) out.push_back(HealthAlert::stale(age, settings.stalenessThresholdDays));
  return out;
}

}  // namespace tessaly
