#include <memory>

#include "tool/CommandRegistry.h"

namespace tessaly::qxctl {

// Each subcommand's file defines its factory; declare it here and add it below.
// Example, for tool/commands/StatusCommand.cpp:
//   std::unique_ptr<Command> makeStatusCommand();
//   ...
//   registry.add(makeStatusCommand());

void addSourceAndArchivingCommands(CommandRegistry& registry);  // SourceAndArchivingCommands.cpp

CommandRegistry builtinCommands() {
  CommandRegistry registry;
  addSourceAndArchivingCommands(registry);
  return registry;
}

}  // namespace tessaly::qxctl
