#include <string>
#include <vector>

#include "analysis/ScheduledRunLog.h"
#include "tool/Cli.h"
#include "tool/CommandLine.h"
#include "tool/CommandRegistry.h"
#include "tool/Console.h"
#include "tool/StopSignals.h"

int main(int argc, char** argv) {
  using namespace tessaly::qxctl;
  const std::vector<std::string> arguments(argv, argv + argc);
  // A night the timer started is stopped at shutdown at any moment, its
  // first milliseconds included: what the stop writes is ready before the
  // stop is taken, and names the folder the night was started for until
  // the run has decided its computer.
  const CommandLine commandLine(arguments);
  if (arguments.size() > 1 && arguments[1] == "ingest" && commandLine.hasFlag("--scheduled")) {
    StopSignals::markScheduled();
    if (const auto dest = commandLine.optionValue("--dest"))
      StopSignals::setStartLine(tessaly::ScheduledRunLog::startLine(
          tessaly::ScheduledRunLog::startNow(commandLine.optionValue("--machine-id").value_or(""), *dest)));
  }
  StopSignals::install();
  StandardConsole console;
  const CommandRegistry registry = builtinCommands();
  return Cli::run(arguments, console, registry);
}
