#include "app/model/NightlyRun.h"

#include "settings/SettingsLayout.h"

namespace penwold {

ScheduleRequest NightlyRun::request(const std::string& settingsFolder, const std::string& archiveRoot,
                                    const std::string& machineID) {
  const tessaly::SettingsLayout settings(settingsFolder);
  ScheduleRequest request;  // at the time ScheduleRequest names
  request.registryPath = settings.sourcesPath();
  request.archiveRoot = archiveRoot;
  request.filtersPath = settings.filtersPath();
  request.machineID = machineID;
  return request;
}

NightlyRun::NotInstalled NightlyRun::notInstalled(Place place, const std::optional<std::string>& problem,
                                                  const std::string& scheduleFile) {
  const char* again = place == Place::firstRun   ? "turn it on again here or in Settings"
                      : place == Place::settings ? "turn it on again here"
                                                 : "turn it on in Settings";
  NotInstalled said;
  said.headline =
      "The schedule did not install. Automatic archiving is OFF. Nothing is archived on its own until it "
      "is on: " +
      std::string(again) + " once the reason below is dealt with.";
  if (problem) {
    // systemctl's output ends in a line break, and a blank line would show.
    const size_t end = problem->find_last_not_of(" \t\r\n");
    said.detail = end == std::string::npos ? std::string() : problem->substr(0, end + 1);
  } else {
    said.detail = "The daily schedule reported success but is not on disk at " + scheduleFile + ".";
  }
  return said;
}

std::string NightlyRun::NotInstalled::bannerText() const {
  return headline + "\n" + detail;
}

}  // namespace penwold
