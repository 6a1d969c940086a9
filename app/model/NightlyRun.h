#pragma once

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

// What a screen says when the run was asked for and is not on disk.
inline constexpr const char* notInstalledText = "The schedule did not install. Automatic archiving is OFF.";
// And what the user can do about it, in the screens that offer the switch.
inline constexpr const char* whatToDoText =
    "Nothing is archived on its own until it is on: turn it on again here or in Settings once the reason below is "
    "dealt with.";

}  // namespace NightlyRun

}  // namespace penwold
