// qxctl key-replace --owner <name> --recovery <phrase|-> [--confirm]
//
// Replaces an owner's key on this computer with the one a recovery phrase
// stands for, when the user knows the stored key is the wrong one (a
// restore refuses to replace a different key). What is lost is named before
// anything changes, and nothing changes without --confirm; the old key is
// first written, as its recovery phrase, to a file (0600) in the settings
// folder, so even that loss can be undone.

#include <string.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "BuildConfig.h"
#include "backup/OwnerKeyStore.h"
#include "backup/VorpKeychain.h"
#include "common/TimePoint.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

class KeyReplaceCommand final : public Command {
 public:
  KeyReplaceCommand(SecretStoreOpener open, SecretLineReader read, std::function<std::string()> keepFolder,
                    std::function<std::string()> keyLock)
      : open_(std::move(open)), read_(std::move(read)), keepFolder_(std::move(keepFolder)), keyLock_(std::move(keyLock)) {}

  std::string_view name() const override { return "key-replace"; }

  int execute(Invocation& run) override {
    const std::string owner = run.requiredOption("--owner");
    SecretText recovery{run.requiredOption("--recovery")};
    const std::string folder = keepFolder_();
    if (!run.hasFlag("--confirm")) {
      run.print(OwnerKeyStore::replacementWarning(owner, folder) +
                "\nNothing was changed. Run again with --confirm to replace the key.");
      return 2;
    }
    if (*recovery.text == "-") {
      std::optional<std::string> line = read_("Recovery phrase: ");
      if (!line) throw std::runtime_error("no value for --recovery on standard input");
      explicit_bzero(recovery.text->data(), recovery.text->size());
      recovery.text = std::move(line);
    } else {
      run.warn(
          "WARNING: --recovery on the command line can be read from the process list and the shell history. Pass "
          "--recovery - to type it instead.");
    }

    const OwnerKeyStore keyStore(VorpKeychain(BuildConfig::appIdentifier, open_()),
                                 keyLock_ ? std::optional<std::string>(keyLock_()) : std::nullopt);
    const OwnerKeyStore::Replacement done = keyStore.replaceOwnerKey(owner, *recovery.text, folder, TimePoint::now());
    if (done.oldKeyFile) {
      run.print(owner + "'s key on this computer was replaced. The old key was kept as a recovery file: " +
                *done.oldKeyFile);
    } else {
      run.print(owner + "'s key on this computer is now the key of that recovery phrase. No other key was stored, "
                        "so nothing was kept.");
    }
    return 0;
  }

 private:
  SecretStoreOpener open_;
  SecretLineReader read_;
  std::function<std::string()> keepFolder_;
  std::function<std::string()> keyLock_;
};

}  // namespace

std::unique_ptr<Command> makeKeyReplaceCommand(SecretStoreOpener open, SecretLineReader read,
                                               std::function<std::string()> keepFolder,
                                               std::function<std::string()> keyLock) {
  return std::make_unique<KeyReplaceCommand>(std::move(open), std::move(read), std::move(keepFolder),
                                             std::move(keyLock));
}

}  // namespace tessaly::qxctl
