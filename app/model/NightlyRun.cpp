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

}  // namespace penwold
