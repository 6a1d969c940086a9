/*
 * Stands in for an installed schedule with a few fields under one mutex: whether it is installed,
 * the request it carries and when it was installed. Installing, removing and the test's setters
 * change them, and the queries answer from them. A schedule can be installed yet carry no request,
 * a case the queries handle apart.
 */
#include "app/support/FakeScheduleBackend.h"

#include "app/platform/ScheduleInstaller.h"

namespace penwold::test {

void RecordingScheduleBackend::install(const ScheduleRequest& request) {
  std::lock_guard guard(lock_);
  // Recorded before the failure check, so installs() lists failed attempts too.
  installs_.push_back(request);
  if (failure_) {
    const std::string output = *failure_;
    // Cleared before the throw, so one call to failNextInstall() fails one install and the next
    // succeeds.
    failure_.reset();
    // As the installer does: a failed install puts back what was installed
    // before, which goes on running.
    throw ScheduleInstaller::InstallError::enableFailed(output);
  }
  installed_ = true;
  carried_ = request;
  // Taken from TimePoint itself, so moving a FakeClock does not change it.
  installedAt_ = tessaly::TimePoint::now();
}

void RecordingScheduleBackend::remove() {
  std::lock_guard guard(lock_);
  ++removals_;
  installed_ = false;
  carried_.reset();
}

bool RecordingScheduleBackend::isInstalled() const {
  std::lock_guard guard(lock_);
  return installed_;
}

bool RecordingScheduleBackend::isCurrent(const ScheduleRequest& request) const {
  std::lock_guard guard(lock_);
  // False only when an installed schedule carries a different request: after installing A, A gives
  // true and B gives false.
  return !installed_ || !carried_ || *carried_ == request;
}

std::optional<std::string> RecordingScheduleBackend::installedArchiveRoot() const {
  std::lock_guard guard(lock_);
  if (!installed_ || !carried_) return std::nullopt;
  return carried_->archiveRoot;
}

std::optional<tessaly::TimePoint> RecordingScheduleBackend::installedAt() const {
  std::lock_guard guard(lock_);
  // remove() leaves installedAt_ in place, so the flag must be checked first.
  if (!installed_) return std::nullopt;
  return installedAt_;
}

void RecordingScheduleBackend::setInstalled(bool installed) {
  std::lock_guard guard(lock_);
  installed_ = installed;
  // Dropped even when switching on, since an earlier request would make isCurrent() turn others
  // down.
  carried_.reset();
}

void RecordingScheduleBackend::setInstalledWith(const ScheduleRequest& request) {
  std::lock_guard guard(lock_);
  installed_ = true;
  carried_ = request;
}

void RecordingScheduleBackend::failNextInstall(std::string output) {
  std::lock_guard guard(lock_);
  failure_ = std::move(output);
}

std::vector<ScheduleRequest> RecordingScheduleBackend::installs() const {
  std::lock_guard guard(lock_);
  return installs_;
}

void RecordingScheduleBackend::runNow() {
  std::lock_guard guard(lock_);
  ++runsNow_;
}

int RecordingScheduleBackend::runsNow() const {
  std::lock_guard guard(lock_);
  return runsNow_;
}

int RecordingScheduleBackend::removals() const {
  std::lock_guard guard(lock_);
  return removals_;
}

std::string RecordingScheduleBackend::scheduleFilePath() const { return "/schedule/units/penwold.timer"; }

std::string RecordingScheduleBackend::logsFolder() const {
  std::lock_guard guard(lock_);
  return logsFolder_;
}

void RecordingScheduleBackend::setLogsFolder(std::string folder) {
  std::lock_guard guard(lock_);
  logsFolder_ = std::move(folder);
}

std::optional<std::string> RecordingScheduleBackend::enginePath() const { return std::nullopt; }

tessaly::FullDiskAccessProbe::ScheduledOutcome RecordingScheduleBackend::probeEngine(double) const {
  return tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun("no engine in tests");
}

}  // namespace penwold::test
