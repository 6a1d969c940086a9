// "add-backup": registers one discovered device backup as a source.

#include <memory>
#include <string>

#include "platform/UserAccount.h"
#include "ingest/DeviceBackupScanner.h"
#include "settings/ArchiveIdentity.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class AddBackupCommand final : public Command {
 public:
  std::string_view name() const override { return "add-backup"; }

  int execute(Invocation& run) override {
    const std::string target = run.positional();
    const std::string registryPath = run.requiredOption("--registry");
    const std::string root = run.optionValue("--root").value_or(DeviceBackupScanner::defaultBackupRoot());

    const auto registry = SourceRegistry::load(registryPath);
    const auto backups = DeviceBackupScanner::scan(root, registry->sources);

    const auto match = findDiscoveredBackup(backups, target);
    if (!match) {
      run.printError("no backup matching \"" + target + "\" under " + root + ". Run `qxctl backups` to list them.");
      return 1;
    }
    if (match->alreadyRegistered) {
      run.print("Already registered as " + match->registeredSourceID.value_or("an existing source") +
                ". Nothing to do.");
      return 0;
    }
    // A backup without readable messages is still registered: a known
    // archive dropped from the list looks like one that was never found.
    if (const auto problem = match->problem()) run.warn("WARNING: " + *problem);

    const std::string owner = ArchiveIdentity::resolve(run.optionValue("--owner"), UserAccount::loginName(),
                                                       UserAccount::fullName(), registryOwners(*registry))
                                  .owner;
    // An owner becomes a folder under every archive root; one that would
    // name the root itself or its parent is refused before it is stored.
    ArchiveIdentity::ownerFolderName(owner);

    // An older snapshot of a registered phone gets an id of its own: it
    // never takes the current backup's place in the list. A registration
    // whose folder moved follows it.
    const DeviceBackupScanner::BackupRegistration done = DeviceBackupScanner::registerBackup(*match, owner, *registry);
    const Source& source = done.source;
    // A folder name that is not UTF-8 (possible on Linux) is refused here by
    // the save, with a sentence naming the source list; the list on disk stays
    // as it was, readable by every later run.
    if (const auto warning = registry->save()) run.warn("WARNING: " + *warning);

    if (done.repointed)
      run.print("The source " + source.id + " named " + done.repointed->path +
                ", which no longer exists; it now names this folder.");
    if (done.snapshotMoved)
      run.print("The source " + source.id + " named the older snapshot " + done.snapshotMoved->path +
                "; that snapshot is now the source " + done.snapshotMoved->id + ".");
    run.print("Registered " + source.id + "  owner=" + source.owner + "  format=" + SourceFormats::rawValue(source.format) +
              "\n  " + source.label.value_or(match->displayName()) + "\n  " + source.path +
              "\nRun `qxctl ingest --registry " + registryPath + " --dest <dir>` to archive it.");
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeAddBackupCommand() {
  return std::make_unique<AddBackupCommand>();
}

}  // namespace tessaly::qxctl
