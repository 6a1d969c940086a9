#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupDestination.h"
#include "backup/HostView.h"
#include "backup/OwnerHealthRecord.h"
#include "backup/RetryPolicy.h"

namespace tessaly {

// What the Mac that administers a shared destination sees of everyone's
// backups: one health record per administered owner, read without any
// owner's key. Records come from other Macs and are checked before use
// (OwnerHealthRecord::decode). Calls run one at a time; nothing is cached.
class HostAdmin {
 public:
  struct Entry {
    std::string owner;
    std::optional<OwnerHealthRecord> record;
    // The failure's description when the record could not be read.
    std::optional<std::string> error;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  HostAdmin(HostView view, std::shared_ptr<const BackupDestination> destination,
            RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system());

  const HostView& view() const { return view_; }

  // The owner's record, none when there is none. An owner outside the view
  // (compared after normalisation) fails with BackupError::notConfigured
  // ("<owner> is not one of the archives this destination administers")
  // before anything is read. Read failures are passed on, not retried.
  // Every read is given `stop` (as every call here is).
  std::optional<OwnerHealthRecord> health(const std::string& owner, const BackupDestination::CancelTest& stop);

  // One entry per administered owner, in the view's order, read one after
  // another; a failure becomes that entry's error text. Never fails.
  std::vector<Entry> healthForAll(const BackupDestination::CancelTest& stop);

  // Writes a record under its own owner, as OwnerHealthPublisher does.
  void publish(const OwnerHealthRecord& record, const BackupDestination::CancelTest& stop);

 private:
  std::optional<OwnerHealthRecord> healthLocked(const std::string& owner, const BackupDestination::CancelTest& stop);

  const HostView view_;
  const std::shared_ptr<const BackupDestination> destination_;
  const RetryPolicy::Waiting waiting_;
  std::mutex calls_;
};

}  // namespace tessaly
