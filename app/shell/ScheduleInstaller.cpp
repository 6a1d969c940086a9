/*
 * Turns the ways an install can fail into InstallError values, each carrying a kind, the raw
 * detail and a full sentence built from it. The schedule functions after them touch nothing on the
 * system: they report no engine, no paths and nothing installed, and the engine check answers that
 * it could not run.
 */
#include "app/shell/ScheduleInstaller.h"

namespace penwold::ScheduleInstaller {

InstallError InstallError::writeFailed(const std::string& detail) {
  return InstallError(Kind::writeFailed, detail, "Could not write the schedule: " + detail);
}
InstallError InstallError::launchctlFailed(const std::string& detail) {
  return InstallError(Kind::launchctlFailed, detail, "Could not register the schedule: " + detail);
}
// There is no underlying error to quote here, so the detail stays empty and the sentence stands on
// its own.
InstallError InstallError::engineMissing() {
  return InstallError(Kind::engineMissing, {},
                      "The qxctl engine is not inside the app bundle, so a scheduled run would have nothing to "
                      "execute.");
}

Setup Setup::forHome(const std::string&) { return {}; }
std::optional<std::string> engineURL() { return std::nullopt; }
std::optional<std::string> engineURL(const std::string&, const std::string&) { return std::nullopt; }
std::string servicePath(const Setup&) { return {}; }
std::string timerPath(const Setup&) { return {}; }
bool isInstalled(const Setup&) { return false; }
std::string quoteArgument(const std::string& word) { return word; }
std::string serviceUnit(const std::vector<std::string>&, const Setup&) { return {}; }
std::string timerUnit(int, int, const Setup&) { return {}; }
void install(const ScheduleRequest&, const Setup&) {}
void remove(const Setup&) {}
CommandResult runSystemctl(const std::vector<std::string>&) { return {}; }
tessaly::FullDiskAccessProbe::ScheduledOutcome runEngineCheck(double) {
  return tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun("not built yet");
}

}  // namespace penwold::ScheduleInstaller
