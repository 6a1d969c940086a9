// "scan": an archiving run that writes nothing, for a look at what a run
// would find.

#include <memory>
#include <string>

#include "analysis/ReportFormatter.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class ScanCommand final : public Command {
 public:
  std::string_view name() const override { return "scan"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const auto registry = SourceRegistry::load(registryPath);
    // The root is never used: a run that does not persist works in a
    // scratch folder of its own.
    VorpEngine engine = makeEngine(registry, "/dev/null", FilterSet{});

    const bool sinceGiven = run.optionValue("--since").has_value();
    if (sinceGiven) {
      if (const auto since = run.intOptionValue("--since")) {
        // In memory only (nothing saves the list), and a watermark only
        // ever rises, so this never makes a source re-read older rows.
        const TimePoint now = TimePoint::now();
        for (const Source& source : std::vector<Source>(registry->sources))
          registry->updateWatermark(source.id, *since, now);
      }
    }

    VorpEngine::RunOptions options;
    options.limitPerSource = run.intOptionValue("--limit");
    options.fullRescan = !sinceGiven;
    options.copyAttachments = false;
    options.verifySampleLimit = std::nullopt;
    options.persist = false;
    options.machineID = std::nullopt;
    run.print(ReportFormatter::text(engine.run(options)));
    return reportRefusedSources(run, *registry);
  }
};

}  // namespace

std::unique_ptr<Command> makeScanCommand() {
  return std::make_unique<ScanCommand>();
}

}  // namespace tessaly::qxctl
