#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/KeptKeyFile.h"
#include "backup/OwnerKeyring.h"
#include "common/TimePoint.h"
#include "backup/VorpKeychain.h"

namespace tessaly {

// Each owner's 256-bit key, one item per owner in the keychain under
// "owner-key." + the normalised owner, so owners that differ only in case,
// surrounding blanks, "/" or ":" share one key. Keys are read on every call.
//
// A key is created, restored or replaced under a lock, and what is stored
// is read again inside it: the keyring has no "add unless present", so two
// creations at once would otherwise both find no key, both report a new
// one, and the second would silently replace the first. The lock is held
// by every process that writes keys: a file lock on `lockFile` (created 0600
// when missing; the programs name PlatformPaths::ownerKeysLock(), in the
// user's runtime folder, one for all of the user's settings folders as the
// keyring is one per user) and, in this process, one mutex; without a lock
// file only the calls of this process wait for each other.
//
// What a replaced or damaged key is kept in, and how a key is read from such
// a file, is KeptKeyFile's; the static forms here read as it does.
class OwnerKeyStore {
 public:
  // `keepFolder` (in the settings folder, keepFolderName, in the programs)
  // is where a restore keeps a damaged item before it writes over it.
  explicit OwnerKeyStore(VorpKeychain keychain, std::optional<std::string> lockFile = std::nullopt,
                         std::optional<std::string> keepFolder = std::nullopt)
      : keychain_(std::move(keychain)), lockFile_(std::move(lockFile)), keepFolder_(std::move(keepFolder)) {}

  // How long a key write waits for another one (an unlock prompt of the
  // keyring may be open meanwhile) before it fails.
  static constexpr double lockWaitSeconds = 120;
  // The lock file's name, in the folder PlatformPaths::ownerKeysLock()
  // names ($XDG_RUNTIME_DIR/Tessaly, else the password database's home's
  // default settings folder), whatever settings folder a program works for.
  static constexpr const char* lockFileName = "owner-keys.lock";
  // The folder's name in the settings folder where keys that were written
  // over are kept.
  static constexpr const char* keepFolderName = "replaced-keys";

  const VorpKeychain& keychain() const { return keychain_; }
  const std::optional<std::string>& lockFile() const { return lockFile_; }
  const std::optional<std::string>& keepFolder() const { return keepFolder_; }

  static std::string account(std::string_view owner);

  // Nothing when the owner has no key; fails on a read failure or a stored
  // value that is not 32 bytes (which is left untouched).
  std::optional<SymmetricKey> ownerKey(std::string_view owner) const;
  // Why an item of `length` bytes is no key, as ownerKey fails with it.
  static std::string damagedKeyText(std::string_view owner, size_t length);
  void setOwnerKey(const SymmetricKey& key, std::string_view owner) const;
  // Takes the owner's key away only while the keyring still holds `key` for
  // them, under the write lock: undoing a write never removes a key that
  // another program stored since. Whether it was removed.
  bool removeOwnerKeyIfHeld(std::string_view owner, const SymmetricKey& key) const;
  // The stored key, else a new random one stored first. A read failure or a
  // damaged key fails and nothing is created or overwritten.
  VorpKeychain::LoadedKey loadOrCreateOwnerKey(std::string_view owner) const;
  // The owner's key (created when missing) with the legacy master key.
  OwnerKeyring keyring(std::string_view owner) const;
  // The same without creating anything: nothing when the owner has no key.
  std::optional<OwnerKeyring> existingKeyring(std::string_view owner) const;
  bool hasLegacyMasterKey() const;

  // What the owner's item holds: nothing, a key, or a value that is not 32
  // bytes. A read failure is passed on.
  enum class Stored { none, key, damaged };
  Stored stored(std::string_view owner) const;

  // What a restore or a replacement wrote, and the file where what it wrote
  // over was kept (none when there was nothing to keep).
  struct Replacement {
    SymmetricKey key;
    std::optional<std::string> oldKeyFile;
    // The kept file holds a damaged item's bytes as they were stored, not a
    // key's recovery phrase.
    bool oldKeyDamaged = false;
    // How many keys the kept file gives back: one for a replaced key; for a
    // damaged item, keysToPutBack's. keyInRecoveryFile puts one back only
    // when it is one.
    size_t oldKeysReadable = 1;
  };

  // Refuses ("refusing to <verb> a key for a blank owner name: …") an owner
  // that is blank once trimmed: its item would be the bare prefix, no one's.
  static void refuseBlankOwner(std::string_view owner, std::string_view verb);

