#pragma once

#include "store/VorpStore.h"

namespace tessaly {

// Drops the message indexes of a store that holds no message for the length
// of a load, and builds them again when the load ends or is left early (a
// failure to build them is left to the store's next open, which builds
// missing indexes).
class BulkLoad {
 public:
  explicit BulkLoad(VorpStore& store);
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;
  ~BulkLoad();

  // Whether the indexes are down for this load.
  bool active() const { return store_ != nullptr; }
  // Builds them again now; a failure is thrown.
  void finish();

 private:
  VorpStore* store_;
};

}  // namespace tessaly
