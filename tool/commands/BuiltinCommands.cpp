#include <memory>

#include "tool/CommandRegistry.h"

namespace tessaly::qxctl {

// Each subcommand's file defines its factory; declare it here and add it below.
// Example, for tool/commands/StatusCommand.cpp:
//   std::unique_ptr<Command> makeStatusCommand();
//   ...
//   registry.add(makeStatusCommand());

std::unique_ptr<Command> makeDebugResolveIOSCommand();
std::unique_ptr<Command> makeFdaProbeCommand();
std::unique_ptr<Command> makeSearchCommand();
std::unique_ptr<Command> makeVerifyCommand();
std::unique_ptr<Command> makeGapsCommand();
std::unique_ptr<Command> makeDeletionReportCommand();
std::unique_ptr<Command> makeDuplicatesCommand();
std::unique_ptr<Command> makeRetentionCommand();
void addSourceAndArchivingCommands(CommandRegistry& registry);  // SourceAndArchivingCommands.cpp

CommandRegistry builtinCommands() {
  CommandRegistry registry;
  addSourceAndArchivingCommands(registry);
  registry.add(makeDebugResolveIOSCommand());
  registry.add(makeFdaProbeCommand());
  registry.add(makeSearchCommand());
  registry.add(makeVerifyCommand());
  registry.add(makeGapsCommand());
  registry.add(makeDeletionReportCommand());
  registry.add(makeDuplicatesCommand());
  registry.add(makeRetentionCommand());
  return registry;
}

}  // namespace tessaly::qxctl
