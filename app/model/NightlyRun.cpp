/*
 * Builds the request for the nightly run and the texts shown when installing or moving it fails.
 * The request takes its source list and filter paths from one settings folder, so they belong
 * together. Both failure texts put the advice in the headline and the installer's trimmed words in
 * the detail, which bannerText joins when a single text is needed.
 */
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

namespace {

// The installer's words without the line break systemctl's output ends in,
// since a blank line would show.
std::string reasonText(const std::string& problem) {
  // The index of the last character to keep, so the length is one more: "failed.\n" gives 6 and
  // keeps 7 characters. Text of nothing but blanks becomes empty.
  const size_t end = problem.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? std::string() : problem.substr(0, end + 1);
}

}  // namespace

NightlyRun::NotInstalled NightlyRun::notMoved(bool inSettings, const std::optional<std::string>& problem,
                                              const std::string& stillArchivesInto) {
  NotInstalled said;
  said.headline = "The nightly run could not be moved to the new archive folder: it still archives into " +
                  stillArchivesInto + " every night. Choose the folder again " +
                  (inSettings ? "here" : "in Settings") + " once the reason below is dealt with.";
  // Without a problem the detail stays empty and the headline stands alone; no substitute reason
  // is given as in notInstalled.
  if (problem) said.detail = reasonText(*problem);
  return said;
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
  // Tests whether a problem was passed, not whether it has text: a blank one still counts as a
  // failure and leaves the detail empty.
  if (problem) {
    said.detail = reasonText(*problem);
  } else {
    said.detail = "The daily schedule reported success but is not on disk at " + scheduleFile + ".";
  }
  return said;
}

std::string NightlyRun::NotInstalled::bannerText() const {
  return detail.empty() ? headline : headline + "\n" + detail;
}

}  // namespace penwold
