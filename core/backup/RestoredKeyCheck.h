#pragma once

#include <cstddef>
#include <string>

#include "backup/BackupDestination.h"
#include "backup/RetryPolicy.h"
#include "crypto/SymmetricKey.h"

namespace tessaly {

// Whether a key read from a recovery phrase is the key an owner's backup at
// a destination was sealed with, before it is stored as theirs.
//
// A phrase typed from paper with one character wrong still parses to a key,
// and every backup sealed with that key afterwards is one the paper does not
// open. The destination tells them apart without any new record: the key's
// own name for the copy under the owner's name ("<owner>/vorp.db", and the
// copy of the archive the owner's health record names) must hold an object
// whose first envelope opens with the key. A wrong key names other objects,
// so it finds nothing there; the owner's health record, written in the
// clear, says that a backup lies there all the same. Where that record is
// missing (its write failed) or the copy lies under a name the key alone
// does not give (a kept copy), every copy at the destination that no other
// owner's record claims may be the owner's: the key must open one of them.
// A copy the key itself names under another owner whose record lies there
// ("<other>/vorp.db", or a kept copy of the archive that record names) is
// that owner's: a key that opens it is theirs, and opens none of this
// owner's.
namespace RestoredKeyCheck {

enum class Verdict {
  // Neither the owner's health record nor a copy that may be the owner's
  // lies there: nothing to check the key against.
  nothingThere,
  // A copy under the key's own names, or one that may be the owner's, opens
  // with it.
  opens,
  // The owner's backup, or a copy that may be it, lies there and nothing
  // there opens with the key.
  opensNone,
};

// Asks the destination, under `prefix`, about `owner`'s backup (the owner
// as the backups name it). The destination must be readable first
// (BackupDestination::ensureReadable, then a listing under the prefix), so
// that what a drive not attached or a bucket not there does not show is
// never taken for nothing stored. Every request takes `stop` and is retried
// as a backup's reads are; a destination that cannot be asked fails as its
// request failed, and the caller decides, knowing the key was not checked.
// At most maxCopiesTried copies beyond the key's own names are opened.
Verdict check(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
              const SymmetricKey& key, const BackupDestination::CancelTest& stop,
              const RetryPolicy::Waiting& waiting = RetryPolicy::Waiting::system());

// A verdict, and whether it rests only on copies that no record names and
// the key does not name as the owner's: such a copy may be another owner's
// whose record is missing, so a verdict resting on it weighs less than one
// resting on the owner's record or names.
struct Finding {
  Verdict verdict = Verdict::nothingThere;
  bool onUnclaimedCopies = false;
};

// check() with what its verdict rests on.
Finding examine(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
                const SymmetricKey& key, const BackupDestination::CancelTest& stop,
                const RetryPolicy::Waiting& waiting = RetryPolicy::Waiting::system());

// What a restore says when the verdict is opensNone: `destination` as the
// user knows it.
std::string refusal(const std::string& destination);

// What a restore says when the destination could not be asked (`error` its
// failure's description): the key is not stored unchecked.
std::string uncheckedRefusal(const std::string& destination, const std::string& error);

inline constexpr size_t maxCopiesTried = 256;

}  // namespace RestoredKeyCheck
}  // namespace tessaly
