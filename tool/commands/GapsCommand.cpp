// qxctl gaps --registry <sources.json> --dest <dir> [--json]
//
// The coverage timeline of every registered owner whose vorp.db exists, and
// the gaps in it, worked out from what the archive holds. Reads only: stores
// are opened read-only, and no archive is created for an owner without one.

#include <memory>
#include <string>

#include "analysis/ReportFormatter.h"
#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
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
    const VorpEngine engine = makeEngine(registry, destinationRoot, FilterSet{});
    const std::vector<OwnerCoverage> coverages = engine.coverage(TimePoint::now());
    if (run.hasFlag("--json")) {
      run.printJson(toJsonList(coverages));
    } else {
      run.print(ReportFormatter::coverageText(coverages));
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeGapsCommand() {
  return std::make_unique<GapsCommand>();
}

}  // namespace tessaly::qxctl
