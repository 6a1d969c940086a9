#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/ScheduleBackend.h"

namespace penwold::test {

// Records what the app asks of the schedule. `failNextInstall` makes the
// next install throw the installer's registration error with that text,
// leaving installed what was installed before, as the installer does. The
// installed schedule carries the last request installed; one switched on by
// `setInstalled` carries whatever is asked, unless `setInstalledWith` says
// what it carries. Its files are named but never written, no engine is
// found, and the engine's probe answers that it could not run.
class RecordingScheduleBackend final : public ScheduleBackend {
 public:
  void install(const ScheduleRequest& request) override;
  void remove() override;
  bool isInstalled() const override;
  bool isCurrent(const ScheduleRequest& request) const override;
  // The root of the request the installed schedule carries.
  std::optional<std::string> installedArchiveRoot() const override;
  // The time of the last install that succeeded; none before one.
  std::optional<tessaly::TimePoint> installedAt() const override;
  void runNow() override;
  std::string scheduleFilePath() const override;
  std::string logsFolder() const override;
  std::optional<std::string> enginePath() const override;
  tessaly::FullDiskAccessProbe::ScheduledOutcome probeEngine(double timeoutSeconds) const override;

  void setInstalled(bool installed);
  void setInstalledWith(const ScheduleRequest& request);
  void failNextInstall(std::string output);
  // Where logsFolder() points ("/schedule/logs" until set).
  void setLogsFolder(std::string folder);
  std::vector<ScheduleRequest> installs() const;
  int removals() const;
  // How many times the installed run was started now.
  int runsNow() const;

 private:
  mutable std::mutex lock_;
  bool installed_ = false;
  std::optional<ScheduleRequest> carried_;
  std::optional<tessaly::TimePoint> installedAt_;
  std::optional<std::string> failure_;
  std::vector<ScheduleRequest> installs_;
  int removals_ = 0;
  int runsNow_ = 0;
  std::string logsFolder_ = "/schedule/logs";
};

}  // namespace penwold::test
