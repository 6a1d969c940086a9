#pragma once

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
// clear, says that a backup lies there all the same.
namespace RestoredKeyCheck {

enum class Verdict {
  // Neither the owner's health record nor a copy under the key's names lies
  // there: nothing to check the key against.
  nothingThere,
  // A copy under the key's own name opens with it.
  opens,
  // The owner's backup lies there and nothing under the key's names opens
  // with it.
  opensNone,
};

// Asks the destination, under `prefix`, about `owner`'s backup (the owner
// as the backups name it). Every request takes `stop` and is retried as a
// backup's reads are; a destination that cannot be asked fails as its
// request failed, and the caller decides, knowing the key was not checked.
Verdict check(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
              const SymmetricKey& key, const BackupDestination::CancelTest& stop,
              const RetryPolicy::Waiting& waiting = RetryPolicy::Waiting::system());

// What a restore says when the verdict is opensNone: `destination` as the
// user knows it.
std::string refusal(const std::string& destination);

// What a restore says when the destination could not be asked (`error` its
// failure's description): the key is not stored unchecked.
std::string uncheckedRefusal(const std::string& destination, const std::string& error);

}  // namespace RestoredKeyCheck
}  // namespace tessaly
