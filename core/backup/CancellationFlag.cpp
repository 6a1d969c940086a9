/*
 * Sets and reads one flag under a mutex; nothing here clears it again.
 */
#include "backup/CancellationFlag.h"

namespace tessaly {

void CancellationFlag::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = true;
}

bool CancellationFlag::isCancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

}  // namespace tessaly
