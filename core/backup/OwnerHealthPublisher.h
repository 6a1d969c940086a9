#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "backup/BackupDestination.h"
#include "backup/OwnerHealthRecord.h"
#include "backup/RetryPolicy.h"

namespace tessaly {

// Writes this Mac's owner's health record to the shared destination after a
// backup run. Calls run one at a time; nothing is kept between them.
class OwnerHealthPublisher {
 public:
  OwnerHealthPublisher(std::string owner, std::string prefix, std::shared_ptr<const BackupDestination> destination,
                       RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system());

  // Puts the record, its owner replaced by this publisher's, at
  // HostHealthNaming::healthKey(owner, prefix) with one put, retried as
  // RetryPolicy does (5 attempts, 0.5 s); the last attempt's error is passed
  // on. `stop` is given to the put and asked between attempts: once it says
  // yes the call ends with BackupError::cancelled(), even while a store
  // holds the put unanswered.
  void publish(const OwnerHealthRecord& record, const BackupDestination::CancelTest& stop);

 private:
  const std::string owner_;
  const std::string prefix_;
  const std::shared_ptr<const BackupDestination> destination_;
  const RetryPolicy::Waiting waiting_;
  std::mutex calls_;
};

}  // namespace tessaly
