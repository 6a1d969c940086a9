#include "backup/OwnerKeyStore.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "backup/KeptKeyFile.h"
#include "platform/FileSystem.h"
#include "common/PlatformError.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "crypto/VorpKeyMaterial.h"
#include "crypto/WipedText.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {
namespace {

std::string_view bytesOf(const SymmetricKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()};
}

// Key writes of this process, one at a time; the file lock orders them
// with other processes' (an flock is per open file, so it would order this
// process's threads too, but not without a lock file).
std::mutex& processKeyWrites() {
  static std::mutex writes;
  return writes;
}

std::vector<SymmetricKey> legacyKeys(const VorpKeychain& keychain) {
  std::vector<SymmetricKey> legacy;
  if (std::optional<SymmetricKey> master = keychain.masterKey()) legacy.push_back(*master);
  return legacy;
}

std::string_view textOf(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

class OwnerKeyStore::WriteLock {
 public:
  explicit WriteLock(const std::optional<std::string>& lockFile) : process_(processKeyWrites()) {
    if (!lockFile) return;
    FileSystem::createFolders(Path::parent(*lockFile), FileSystem::privateFolderMode);
    file_.emplace(FileSystem::FileLock::acquire(*lockFile, lockWaitSeconds, FileSystem::privateFileMode));
  }

 private:
  std::unique_lock<std::mutex> process_;
  std::optional<FileSystem::FileLock> file_;
};

OwnerKeyStore::WriteLock OwnerKeyStore::lockWrites() const { return WriteLock(lockFile_); }

std::string OwnerKeyStore::account(std::string_view owner) {
  return "owner-key." + ArchiveIdentity::normalize(owner);
}

std::optional<SymmetricKey> OwnerKeyStore::ownerKey(std::string_view owner) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(account(owner));
  if (!value) return std::nullopt;
  const size_t length = value->size();
  std::optional<SymmetricKey> key = SymmetricKey::fromBytes(*value);
  OPENSSL_cleanse(value->data(), value->size());
  if (!key) throw VorpError::verificationFailed(damagedKeyText(owner, length));
  return key;
}

std::string OwnerKeyStore::damagedKeyText(std::string_view owner, size_t length) {
  return "the stored key for " + std::string(owner) + " is " + std::to_string(length) +
         " bytes, expected 32. It is damaged. Restore it from that owner's recovery key.";
}

void OwnerKeyStore::setOwnerKey(const SymmetricKey& key, std::string_view owner) const {
  keychain_.set(bytesOf(key), account(owner));
}

VorpKeychain::LoadedKey OwnerKeyStore::loadOrCreateOwnerKey(std::string_view owner) const {
  if (std::optional<SymmetricKey> existing = ownerKey(owner)) return {*existing, false};
  // Looked at again under the lock: another creation may have stored a key
  // since, and that key is the owner's now.
  const WriteLock hold = lockWrites();
  if (std::optional<SymmetricKey> existing = ownerKey(owner)) return {*existing, false};
  refuseBlankOwner(owner, "create");
  const SymmetricKey key = VorpKeyMaterial::generate();
  setOwnerKey(key, owner);
  return {key, true};
}

OwnerKeyring OwnerKeyStore::keyring(std::string_view owner) const {
  const VorpKeychain::LoadedKey loaded = loadOrCreateOwnerKey(owner);
  return OwnerKeyring(std::string(owner), loaded.key, legacyKeys(keychain_));
}

std::optional<OwnerKeyring> OwnerKeyStore::existingKeyring(std::string_view owner) const {
  const std::optional<SymmetricKey> key = ownerKey(owner);
  if (!key) return std::nullopt;
  return OwnerKeyring(std::string(owner), *key, legacyKeys(keychain_));
}

bool OwnerKeyStore::hasLegacyMasterKey() const {
  return keychain_.masterKey().has_value();
}

OwnerKeyStore::Stored OwnerKeyStore::stored(std::string_view owner) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(account(owner));
  if (!value) return Stored::none;
  const bool whole = value->size() == SymmetricKey::byteCount;
  OPENSSL_cleanse(value->data(), value->size());
  return whole ? Stored::key : Stored::damaged;
}

bool OwnerKeyStore::removeOwnerKeyIfHeld(std::string_view owner, const SymmetricKey& key) const {
  const WriteLock hold = lockWrites();
  const std::string item = account(owner);
  if (!holdsKey(item, key)) return false;
  keychain_.remove(item);
  return true;
}

