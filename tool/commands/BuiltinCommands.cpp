/*
 * Builds the registry holding the tool's subcommands. One helper adds a group of them, and the
 * rest are added one by one from factories declared by hand or in KeyCommands.h. The key and link
 * commands are handed callables for the secret store, the hidden prompt and the settings paths,
 * which ties them to this platform here and not in their own code.
 */
#include <memory>

#include "platform/PlatformPaths.h"
#include "platform/SecretStoreLibsecret.h"
#include "backup/OwnerKeyStore.h"
#include "common/Path.h"
#include "tool/CommandRegistry.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {

// Each subcommand's file defines its factory; declare it here and add it below.
// Example, for tool/commands/StatusCommand.cpp:
//   std::unique_ptr<Command> makeStatusCommand();
//   ...
//   registry.add(makeStatusCommand());

std::unique_ptr<Command> makeDebugResolveIOSCommand();
std::unique_ptr<Command> makeExportCommand();
// These declarations repeat signatures defined elsewhere, so a factory renamed only at its
// definition still compiles here and fails at link time.
std::unique_ptr<Command> makeManifestCommand();
std::unique_ptr<Command> makeSealVerifyCommand();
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
  // The overload without arguments passes a default ExportAnchoring: the production base URL, the
  // built-in key and the standard time limit.
  registry.add(makeExportCommand());
  registry.add(makeManifestCommand());
  registry.add(makeSealVerifyCommand());
  registry.add(makeFdaProbeCommand());
  registry.add(makeSearchCommand());
  registry.add(makeVerifyCommand());
  // The store is made inside the lambda, so building the registry creates none. The folder
  // expression must stay the same in the three commands that take it, or they would look for kept
  // keys in different places.
  registry.add(makeKeysCommand([] { return std::make_shared<SecretStoreLibsecret>(); },
                               [] { return Path::join(PlatformPaths::settingsFolder(), OwnerKeyStore::keepFolderName); }));
  registry.add(makeLinkMakeCommand([](std::string_view prompt) { return readSecretLine(0, prompt); },
                                   [] { return std::make_shared<SecretStoreLibsecret>(); },
                                   [] { return Path::join(PlatformPaths::settingsFolder(), OwnerKeyStore::keepFolderName); }));
  registry.add(makeLinkInspectCommand([](std::string_view prompt) { return readSecretLine(0, prompt); }));
  // The store comes before the prompt here, the reverse of makeLinkMakeCommand. The last three
  // callables take no arguments and are told apart by position: keep folder, lock, resume state.
  registry.add(makeKeyReplaceCommand([] { return std::make_shared<SecretStoreLibsecret>(); },
                                     [](std::string_view prompt) { return readSecretLine(0, prompt); },
                                     [] { return Path::join(PlatformPaths::settingsFolder(), OwnerKeyStore::keepFolderName); },
                                     [] { return PlatformPaths::ownerKeysLock(); },
                                     // Where the app's backups keep it: beside destinations.json.
                                     [] { return Path::join(PlatformPaths::settingsFolder(), "resume-state.json"); }));
  registry.add(makeGapsCommand());
  registry.add(makeDeletionReportCommand());
  registry.add(makeDuplicatesCommand());
  registry.add(makeRetentionCommand());
  return registry;
}

}  // namespace tessaly::qxctl
