// qxctl key-replace --owner <name> (--recovery <phrase|-> | --recovery-file <path>) [--confirm]
//
// Replaces an owner's key on this computer with the one a recovery phrase
// stands for, when the user knows the stored key is the wrong one (a
// restore refuses to replace a different key). What is lost is named before
// anything changes, and nothing changes without --confirm; the old key is
// first written, as its recovery phrase (a damaged one as its bytes), to a
// file (0600) in the settings folder, so even that loss can be undone:
// --recovery-file with that file puts it back. Uploads of a backup that
// stopped part-way under the old key cannot go on under the new one (their
// parts are sealed with the old key, under the old key's object name): the
// new key vouches for them first, and the next backup aborts them there.

#include <functional>
#include <optional>
#include <string>

#include "BuildConfig.h"
#include "backup/OwnerKeyStore.h"
#include "backup/ReplacedKeyUploads.h"
#include "backup/VorpKeychain.h"
#include "common/TimePoint.h"
#include "crypto/VorpKeyMaterial.h"
#include "proof/SealVerifier.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

// How a kept key is put back with this program: the file is read as
// KeptKeyFile::keyIn reads it.
std::string putBackText(const std::string& owner, const std::string& keptFile) {
  return "To put it back: qxctl key-replace --owner " + SealVerifier::shellQuoted(owner) + " --recovery-file " +
         SealVerifier::shellQuoted(keptFile) + " --confirm";
}

// The same for a kept damaged item, which gives a key back only when it was
// read as one key alone.
std::string damagedPutBackText(const std::string& owner, const std::string& keptFile, size_t keysReadable) {
  if (keysReadable == 1) return putBackText(owner, keptFile);
  if (keysReadable == 0) return "It holds no key, so nothing can be put back from it.";
  return "It can be read as more than one key, so no key can be put back from it alone. To use a recovery phrase "
         "written in it, pass that phrase with --recovery.";
}

class KeyReplaceCommand final : public Command {
 public:
  KeyReplaceCommand(SecretStoreOpener open, SecretLineReader read, std::function<std::string()> keepFolder,
                    std::function<std::string()> keyLock, std::function<std::string()> resumeState)
      : open_(std::move(open)),
        read_(std::move(read)),
        keepFolder_(std::move(keepFolder)),
        keyLock_(std::move(keyLock)),
        resumeState_(std::move(resumeState)) {}

  std::string_view name() const override { return "key-replace"; }

  int execute(Invocation& run) override {
    const std::string owner = run.requiredOption("--owner");
    // Refused before anything is said about a blank owner's item: no key is
    // ever written for one.
    OwnerKeyStore::refuseBlankOwner(owner, "replace");
    const std::string folder = keepFolder_();
    const OwnerKeyStore keyStore(VorpKeychain(BuildConfig::appIdentifier, open_()),
                                 keyLock_ ? std::optional<std::string>(keyLock_()) : std::nullopt);
    if (!run.hasFlag("--confirm")) {
      // What would be lost is said from what is stored, without the phrase:
      // it is given once, with --confirm. One typed here anyway is warned
      // about, and neither read nor used.
      SecretText recovery{run.optionValue("--recovery")};
      if (recovery.text && *recovery.text != "-") resolveSecretOption(run, read_, "--recovery", "", recovery.text);
      const OwnerKeyStore::Stored stored = keyStore.stored(owner);
      run.print(OwnerKeyStore::replacementWarning(owner, folder, stored) + "\nNothing was changed. Run again with " +
                "--confirm to " + (stored == OwnerKeyStore::Stored::none ? "store" : "replace") + " the key.");
      return 2;
    }
    SecretText recovery{std::nullopt};
    resolveRecoveryPhrase(run, read_, recovery.text, folder);

    // Before the key changes, so that no moment leaves those uploads with
    // neither key's word; a vouch the new key never comes to is unused.
    std::optional<SymmetricKey> oldKey;
    try {
      oldKey = keyStore.ownerKey(owner);
      if (oldKey) vouchForUploads(owner, *oldKey, VorpKeyMaterial::key(*recovery.text));
    } catch (const std::exception&) {
      // A damaged item or a phrase read otherwise: vouched for below, once
      // the replacement says which key it stored.
    }
    const OwnerKeyStore::Replacement done = keyStore.replaceOwnerKey(owner, *recovery.text, folder, TimePoint::now());
    if (resumeState_) ReplacedKeyUploads::vouchAfterReplacement(resumeState_(), owner, oldKey, done);
    if (done.oldKeyFile && done.oldKeyDamaged) {
      run.print(owner + "'s key on this computer is now the key of that recovery phrase. The damaged key that was " +
                "stored was kept first, byte for byte, in: " + *done.oldKeyFile + "\n" +
                damagedPutBackText(owner, *done.oldKeyFile, done.oldKeysReadable));
    } else if (done.oldKeyFile) {
      run.print(owner + "'s key on this computer was replaced. The old key was kept as a recovery file: " +
                *done.oldKeyFile + "\n" + putBackText(owner, *done.oldKeyFile));
    } else {
      run.print(owner + "'s key on this computer is now the key of that recovery phrase. No other key was stored, "
                        "so nothing was kept.");
    }
    return 0;
  }

 private:
  void vouchForUploads(const std::string& owner, const SymmetricKey& before, const SymmetricKey& after) const {
    if (resumeState_) ReplacedKeyUploads::vouch(resumeState_(), owner, before, after);
  }

  SecretStoreOpener open_;
  SecretLineReader read_;
  std::function<std::string()> keepFolder_;
  std::function<std::string()> keyLock_;
  std::function<std::string()> resumeState_;
};

}  // namespace

std::unique_ptr<Command> makeKeyReplaceCommand(SecretStoreOpener open, SecretLineReader read,
                                               std::function<std::string()> keepFolder,
                                               std::function<std::string()> keyLock,
                                               std::function<std::string()> resumeState) {
  return std::make_unique<KeyReplaceCommand>(std::move(open), std::move(read), std::move(keepFolder),
                                             std::move(keyLock), std::move(resumeState));
}

}  // namespace tessaly::qxctl
