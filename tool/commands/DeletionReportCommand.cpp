// qxctl deletion-report --registry <sources.json> --dest <dir>
//                       [--json] [--measure-bytes] [--emit-script <path>]
//
// A verdict per registered source on whether it can be deleted without loss.
// It never deletes anything; the one file it may write is the dry-run
// script, in which every removal is commented out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/ReportFormatter.h"
#include "ingest/FilterSet.h"
#include "proof/OutputGuard.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

// How every dry-run script this command writes begins.
constexpr std::string_view kScriptOpening = "#!/bin/bash\n# TESSALY \u2014 DRY RUN DELETION SCRIPT\n";

class DeletionReportCommand final : public Command {
 public:
  std::string_view name() const override { return "deletion-report"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string destinationRoot = run.requiredOption("--dest");
    const auto registry = SourceRegistry::load(registryPath);
    // The script goes where the user says, but never over the archive, its
    // status or manifests, a source list or anything else this system
    // stores: refused before any report.
    const std::optional<std::string> scriptPath = run.optionValue("--emit-script");
    if (scriptPath) {
      std::vector<std::string> owners;
      for (const Source& source : registry->sources) owners.push_back(source.owner);
      for (const SourceRegistry::Refused& entry : registry->refused) owners.push_back(entry.source.owner);
      if (const std::optional<std::string> refused =
              OutputGuard::refusal(*scriptPath, OutputGuard::Archive{destinationRoot, owners, {registryPath}})) {
        run.printError(*refused);
        return 1;
      }
    }
    const VorpEngine engine = makeEngine(registry, destinationRoot, FilterSet{});
    const DeletionSafetyReport report = engine.deletionSafety(run.hasFlag("--measure-bytes"));
    if (run.hasFlag("--json")) {
      run.printJson(toJson(report));
    } else {
      run.print(ReportFormatter::deletionText(report));
    }
    if (scriptPath) {
      // A script this command wrote before is simply replaced; any other
      // file there only with a word about it.
      const bool replacesAnotherFile =
          FileSystem::exists(*scriptPath) && !OutputGuard::beginsWith(*scriptPath, kScriptOpening);
      FileSystem::writeAtomically(*scriptPath, ReportFormatter::deletionDryRunScript(report));
      if (replacesAnotherFile)
        run.warn("WARNING: replaced " + *scriptPath +
                 ", a file that was already there and that this command had not written (not a dry-run script)");
      run.print("\nDry-run script written to " + *scriptPath);
      run.print("It deletes NOTHING as written \u2014 every rm line is commented out.");
    }
    return reportRefusedSources(run, *registry);
  }
};

}  // namespace

std::unique_ptr<Command> makeDeletionReportCommand() {
  return std::make_unique<DeletionReportCommand>();
}

}  // namespace tessaly::qxctl
