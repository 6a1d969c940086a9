/*
 * Turns a HealthAlert into the title, body and identifier shown to the user. Each method switches
 * on kind alone, except body, which also reads the fields that the matching factory filled and,
 * for runFailed, picks among four wordings. The switches have no default, so a new Kind needs a
 * case in each of them, or it falls through to an empty string.
 */
#include "analysis/HealthAlert.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "analysis/ScheduledRunLog.h"

namespace tessaly {
namespace {

// "2026-12-16 03:30" in the local time zone.
std::string localMinute(TimePoint t) {
  // A plain cast would round towards zero, so a time before 1970 such as -0.5 would land in second
  // 0 instead of -1.
  const auto seconds = static_cast<time_t>(std::floor(t.secondsSince1970));
  std::tm tm{};
  if (::localtime_r(&seconds, &tm) == nullptr) return "an unknown time";
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are printed as 2026-12.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min);
  return text;
}

}  // namespace

std::string HealthAlert::title() const {
  switch (kind) {
    case Kind::runFailed: return "Penwold could not archive";
    case Kind::destinationUnreachable: return "Archive drive not found";
    case Kind::sourceUnreachable: return "A message source was unreadable";
    case Kind::stale: return "Your archive is out of date";
    case Kind::neverRan: return "Your archive has never run";
  }
  return "";
}

std::string HealthAlert::body() const {
  switch (kind) {
    case Kind::runFailed:
      // The unfinished case comes first because unfinishedRun sets no reason, and the wordings
      // below would print an empty one.
      if (failedAt && unfinished)
        return "The scheduled run of " + localMinute(*failedAt) +
               " did not finish (the computer was turned off or the run was stopped).";
      // A night stopped by a signal was one night: the next run goes on
      // from there, and nothing needs fixing.
      if (failedAt && reason.starts_with(ScheduledRunLog::kStoppedPrefix))
        return "The scheduled run of " + localMinute(*failedAt) + " failed: " + reason + ".";
      if (failedAt)
        return "The scheduled run of " + localMinute(*failedAt) + " failed: " + reason +
               ". New messages are not being archived until this is fixed.";
      // Reached when failedAt is absent, as runFailed leaves it, so the sentence cannot name a
      // time.
      return "The last scheduled run failed: " + reason + ". New messages are not being archived until this is fixed.";
    case Kind::destinationUnreachable:
      return "Nothing was archived because " + path + " was not available. Reconnect the drive, then run a scan.";
    case Kind::sourceUnreachable:
      if (count == 1) return sourceID + " could not be read, so its messages were not archived.";
      // The count includes the named source: 3 means sourceID and two others.
      return std::to_string(count) + " sources could not be read, including " + sourceID +
             ". Their messages were not archived.";
    case Kind::stale:
      return "Nothing has been archived for " + std::to_string(days) + " days (the limit is " +
             std::to_string(threshold) + "). Messages sent since then are not saved anywhere.";
    case Kind::neverRan:
      return "Automatic archiving is switched on but has never completed a run. Nothing is being saved yet.";
  }
  return "";
}

std::string HealthAlert::deduplicationID() const {
  switch (kind) {
    // The run failures share one identifier whether or not they carry a time or are unfinished, so
    // a newer one replaces the earlier notification.
    case Kind::runFailed: return "qx.alert.runFailed";
    case Kind::destinationUnreachable: return "qx.alert.destinationUnreachable";
    case Kind::sourceUnreachable: return "qx.alert.sourceUnreachable";
    case Kind::stale: return "qx.alert.stale";
    case Kind::neverRan: return "qx.alert.neverRan";
  }
  return "";
}

}  // namespace tessaly
