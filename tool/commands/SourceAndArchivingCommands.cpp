#include <memory>

#include "tool/CommandRegistry.h"

namespace tessaly::qxctl {

std::unique_ptr<Command> makeSourcesCommand();
std::unique_ptr<Command> makeBackupsCommand();
std::unique_ptr<Command> makeAddBackupCommand();
std::unique_ptr<Command> makeScanCommand();
std::unique_ptr<Command> makeIngestCommand();
std::unique_ptr<Command> makeStatusCommand();

// The commands that manage the source list and run the archiving engine.
void addSourceAndArchivingCommands(CommandRegistry& registry) {
  registry.add(makeSourcesCommand());
  registry.add(makeBackupsCommand());
  registry.add(makeAddBackupCommand());
  registry.add(makeScanCommand());
  registry.add(makeIngestCommand());
  registry.add(makeStatusCommand());
}

}  // namespace tessaly::qxctl
