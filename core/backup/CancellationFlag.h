#pragma once

#include <mutex>

namespace tessaly {

// A yes/no mark that one thread sets and another reads, under a lock held
// only for the read or the write. The backup engine makes one per large
// upload and answers the destination's cancellation test from it.
class CancellationFlag {
 public:
  void cancel();
  bool isCancelled() const;

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

}  // namespace tessaly
