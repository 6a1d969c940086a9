#pragma once

#include "app/ports/ScheduleBackend.h"
#include "app/platform/ScheduleInstaller.h"

namespace penwold {

// The program's schedule backend: systemd user units through
// ScheduleInstaller. Installed means the timer file exists.
class SystemdScheduleBackend final : public ScheduleBackend {
 public:
  // The units of the user whose home folder this is.
  explicit SystemdScheduleBackend(const std::string& homeFolder);
  // `homeFolder` is the one the engine's probe runs with (none: the
  // probe's own).
  explicit SystemdScheduleBackend(ScheduleInstaller::Setup setup, std::optional<std::string> homeFolder = std::nullopt);

  void install(const ScheduleRequest& request) override;
  void remove() override;
  bool isInstalled() const override;
  bool isCurrent(const ScheduleRequest& request) const override;
  std::optional<std::string> installedArchiveRoot() const override;
  std::optional<tessaly::TimePoint> installedAt() const override;
  void runNow() override;
  std::string scheduleFilePath() const override;
  std::string logsFolder() const override;
  std::optional<std::string> enginePath() const override;
  tessaly::FullDiskAccessProbe::ScheduledOutcome probeEngine(double timeoutSeconds) const override;

  const ScheduleInstaller::Setup& setup() const { return setup_; }

 private:
  ScheduleInstaller::Setup setup_;
  std::optional<std::string> home_;
};

}  // namespace penwold
