#pragma once

#include <optional>
#include <string>

#include "backup/OwnerKeyStore.h"
#include "crypto/SymmetricKey.h"

namespace tessaly {

// What becomes of an owner's unfinished backup uploads when the owner's key
// on this computer is replaced (qxctl key-replace, or a restore in the app
// over a damaged key): their parts are sealed with the old key under the old
// key's name of the object, so they can never resume. The new key vouches
// for them, so that the next backup aborts them there instead of leaving
// them open on the store.
namespace ReplacedKeyUploads {

// Vouches with `after` for every upload in the resume state file at
// `resumeStatePath` that `before` named; an entry written before names were
// recorded is taken as the owner's archive started under `before`'s name of
// it, under the prefix the backups store every object under. Nothing
// happens when the keys are the same. Never throws: the key is what the
// user asked for, and an upload left unvouched only waits for the store's
// own rules. Returns how many were vouched for.
int vouch(const std::string& resumeStatePath, const std::string& owner, const SymmetricKey& before,
          const SymmetricKey& after);

// The same once a key was stored (`done`): with the key stored before
// (`before`), for it; without one, because the stored item was damaged, for
// every key the kept damaged item can be read as (it held the key the
// uploads were started under, written over). Returns how many were vouched
// for.
int vouchAfterReplacement(const std::string& resumeStatePath, const std::string& owner,
                          const std::optional<SymmetricKey>& before, const OwnerKeyStore::Replacement& done);

}  // namespace ReplacedKeyUploads
}  // namespace tessaly
