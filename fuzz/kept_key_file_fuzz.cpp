// Kept key files and stored key items, read for the key they still hold: a
// kept file read back gives a key whose recovery phrase, kept the same way,
// gives that key again, and every key an item can be read as is one of them,
// as is every key a kept damaged item is put back as. The same bytes as a
// file name in the keep folder name an owner whose name is a part of it (a
// blank owner's is empty), and that owner's kept file names that owner again.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "backup/OwnerKeyStore.h"
#include "crypto/VorpKeyMaterial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view bytes = fuzz::text(data, size);
  if (const std::optional<std::string> owner = OwnerKeyStore::keptFileOwner(bytes)) {
    fuzz::require(bytes.find(*owner) != std::string_view::npos,
                  "a kept file's owner is not part of its name");
    fuzz::require(OwnerKeyStore::keptFileOwner("replaced-key-" + *owner + "-2026-01-01T00-00-00Z-2.txt") == owner,
                  "a kept file's owner does not name that owner's kept file again");
  }
  const std::vector<SymmetricKey> readable = OwnerKeyStore::keysReadableFrom(bytes);
  for (const SymmetricKey& key : OwnerKeyStore::keysToPutBack(bytes))
    fuzz::require(std::find(readable.begin(), readable.end(), key) != readable.end(),
                  "a damaged item is put back as a key it was not read as");
  try {
    const SymmetricKey key = OwnerKeyStore::keyInKeptFile(bytes, "fuzz input");
    fuzz::require(std::find(readable.begin(), readable.end(), key) != readable.end(),
                  "a kept file's key is not among the keys it can be read as");
    const std::string again = "kept:\n" + VorpKeyMaterial::recoveryString(key) + "\n";
    fuzz::require(OwnerKeyStore::keyInKeptFile(again, "again") == key, "a kept phrase does not give its key back");
  } catch (const std::exception&) {
  }
  return 0;
}