bool OwnerKeyStore::holdsKey(const std::string& itemAccount, const SymmetricKey& key) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(itemAccount);
  if (!value) return false;
  std::vector<SymmetricKey> readable = KeptKeyFile::keysReadableFrom(textOf(*value));
  OPENSSL_cleanse(value->data(), value->size());
  return std::find(readable.begin(), readable.end(), key) != readable.end();
}

std::vector<std::string> OwnerKeyStore::otherOwnersWithKey(const SymmetricKey& key, std::string_view owner) const {
  return otherHolders(key, owner, keepFolder_);
}

std::vector<std::string> OwnerKeyStore::otherHolders(const SymmetricKey& key, std::string_view owner,
                                                     const std::optional<std::string>& keepFolder) const {
  const std::string own = account(owner);
  const std::string prefix = account("");
  std::vector<std::string> others;
  for (const std::string& other : keychain_.accounts(prefix)) {
    // The bare prefix is a blank owner's item (written before blank owners
    // were refused): its key is held all the same.
    if (other == own) continue;
    // A damaged item still holds its key for this question: its owner may
    // restore it from those bytes, and then two owners would hold one key.
    if (holdsKey(other, key)) others.push_back(other.substr(prefix.size()));
  }
  if (!keepFolder) return others;
  // A kept key is one restore away from being its owner's again, and it
  // opens that owner's earlier backups: it counts as theirs. The owner's
  // own kept keys do not count against them, so one can be put back.
  const std::string ownName = own.substr(prefix.size());
  std::error_code error;
  for (std::filesystem::directory_iterator entry(*keepFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<std::string> keptOwner = KeptKeyFile::ownerOf(entry->path().filename().string());
    if (!keptOwner || *keptOwner == ownName ||
        std::find(others.begin(), others.end(), *keptOwner) != others.end())
      continue;
    // Read as a restore from it reads it (links followed); a folder or
    // anything else that is no file under such a name holds no key.
    std::error_code statusError;
    if (!entry->is_regular_file(statusError)) continue;
    try {
      // A damaged item's bytes hold every key the item was read as in the
      // keyring: leaving the keyring does not free one of them.
      const std::vector<SymmetricKey> held = KeptKeyFile::keysHeldIn(entry->path().string());
      if (std::find(held.begin(), held.end(), key) != held.end()) others.push_back(*keptOwner);
    } catch (const VorpError&) {
      // It holds no one key (several phrases, too short, too long): nothing
      // can be put back from it either.
    }
  }
  if (error && error != std::errc::no_such_file_or_directory)
    throw PlatformError("could not read the kept keys in " + *keepFolder, error.value());
  std::sort(others.begin(), others.end());
  return others;
}

std::string OwnerKeyStore::ownersInWords(const std::vector<std::string>& owners) {
  std::string names;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (i > 0) names += i + 1 == owners.size() ? " and " : ", ";
    names += owners[i].empty() ? "an owner with a blank name" : owners[i];
  }
  return names;
}

bool OwnerKeyStore::isLegacyMasterKey(const SymmetricKey& key) const {
  return holdsKey(VorpKeychain::masterKeyAccount, key);
}

void OwnerKeyStore::refuseBlankOwner(std::string_view owner, std::string_view verb) {
  if (!ArchiveIdentity::normalize(owner).empty()) return;
  throw VorpError::verificationFailed("refusing to " + std::string(verb) +
                                      " a key for a blank owner name: a key belongs to one named owner. Nothing "
                                      "was changed.");
}

void OwnerKeyStore::refuseSharedKey(const SymmetricKey& key, std::string_view owner, std::string_view verb) const {
  refuseBlankOwner(owner, verb);
  refuseShared(key, owner, verb, keepFolder_);
}

void OwnerKeyStore::refuseShared(const SymmetricKey& key, std::string_view owner, std::string_view verb,
                                 const std::optional<std::string>& keepFolder) const {
  if (isLegacyMasterKey(key)) {
    throw VorpError::verificationFailed(
        "refusing to " + std::string(verb) + " the key for " + std::string(owner) +
        ": that recovery key is the older shared key from before keys were split per person, and every owner on "
        "this computer can read what it seals. Nothing was changed. Use " + std::string(owner) +
        "'s own recovery key.");
  }
  const std::vector<std::string> others = otherHolders(key, owner, keepFolder);
  if (others.empty()) return;
  throw VorpError::verificationFailed(
      "refusing to " + std::string(verb) + " the key for " + std::string(owner) + ": " + ownersInWords(others) +
      (others.size() == 1 ? " already holds" : " already hold") +
      " that key on this computer, and one key belongs to one owner, or each could read the other's backups. "
      "Nothing was changed. Use " + std::string(owner) + "'s own recovery key.");
}

