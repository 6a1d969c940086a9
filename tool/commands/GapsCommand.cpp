// qxctl gaps --registry <sources.json> --dest <dir> [--json]
//            [--filters <filters.json>]
//
// The coverage timeline of every registered owner whose vorp.db exists, and
// the gaps in it, worked out from what the archive holds; a silence that a
// source spans is told from one in which it holds messages the archive
// lacks, kept out by the filter rules (those of --filters, else the settings
// folder's filters.json, which the nightly run goes by) or not archived yet.
// Reads only: stores
// are opened read-only, and no archive is created for an owner without one.
// An archive that cannot be read is named on standard error (status 1)
// after the other owners' reports.

#include <memory>
#include <string>

#include "analysis/ReportFormatter.h"
#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
#include "platform/PlatformPaths.h"
#include "settings/SettingsLayout.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class GapsCommand final : public Command {
 public:
  std::string_view name() const override { return "gaps"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string destinationRoot = run.requiredOption("--dest");
    const auto registry = SourceRegistry::load(registryPath);
    const VorpEngine engine =
        makeEngine(registry, destinationRoot,
                   loadFilters(run, "judging coverage without filter rules",
                               SettingsLayout(PlatformPaths::settingsFolder()).filtersPath()));
    // One owner's unreadable archive does not hide the others' reports: it
    // is named with its reason after them, and the command fails.
    std::vector<VorpEngine::UnreadableOwner> unreadable;
    const std::vector<OwnerCoverage> coverages = engine.coverage(TimePoint::now(), unreadable);
    if (run.hasFlag("--json")) {
      run.printJson(toJsonList(coverages));
    } else {
      run.print(ReportFormatter::coverageText(coverages));
    }
    for (const VorpEngine::UnreadableOwner& owner : unreadable)
      run.printError("could not read the archive of owner '" + owner.owner + "': " + owner.reason);
    const int refused = reportRefusedSources(run, *registry);
    return unreadable.empty() ? refused : 1;
  }
};

}  // namespace

std::unique_ptr<Command> makeGapsCommand() {
  return std::make_unique<GapsCommand>();
}

}  // namespace tessaly::qxctl
