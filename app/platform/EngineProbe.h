#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"

namespace penwold {

// Runs the engine's Full Disk Access probe, `qxctl fda-probe --json`, as a
// child process with PATH alone in its environment (the tool finds the home
// folder itself), and reads its one JSON object. Also the small child-process
// runner the schedule installer starts systemctl with. Never throws.
namespace EngineProbe {

// What a child did: whether it started (and why not), whether the deadline
// stopped it, its exit status and what it wrote.
struct Captured {
  bool started = false;
  std::string startError;
  bool timedOut = false;
  int exitStatus = -1;  // the exit code, or the number of the signal that ended it
  std::string standardOutput;
  std::string standardError;  // empty when merged into standardOutput
};

// Starts `program` (an absolute path) with `arguments`, in its own process
// group, with `environment` as its whole environment (the app's own when
// absent). Both outputs are read while it runs, so neither pipe can fill up
// and stall it; with mergeOutputs they share one pipe. At the deadline the
// group gets SIGTERM, then SIGKILL a second later; the child is always
// reaped before this returns.
Captured runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::optional<std::vector<std::string>>& environment, double timeoutSeconds,
                  bool mergeOutputs);

// The outcome of `<engine> fda-probe --json`: ran with the decoded output
// whatever the exit status, else couldNotRun with the reason. No engine
// gives the missing-engine reason. The child sees PATH and, when `home` is
// given, HOME: what the nightly job's systemd user service sees, so the
// probe reads the Messages database the job would read.
tessaly::FullDiskAccessProbe::ScheduledOutcome run(const std::optional<std::string>& enginePath,
                                                   double timeoutSeconds,
                                                   const std::optional<std::string>& home = std::nullopt);

// How a finished child's outputs read as an outcome.
tessaly::FullDiskAccessProbe::ScheduledOutcome interpret(const Captured& captured, const std::string& enginePath,
                                                         double timeoutSeconds);

}  // namespace EngineProbe
}  // namespace penwold
