#pragma once

#include <memory>
#include <string>

#include "store/VorpStore.h"

namespace tessaly {

// Opens an owner's archive for the analyses, which judge and never create:
// opening a missing vorp.db would make an empty archive (and its folder),
// after which "nothing has been archived" could no longer be told apart from
// "everything was lost".
namespace ExistingVorpStore {

// The store at `path`, or nullptr when no regular, non-empty file is there.
// An existing file that cannot be opened throws as VorpStore's constructor
// does.
std::shared_ptr<VorpStore> open(const std::string& path);

}  // namespace ExistingVorpStore
}  // namespace tessaly
