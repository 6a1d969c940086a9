#pragma once

#include <string>
#include <vector>

#include "crypto/SymmetricKey.h"
#include "crypto/VorpCrypto.h"

namespace tessaly {

// One owner's keys: the key that seals everything new, and older keys that
// may still open data (the legacy master key when one is stored).
struct OwnerKeyring {
  SymmetricKey primary;
  std::vector<SymmetricKey> legacy;
  std::string owner;  // as the caller named it, not normalised

  OwnerKeyring(std::string owner, const SymmetricKey& primary, std::vector<SymmetricKey> legacy)
      : primary(primary), legacy(std::move(legacy)), owner(std::move(owner)) {}

  // The envelope sealer over these keys. Never fails.
  VorpCrypto crypto() const { return VorpCrypto(primary, legacy); }

  friend bool operator==(const OwnerKeyring&, const OwnerKeyring&) = default;
};

}  // namespace tessaly
