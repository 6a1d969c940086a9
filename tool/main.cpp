#include <string>
#include <vector>

#include "tool/Cli.h"
#include "tool/CommandRegistry.h"
#include "tool/Console.h"
#include "tool/StopSignals.h"

int main(int argc, char** argv) {
  using namespace tessaly::qxctl;
  StopSignals::install();
  const std::vector<std::string> arguments(argv, argv + argc);
  StandardConsole console;
  const CommandRegistry registry = builtinCommands();
  return Cli::run(arguments, console, registry);
}
