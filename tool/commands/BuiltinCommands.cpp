#include <memory>

#include "tool/CommandRegistry.h"

namespace tessaly::qxctl {

// Each subcommand's file defines its factory; declare it here and add it below.
// Example, for tool/commands/StatusCommand.cpp:
//   std::unique_ptr<Command> makeStatusCommand();
//   ...
//   registry.add(makeStatusCommand());

CommandRegistry builtinCommands() {
  CommandRegistry registry;
  return registry;
}

}  // namespace tessaly::qxctl
