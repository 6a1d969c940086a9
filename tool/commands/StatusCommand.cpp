// "status": the last run's report, and whether it is too old.

#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "analysis/ReportFormatter.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

class StatusCommand final : public Command {
 public:
  std::string_view name() const override { return "status"; }

  int execute(Invocation& run) override {
    const std::string destinationRoot = run.requiredOption("--dest");
    const std::string statusPath = ArchiveLayout(destinationRoot).statusPath();
    // A named pipe or a device there is not a missing report: say what is
    // there, from its type, before anything opens it.
    if (const std::optional<std::string> kind = FileSystem::otherThanFile(statusPath)) {
      run.print(statusPath + " is " + *kind +
                ", not a status file \u2014 move it out of the way; the next completed run writes a new one");
      return 1;
    }
    const std::optional<CoverageReport> report = VorpEngine::readStatus(statusPath);
    if (!report) {
      run.print("no " + std::string(ArchiveLayout::statusName) + " at " + statusPath +
                " \u2014 the vorp has never completed a run");
      return 1;
    }
    run.print(ReportFormatter::text(*report));
    if (VorpEngine::isStale(report, kStatusStaleAfterSeconds)) {
      run.print("\n!! STALE: last successful run was more than 48h ago.");
      return 1;
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeStatusCommand() {
  return std::make_unique<StatusCommand>();
}

}  // namespace tessaly::qxctl
