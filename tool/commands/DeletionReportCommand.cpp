// qxctl deletion-report --registry <sources.json> --dest <dir>
//                       [--json] [--measure-bytes] [--emit-script <path>]
//
// A verdict per registered source on whether it can be deleted without loss.
// It never deletes anything; the one file it may write is the dry-run
// script, in which every removal is commented out.

#include <memory>
#include <string>

#include "FileSystem.h"
#include "analysis/ReportFormatter.h"
#include "ingest/FilterSet.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class DeletionReportCommand final : public Command {
 public:
  std::string_view name() const override { return "deletion-report"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string destinationRoot = run.requiredOption("--dest");
    const auto registry = SourceRegistry::load(registryPath);
    const VorpEngine engine = makeEngine(registry, destinationRoot, FilterSet{});
    const DeletionSafetyReport report = engine.deletionSafety(run.hasFlag("--measure-bytes"));
    if (run.hasFlag("--json")) {
      run.printJson(toJson(report));
    } else {
      run.print(ReportFormatter::deletionText(report));
    }
    if (const auto scriptPath = run.optionValue("--emit-script")) {
      FileSystem::writeAtomically(*scriptPath, ReportFormatter::deletionDryRunScript(report));
      run.print("\nDry-run script written to " + *scriptPath);
      run.print("It deletes NOTHING as written \u2014 every rm line is commented out.");
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeDeletionReportCommand() {
  return std::make_unique<DeletionReportCommand>();
}

}  // namespace tessaly::qxctl
