// "ingest": the archiving run into an archive root, the command the nightly
// timer starts.

#include <memory>
#include <string>

#include "analysis/ReportFormatter.h"
#include "ingest/FilterSet.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class IngestCommand final : public Command {
 public:
  std::string_view name() const override { return "ingest"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string destinationRoot = run.requiredOption("--dest");
    const auto registry = SourceRegistry::load(registryPath);

    // A rules file that is there but unusable does not pass in silence: the
    // run would archive what the user asked to leave out.
    VorpEngine engine = makeEngine(registry, destinationRoot, loadFilters(run, "archiving without filter rules"));
    VorpEngine::RunOptions options;
    options.limitPerSource = run.intOptionValue("--limit");
    options.fullRescan = run.hasFlag("--full");
    options.copyAttachments = run.hasFlag("--attachments");
    options.verifySampleLimit = run.hasFlag("--full-verify") ? std::nullopt : std::optional<int64_t>(50);
    options.persist = true;
    options.machineID = run.optionValue("--machine-id");
    options.createRoot = !run.hasFlag("--scheduled");
    const CoverageReport report = engine.run(options);
    run.print(ReportFormatter::text(report));
    // Failures that the report lists among others, but after which the
    // archive is not what the run says: each is named, and the run fails.
    int status = reportRefusedSources(run, *registry);
    if (report.registryNotSaved) {
      run.printError("the source list " + registryPath +
                     " could not be saved, so this run's watermarks were not kept (see ERRORS); the archive keeps "
                     "what was stored, and the next run reads these sources again");
      status = 1;
    }
    if (report.archiveNotSynced) {
      run.printError("an archive could not be synced to the disk (see ERRORS): what this run stored may not be on "
                     "the disk; check the disk before the next run");
      status = 1;
    }
    if (report.listOrStatusNotSynced) {
      run.printError("the source list or the run's status could not be written or synced to the disk (see ERRORS); "
                     "check the disk before the next run");
      status = 1;
    }
    if (report.archiveDamaged) {
      run.printError(
          "an archive is damaged (see ERRORS), so this run could not do all of its work; check it with "
          "qxctl verify");
      status = 1;
    }
    if (report.attachmentsNotStored.value_or(0) >= 1) {
      run.printError(std::to_string(*report.attachmentsNotStored) +
                     " attachment files could not be stored (see ERRORS); the archive keeps what was stored, and "
                     "the next run tries them again");
      status = 1;
    }
    return status;
  }
};

}  // namespace

std::unique_ptr<Command> makeIngestCommand() {
  return std::make_unique<IngestCommand>();
}

}  // namespace tessaly::qxctl
