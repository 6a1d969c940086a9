#include "backup/ReplacedKeyUploads.h"

#include <optional>
#include <string_view>

#include "backup/BackupEngine.h"
#include "backup/OwnerKeyStore.h"
#include "crypto/VorpCrypto.h"
#include "platform/FileSystem.h"

namespace tessaly::ReplacedKeyUploads {

int vouch(const std::string& resumeStatePath, const std::string& owner, const SymmetricKey& before,
          const SymmetricKey& after) {
  if (before == after) return 0;
  try {
    const VorpCrypto old(before, {});
    // An entry of an earlier version names no object: one of this owner's
    // archive was started under the old key's name of it, under the prefix
    // the app's backups store every object under.
    const auto unnamed = [&](const std::string& logicalKey) -> std::optional<std::string> {
      constexpr std::string_view archive = "/vorp.db";
      if (!logicalKey.ends_with(archive)) return std::nullopt;
      const std::string ownerPart = logicalKey.substr(0, logicalKey.size() - archive.size());
      if (OwnerKeyStore::account(ownerPart) != OwnerKeyStore::account(owner)) return std::nullopt;
      return old.remoteKey(logicalKey, "tessaly");
    };
    return BackupEngine::vouchForReplacedKey(resumeStatePath, old, VorpCrypto(after, {}), unnamed);
  } catch (const std::exception&) {
    return 0;
  }
}

int vouchAfterReplacement(const std::string& resumeStatePath, const std::string& owner,
                          const std::optional<SymmetricKey>& before, const OwnerKeyStore::Replacement& done) {
  if (before) return vouch(resumeStatePath, owner, *before, done.key);
  if (!done.oldKeyDamaged || !done.oldKeyFile) return 0;
  int vouched = 0;
  try {
    for (const SymmetricKey& old : OwnerKeyStore::keysReadableFrom(FileSystem::readFile(*done.oldKeyFile)))
      vouched += vouch(resumeStatePath, owner, old, done.key);
  } catch (const std::exception&) {
    // A kept file that cannot be read vouches for nothing.
  }
  return vouched;
}

}  // namespace tessaly::ReplacedKeyUploads
