#include "app/platform/SystemdScheduleBackend.h"

namespace penwold {

SystemdScheduleBackend::SystemdScheduleBackend(const std::string& homeFolder)
    : setup_(ScheduleInstaller::Setup::forHome(homeFolder)) {}

SystemdScheduleBackend::SystemdScheduleBackend(ScheduleInstaller::Setup setup) : setup_(std::move(setup)) {}

void SystemdScheduleBackend::install(const ScheduleRequest& request) { ScheduleInstaller::install(request, setup_); }

void SystemdScheduleBackend::remove() { ScheduleInstaller::remove(setup_); }

bool SystemdScheduleBackend::isInstalled() const { return ScheduleInstaller::isInstalled(setup_); }

bool SystemdScheduleBackend::isCurrent(const ScheduleRequest& request) const {
  return ScheduleInstaller::isCurrent(request, setup_);
}

}  // namespace penwold
