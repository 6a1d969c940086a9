// qxctl fda-probe [--json]
//
// How many messages THIS process can read from the live Messages database.
// The app starts the tool with "fda-probe --json" and decodes the one compact
// line; the exit status is always 0 and means nothing, because a blocked read
// is exactly the case that used to end in 0 as well.

#include <memory>
#include <string>

#include "analysis/FullDiskAccessProbe.h"
#include "tool/Command.h"

namespace tessaly::qxctl {
namespace {

class FdaProbeCommand final : public Command {
 public:
  std::string_view name() const override { return "fda-probe"; }

  int execute(Invocation& run) override {
    const FullDiskAccessProbe::ProbeOutput output =
        FullDiskAccessProbe::probeOutput(FullDiskAccessProbe::liveMessagesDatabasePath());
    if (run.hasFlag("--json")) {
      run.printJson(toJson(output), JsonStyle::compact);
      return 0;
    }
    std::string text = "readableMessages: " + std::to_string(output.readableMessages) +
                       "\ndatabaseExists: " + (output.databaseExists ? "true" : "false");
    if (output.error) text += "\nerror: " + *output.error;
    run.print(text);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeFdaProbeCommand() {
  return std::make_unique<FdaProbeCommand>();
}

}  // namespace tessaly::qxctl
