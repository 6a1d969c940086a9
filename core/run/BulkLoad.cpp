/*
 * Pairs a beginBulkLoad() that returned true with one endBulkLoad(), from finish() or else the
 * destructor.
 */
#include "run/BulkLoad.h"

#include <exception>

namespace tessaly {

BulkLoad::BulkLoad(VorpStore& store) : store_(store.beginBulkLoad() ? &store : nullptr) {}

BulkLoad::~BulkLoad() {
  if (store_ == nullptr) return;
  try {
    store_->endBulkLoad();
  } catch (const std::exception&) {
  }
}

void BulkLoad::finish() {
  if (store_ == nullptr) return;
  VorpStore* store = store_;
  // Cleared first, so that when endBulkLoad() throws the destructor does not call it again.
  store_ = nullptr;
  store->endBulkLoad();
}

}  // namespace tessaly
