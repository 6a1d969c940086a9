// "sources": the registered sources with how each one stands.

#include <memory>
#include <string>

#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

// Loads the source list named by --registry, gathers a three-line entry per source in list order,
// and prints them as one text, so an empty list still prints its heading.
class SourcesCommand final : public Command {
 public:
  std::string_view name() const override { return "sources"; }

  int execute(Invocation& run) override {
    const std::string registryPath = run.requiredOption("--registry");
    const auto registry = SourceRegistry::load(registryPath);

    std::string text = "SOURCES in " + registryPath;
    for (const Source& source : registry->sources) {
      text += "\n  [" + SourceStatuses::rawValue(registry->status(source)) + "] " + source.id +
              "  owner=" + source.owner + "  format=" + SourceFormats::rawValue(source.format);
      text += "\n      path: " + source.path;
      // Presence is tested, not the value: a watermark of 0 prints as 0, and "never" means none is
      // set.
      text += "\n      watermark: " +
              (source.lastIngestedWatermark ? std::to_string(*source.lastIngestedWatermark) : std::string("never"));
    }
    run.print(text);
    // Runs after the listing is printed, so the sources are shown whatever exit status this gives.
    return reportRefusedSources(run, *registry);
  }
};

}  // namespace

std::unique_ptr<Command> makeSourcesCommand() {
  return std::make_unique<SourcesCommand>();
}

}  // namespace tessaly::qxctl