OwnerKeyStore::Replacement OwnerKeyStore::restoreOwnerKey(std::string_view owner, std::string_view recoveryString) const {
  refuseBlankOwner(owner, "restore");
  // What is stored decides what the restore may write: read under the lock.
  const WriteLock hold = lockWrites();
  return restoreLocked(owner, recoveryString, keepFolder_, TimePoint::now(), "restore");
}

OwnerKeyStore::Replacement OwnerKeyStore::restoreLocked(std::string_view owner, std::string_view recoveryString,
                                                        const std::optional<std::string>& keepFolder,
                                                        TimePoint now, std::string_view verb) const {
  const SymmetricKey key = VorpKeyMaterial::key(recoveryString);
  // A read failure is passed on: the restore cannot tell what it would
  // replace, so it replaces nothing.
  std::optional<std::vector<uint8_t>> stored = keychain_.get(account(owner));
  std::optional<SymmetricKey> existing;
  // A damaged item's bytes, as they were stored.
  std::optional<WipedText> damaged;
  if (stored) {
    existing = SymmetricKey::fromBytes(*stored);
    if (!existing) damaged.emplace(std::string(stored->begin(), stored->end()));
    OPENSSL_cleanse(stored->data(), stored->size());
  }
  if (existing && !(*existing == key)) {
    throw VorpError::verificationFailed(
        "refusing to restore the key for " + std::string(owner) +
        PlatformWords::text(": this Mac already holds a different key for that owner, and replacing it would make "
                            "everything sealed with it unreadable. Check that the recovery key belongs to this "
                            "archive."));
  }
  Replacement done{key, std::nullopt, false};
  if (!existing) {
    refuseShared(key, owner, verb, keepFolder);
    // A damaged item may still hold the only copy of a key (a line break
    // added by an edit, say): it leaves the keyring only once it is safe in
    // its file.
    if (damaged) {
      if (!keepFolder) {
        throw VorpError::verificationFailed("the stored key for " + std::string(owner) +
                                            " is damaged and there is no folder to keep it in before it is "
                                            "replaced; nothing was changed");
      }
      done.oldKeyFile = KeptKeyFile::keepDamaged(*keepFolder, owner, damaged->text, now);
      done.oldKeyDamaged = true;
      done.oldKeysReadable = KeptKeyFile::keysToPutBack(damaged->text).size();
    }
    setOwnerKey(key, owner);
  }
  keychain_.confirmRecoveryKeySaved(owner);
  return done;
}

std::string OwnerKeyStore::replacementWarning(std::string_view owner, const std::string& keepFolder, Stored stored) {
  switch (stored) {
    case Stored::none:
      return std::string(owner) + " has no encryption key on this computer, so no backup becomes unreadable: the " +
             "recovery phrase's key becomes " + std::string(owner) + "'s key here.";
    case Stored::damaged:
      return "The stored key for " + std::string(owner) + " on this computer is damaged. Replacing it keeps its " +
             "bytes first, as they are, in a file only you can read, in " + keepFolder + ".";
    case Stored::key: break;
  }
  return "Replacing " + std::string(owner) + "'s encryption key on this computer makes every backup made with the " +
         "current key unreadable here, with everything else sealed with it. The current key is kept first, as a " +
         "recovery file only you can read, in " + keepFolder + ".";
}

OwnerKeyStore::Replacement OwnerKeyStore::replaceOwnerKey(std::string_view owner, std::string_view recoveryString,
                                                          const std::string& keepFolder, TimePoint now) const {
  refuseBlankOwner(owner, "replace");
  const SymmetricKey key = VorpKeyMaterial::key(recoveryString);
  const WriteLock hold = lockWrites();
  std::optional<std::vector<uint8_t>> stored = keychain_.get(account(owner));
  std::optional<SymmetricKey> existing;
  if (stored) {
    existing = SymmetricKey::fromBytes(*stored);
    OPENSSL_cleanse(stored->data(), stored->size());
  }
  if (!existing || *existing == key) return restoreLocked(owner, recoveryString, keepFolder, now, "replace");

  refuseShared(key, owner, "replace", keepFolder);
  // The old key leaves the keyring only once it is safe in its file.
  const std::string file = KeptKeyFile::keepReplaced(keepFolder, owner, *existing, now);

  setOwnerKey(key, owner);
  keychain_.confirmRecoveryKeySaved(owner);
  return {key, file, false};
}

std::vector<std::string> OwnerKeyStore::ownersWithKeys(const std::vector<std::string>& candidates) const {
  std::vector<std::string> owners;
  for (const std::string& candidate : candidates) {
    if (ownerKey(candidate)) owners.push_back(candidate);
  }
  return owners;
}

}  // namespace tessaly
