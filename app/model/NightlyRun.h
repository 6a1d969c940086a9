#pragma once

#include <optional>
#include <string>

#include "app/ports/ScheduleBackend.h"

namespace penwold {

// The one nightly archiving run this computer installs, whichever screen
// installs it (Health and Settings, the join sheet): the same engine
// arguments, settings files and time, so that nothing one screen adds to
// the run (the filter rules) is missing when another installs it.
namespace NightlyRun {

// The request for the settings folder `settingsFolder` (its source list and
// filter rules) and the archive at `archiveRoot`; `machineID` is passed as
// it is (a blank one is left off the command line).
ScheduleRequest request(const std::string& settingsFolder, const std::string& archiveRoot,
                        const std::string& machineID);

// Where the user turned the run on: it decides where the failure sends
// them to turn it on again.
enum class Place { firstRun, settings, joinSheet };

// What a place says when the user turned the run on and it is not on disk:
// the one sentence every place starts with and what to do there, and
// beneath it the reason in the installer's words.
struct NotInstalled {
  std::string headline;
  std::string detail;

  // Both as one text, the reason on its own line (when there is one), for
  // the app's error banner when the place has gone before the answer came.
  std::string bannerText() const;
};

// `problem` is the installer's failure (what it threw); none when it said
// it installed and nothing is at `scheduleFile`.
NotInstalled notInstalled(Place place, const std::optional<std::string>& problem, const std::string& scheduleFile);

// What a place says when the archive folder changed and installing the run
// for it failed while the run installed before stays: that it could not be
// moved, the folder it still archives into every night, and what to do
// (choose the folder again, here in Settings or, `inSettings` false, in
// Settings); beneath it the reason in the installer's words.
NotInstalled notMoved(bool inSettings, const std::optional<std::string>& problem, const std::string& stillArchivesInto);

}  // namespace NightlyRun

}  // namespace penwold
