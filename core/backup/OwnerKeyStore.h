#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// by every process that writes keys: a file lock on `lockFile` (in the
// settings folder, created 0600 when missing) and, in this process, one
// mutex; without a lock file only the calls of this process wait for each
// other.
class OwnerKeyStore {
 public:
  explicit OwnerKeyStore(VorpKeychain keychain, std::optional<std::string> lockFile = std::nullopt)
      : keychain_(std::move(keychain)), lockFile_(std::move(lockFile)) {}

  // How long a key write waits for another one (an unlock prompt of the
  // keyring may be open meanwhile) before it fails.
  static constexpr double lockWaitSeconds = 120;
  // The lock file's name in the settings folder.
  static constexpr const char* lockFileName = "owner-keys.lock";

  const VorpKeychain& keychain() const { return keychain_; }
  const std::optional<std::string>& lockFile() const { return lockFile_; }

  static std::string account(std::string_view owner);

  // Nothing when the owner has no key; fails on a read failure or a stored
  // value that is not 32 bytes (which is left untouched).
  std::optional<SymmetricKey> ownerKey(std::string_view owner) const;
  void setOwnerKey(const SymmetricKey& key, std::string_view owner) const;
  // The stored key, else a new random one stored first. A read failure or a
  // damaged key fails and nothing is created or overwritten.
  VorpKeychain::LoadedKey loadOrCreateOwnerKey(std::string_view owner) const;
  // The owner's key (created when missing) with the legacy master key.
  OwnerKeyring keyring(std::string_view owner) const;
  // The same without creating anything: nothing when the owner has no key.
  std::optional<OwnerKeyring> existingKeyring(std::string_view owner) const;
  bool hasLegacyMasterKey() const;

  // Stores the key the recovery text stands for and marks the owner's
  // recovery key confirmed. It never replaces a different key: when the
  // owner already has a 32-byte key that differs, or the stored key cannot
  // be read, the restore is refused and nothing changes; when the stored key
  // is the same, only the confirmation is written. A damaged stored key (not
  // 32 bytes) is what a restore is for, so that one is replaced.
  SymmetricKey restoreOwnerKey(std::string_view owner, std::string_view recoveryString) const;

  // The one way past that refusal, for a key the user knows is wrong and
  // has been told what is lost (replacementWarning): the stored key is
  // first written, as its recovery phrase, to a new file (0600) in
  // `keepFolder` (created 0700), then replaced by the recovery text's key,
  // and the owner's recovery key is marked confirmed. When the file cannot
  // be written, or the stored key cannot be read, nothing changes. With no
  // key, a damaged one or the same one stored, it acts as restoreOwnerKey
  // and keeps no file.
  struct Replacement {
    SymmetricKey key;
    std::optional<std::string> oldKeyFile;
  };
  Replacement replaceOwnerKey(std::string_view owner, std::string_view recoveryString, const std::string& keepFolder,
                              TimePoint now) const;
  // What replacing the owner's key loses, and where the old key is kept.
  static std::string replacementWarning(std::string_view owner, const std::string& keepFolder);

  // The candidates that have a key, in the form and order given.
  std::vector<std::string> ownersWithKeys(const std::vector<std::string>& candidates) const;

 private:
  class WriteLock;
  // Holds off every other key write (of any owner) until it goes.
  WriteLock lockWrites() const;
  SymmetricKey restoreLocked(std::string_view owner, std::string_view recoveryString) const;

  VorpKeychain keychain_;
  std::optional<std::string> lockFile_;
};

}  // namespace tessaly
