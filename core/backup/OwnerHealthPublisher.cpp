/*
 * Encodes a health record once and stores it, so that each retry puts the same bytes under the
 * same key.
 */
#include "backup/OwnerHealthPublisher.h"

#include "backup/HostHealthNaming.h"

namespace tessaly {

OwnerHealthPublisher::OwnerHealthPublisher(std::string owner, std::string prefix,
                                           std::shared_ptr<const BackupDestination> destination,
                                           RetryPolicy::Waiting waiting)
    : owner_(std::move(owner)),
      prefix_(std::move(prefix)),
      destination_(std::move(destination)),
      waiting_(std::move(waiting)) {}

void OwnerHealthPublisher::publish(const OwnerHealthRecord& record, const BackupDestination::CancelTest& stop) {
  // Held through the retries as well, so two puts from this publisher never race for its one key.
  std::lock_guard<std::mutex> serial(calls_);
  OwnerHealthRecord own = record;
  own.owner = owner_;
  const std::string key = HostHealthNaming::healthKey(owner_, prefix_);
  const std::string body = own.encoded();
  // Only a view of `body`, which must therefore live until the last attempt has ended.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&] { destination_->put(key, bytes, stop); }, waiting_);
}

}  // namespace tessaly
