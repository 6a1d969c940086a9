/*
 * Carries the app's schedule requests to the ScheduleInstaller functions, handing each the one
 * Setup held since construction, so install, remove and the queries all speak of the same unit
 * files. Two answers are found here instead: the install time comes from the timer file, and the
 * engine probe runs whatever engine the search finds at that moment.
 */
#include "app/platform/SystemdScheduleBackend.h"

#include <sys/stat.h>

#include "app/platform/EngineProbe.h"

namespace penwold {

SystemdScheduleBackend::SystemdScheduleBackend(const std::string& homeFolder)
    : setup_(ScheduleInstaller::Setup::forHome(homeFolder)), home_(homeFolder) {}

// Takes the setup as given, so units, logs and systemctl can be other than the user's own; the
// home folder serves the probe alone.
SystemdScheduleBackend::SystemdScheduleBackend(ScheduleInstaller::Setup setup, std::optional<std::string> homeFolder)
    : setup_(std::move(setup)), home_(std::move(homeFolder)) {}

void SystemdScheduleBackend::install(const ScheduleRequest& request) { ScheduleInstaller::install(request, setup_); }

void SystemdScheduleBackend::remove() { ScheduleInstaller::remove(setup_); }

void SystemdScheduleBackend::runNow() { ScheduleInstaller::runNow(setup_); }

bool SystemdScheduleBackend::isInstalled() const { return ScheduleInstaller::isInstalled(setup_); }

bool SystemdScheduleBackend::isCurrent(const ScheduleRequest& request) const {
  return ScheduleInstaller::isCurrent(request, setup_);
}

std::optional<std::string> SystemdScheduleBackend::installedArchiveRoot() const {
  return ScheduleInstaller::installedArchiveRoot(setup_);
}

// Each install writes the timer afresh.
std::optional<tessaly::TimePoint> SystemdScheduleBackend::installedAt() const {
  // A timer file that cannot be read by stat counts as no install time. Otherwise its modification
  // time becomes fractional seconds: 12 s and 500000000 ns give 12.5.
  struct stat st {};
  if (::stat(ScheduleInstaller::timerPath(setup_).c_str(), &st) != 0) return std::nullopt;
  return tessaly::TimePoint::fromSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
}

std::string SystemdScheduleBackend::scheduleFilePath() const { return ScheduleInstaller::timerPath(setup_); }

std::string SystemdScheduleBackend::logsFolder() const { return setup_.logsFolder; }

// Looked up at each call, not taken from the setup: an engine installed
// after the app started is found without a restart.
std::optional<std::string> SystemdScheduleBackend::enginePath() const { return ScheduleInstaller::engineURL(); }

tessaly::FullDiskAccessProbe::ScheduledOutcome SystemdScheduleBackend::probeEngine(double timeoutSeconds) const {
  return EngineProbe::run(enginePath(), timeoutSeconds, home_);
}

}  // namespace penwold
