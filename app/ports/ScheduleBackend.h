#pragma once

#include <optional>
#include <string>

#include "analysis/FullDiskAccessProbe.h"
#include "common/TimePoint.h"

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
// timer and service), and answers what the screens say about it: where it
// lies, where it logs, which engine it starts and what that engine can
// read. install and remove throw ScheduleInstaller's InstallError; tests
// inject a recording backend.
class ScheduleBackend {
 public:
  virtual ~ScheduleBackend() = default;
  virtual void install(const ScheduleRequest& request) = 0;
  virtual void remove() = 0;
  virtual bool isInstalled() const = 0;
  // Whether the installed run carries exactly what installing `request`
  // would write now (engine, arguments, time) and can write its logs; true
  // when nothing is installed. False means the schedule must be installed
  // again.
  virtual bool isCurrent(const ScheduleRequest& request) const = 0;
  // The archive root the installed run archives into, read from what is
  // installed; none when nothing is installed or it cannot be read.
  virtual std::optional<std::string> installedArchiveRoot() const = 0;
  // When what is installed was last written; none when nothing is
  // installed or it cannot be told.
  virtual std::optional<tessaly::TimePoint> installedAt() const = 0;
  // Starts the installed run now, as its timer would, without waiting for
  // it; a night missed for want of its disk is run once the disk is there.
  // Never fails: a run that cannot start leaves the failure standing.
  virtual void runNow() = 0;

  // The file whose presence means the schedule is installed (the timer
  // unit), as the user is told where to find it.
  virtual std::string scheduleFilePath() const = 0;
  // The folder the scheduled runs write their logs to; not created here.
  virtual std::string logsFolder() const = 0;
  // The engine the app runs and schedules, when one is found.
  virtual std::optional<std::string> enginePath() const = 0;
  // The engine's Full Disk Access probe as the scheduled run would meet it,
  // given up after `timeoutSeconds`. Blocks while the engine runs; called
  // off the main thread.
  virtual tessaly::FullDiskAccessProbe::ScheduledOutcome probeEngine(double timeoutSeconds) const = 0;
};

}  // namespace penwold