  // Stores the key the recovery text stands for and marks the owner's
  // recovery key confirmed. It never replaces a different key: when the
  // owner already has a 32-byte key that differs, or the stored key cannot
  // be read, the restore is refused and nothing changes; when the stored key
  // is the same, only the confirmation is written. A damaged stored key (not
  // 32 bytes) is what a restore is for, so that one is replaced, once its
  // bytes are kept in a file (0600) in the keep folder (created 0700): it
  // may still be the only copy of a key. Without a keep folder, or when the
  // file cannot be written, nothing changes.
  //
  // One key belongs to one owner: a key that another owner here already
  // holds is refused, naming that owner, and so is the legacy master key
  // (every owner's keyring opens what it seals); nothing changes.
  Replacement restoreOwnerKey(std::string_view owner, std::string_view recoveryString) const;

  // The one way past the refusal of a different key, for a key the user
  // knows is wrong and has been told what is lost (replacementWarning): the
  // stored key is first written, as its recovery phrase, to a new file
  // (0600) in `keepFolder` (created 0700), then replaced by the recovery
  // text's key, and the owner's recovery key is marked confirmed. When the
  // file cannot be written, or the stored key cannot be read, nothing
  // changes. With no key, a damaged one or the same one stored, it acts as
  // restoreOwnerKey, keeping a damaged item in `keepFolder`. A key another
  // owner here holds is refused as a restore refuses it.
  Replacement replaceOwnerKey(std::string_view owner, std::string_view recoveryString, const std::string& keepFolder,
                              TimePoint now) const;
  // What replacing the owner's key loses, and where what is there is kept,
  // for what the owner's item holds now.
  static std::string replacementWarning(std::string_view owner, const std::string& keepFolder,
                                        Stored stored = Stored::key);

  // KeptKeyFile's reading, under the names the callers know.
  static std::vector<SymmetricKey> keysReadableFrom(std::string_view bytes) {
    return KeptKeyFile::keysReadableFrom(bytes);
  }
  static std::vector<SymmetricKey> keysToPutBack(std::string_view bytes) { return KeptKeyFile::keysToPutBack(bytes); }
  static SymmetricKey keyInKeptFile(std::string_view bytes, const std::string& name) {
    return KeptKeyFile::keyIn(bytes, name);
  }
  static SymmetricKey keyInKeptFile(const std::string& path) { return KeptKeyFile::keyIn(path); }
  static constexpr size_t maxKeptFileBytes = KeptKeyFile::maxBytes;
  static SymmetricKey keyInRecoveryFile(const std::string& path, const std::optional<std::string>& keepFolder) {
    return KeptKeyFile::keyInRecoveryFile(path, keepFolder);
  }
  static std::optional<std::string> keptFileOwner(std::string_view fileName) { return KeptKeyFile::ownerOf(fileName); }

  // The other owners (normalised) whose stored item holds `key`, sorted; a
  // damaged item counts with every key it can still be read as, and so does
  // its kept file. A key kept in a file of the keep folder counts as held by
  // the owner the file's name names: restored from that file, it opens that
  // owner's earlier backups. An item or kept file of a blank owner counts as
  // well (as ""). A read failure is passed on.
  std::vector<std::string> otherOwnersWithKey(const SymmetricKey& key, std::string_view owner) const;
  // Whether `key` is the legacy master key, which every owner's keyring
  // holds to read older backups, a damaged master key read as above. A read
  // failure is passed on.
  bool isLegacyMasterKey(const SymmetricKey& key) const;
  // "a", "a and b", "a, b and c"; a blank owner is "an owner with a blank
  // name".
  static std::string ownersInWords(const std::vector<std::string>& owners);

  // Refuses ("refusing to <verb> the key for <owner>: …"), naming them, when
  // other owners here hold the key (see otherOwnersWithKey), or when it is
  // the legacy master key. A read failure is passed on. Writes nothing.
  void refuseSharedKey(const SymmetricKey& key, std::string_view owner, std::string_view verb) const;

  // The candidates that have a key, in the form and order given.
  std::vector<std::string> ownersWithKeys(const std::vector<std::string>& candidates) const;

 private:
  class WriteLock;
  // Holds off every other key write (of any owner) until it goes.
  WriteLock lockWrites() const;
  Replacement restoreLocked(std::string_view owner, std::string_view recoveryString,
                            const std::optional<std::string>& keepFolder, TimePoint now,
                            std::string_view verb) const;
  // Whether the item under `itemAccount` can be read as `key`.
  bool holdsKey(const std::string& itemAccount, const SymmetricKey& key) const;
  // otherOwnersWithKey and refuseSharedKey with the kept files of
  // `keepFolder` (none: the keyring's items alone).
  std::vector<std::string> otherHolders(const SymmetricKey& key, std::string_view owner,
                                        const std::optional<std::string>& keepFolder) const;
  void refuseShared(const SymmetricKey& key, std::string_view owner, std::string_view verb,
                    const std::optional<std::string>& keepFolder) const;

  VorpKeychain keychain_;
  std::optional<std::string> lockFile_;
  std::optional<std::string> keepFolder_;
};

}  // namespace tessaly
