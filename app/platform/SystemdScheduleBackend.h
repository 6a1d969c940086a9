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
  explicit SystemdScheduleBackend(ScheduleInstaller::Setup setup);

  void install(const ScheduleRequest& request) override;
  void remove() override;
  bool isInstalled() const override;
  bool isCurrent(const ScheduleRequest& request) const override;

  const ScheduleInstaller::Setup& setup() const { return setup_; }

 private:
  ScheduleInstaller::Setup setup_;
};

}  // namespace penwold
