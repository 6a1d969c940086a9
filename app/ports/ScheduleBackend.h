#pragma once

#include <string>

namespace penwold {

// What the nightly run is installed with.
struct ScheduleRequest {
  std::string registryPath;
  std::string archiveRoot;
  std::string filtersPath;  // passed always: rules saved later reach the run
  std::string machineID;    // passed only when not blank
  int hour = 3;
  int minute = 30;

  friend bool operator==(const ScheduleRequest&, const ScheduleRequest&) = default;
};

// Installs and removes the nightly archiving run (on Linux: a systemd user
// timer and service). install and remove throw ScheduleInstaller's
// InstallError; tests inject a recording backend.
class ScheduleBackend {
 public:
  virtual ~ScheduleBackend() = default;
  virtual void install(const ScheduleRequest& request) = 0;
  virtual void remove() = 0;
  virtual bool isInstalled() const = 0;
  // Whether the installed run carries exactly what installing `request`
  // would write now (engine, arguments, time); true when nothing is
  // installed. False means the schedule must be installed again.
  virtual bool isCurrent(const ScheduleRequest& request) const = 0;
};

}  // namespace penwold
