/*
 * Reads and writes the health records of a shared destination one call at a time. Both read paths
 * meet in healthLocked, which expects calls_ to be held already: std::mutex is not recursive, so
 * healthForAll goes there directly rather than through health, which would lock a second time.
 * Each read builds the key from the view, asks whether it exists, then fetches and decodes the
 * bytes.
 */
#include "backup/HostAdmin.h"

#include <algorithm>

#include "backup/BackupError.h"
#include "backup/OwnerHealthPublisher.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {

HostAdmin::HostAdmin(HostView view, std::shared_ptr<const BackupDestination> destination,
                     RetryPolicy::Waiting waiting)
    : view_(std::move(view)), destination_(std::move(destination)), waiting_(std::move(waiting)) {}

std::optional<OwnerHealthRecord> HostAdmin::health(const std::string& owner,
                                                   const BackupDestination::CancelTest& stop) {
  std::lock_guard<std::mutex> serial(calls_);
  return healthLocked(owner, stop);
}

std::optional<OwnerHealthRecord> HostAdmin::healthLocked(const std::string& owner,
                                                         const BackupDestination::CancelTest& stop) {
  const std::string asked = ArchiveIdentity::normalize(owner);
  const bool administered = std::any_of(view_.administeredOwners.begin(), view_.administeredOwners.end(),
                                        [&](const std::string& o) { return ArchiveIdentity::normalize(o) == asked; });
  if (!administered)
    throw BackupError::notConfigured(owner + " is not one of the archives this destination administers");
  const std::string key = view_.healthKey(owner);
  // Asked first, so an owner without a record gives an empty answer instead of reaching get.
  if (!destination_->exists(key, stop)) return std::nullopt;
  const BackupDestination::Bytes bytes = destination_->get(key, stop);
  return OwnerHealthRecord::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<HostAdmin::Entry> HostAdmin::healthForAll(const BackupDestination::CancelTest& stop) {
  std::lock_guard<std::mutex> serial(calls_);
  std::vector<Entry> entries;
  for (const std::string& owner : view_.administeredOwners) {
    Entry entry{owner, std::nullopt, std::nullopt};
    // Caught inside the loop: a failed read leaves this entry's record empty and the owners after
    // it are still read.
    try {
      entry.record = healthLocked(owner, stop);
    } catch (const std::exception& e) {
      entry.error = e.what();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void HostAdmin::publish(const OwnerHealthRecord& record, const BackupDestination::CancelTest& stop) {
  std::lock_guard<std::mutex> serial(calls_);
  // A publisher for the record's own owner writes it unchanged under that
  // owner's key.
  OwnerHealthPublisher(record.owner, view_.prefix, destination_, waiting_).publish(record, stop);
}

}  // namespace tessaly
