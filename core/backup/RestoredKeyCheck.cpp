#include "backup/RestoredKeyCheck.h"

#include <optional>
#include <vector>

#include "backup/ArchiveBackup.h"
#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthRecord.h"
#include "common/Json.h"
#include "crypto/VorpCrypto.h"

namespace tessaly::RestoredKeyCheck {
namespace {

bool missing(const BackupError& e) {
  return e.kind() == BackupError::Kind::http && e.statusCode() == 404;
}

// A read that retries as a backup's reads do; nothing when the object is
// not there.
template <typename Read>
std::optional<BackupDestination::Bytes> readIfThere(const BackupDestination::CancelTest& stop,
                                                    const RetryPolicy::Waiting& waiting, Read&& read) {
  try {
    return RetryPolicy::run(RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop, read, waiting);
  } catch (const BackupError& e) {
    if (missing(e)) return std::nullopt;
    throw;
  }
}

bool opens(const VorpCrypto& crypto, const BackupDestination::Bytes& envelope) {
  try {
    crypto.open(envelope);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Verdict check(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
              const SymmetricKey& key, const BackupDestination::CancelTest& stop,
              const RetryPolicy::Waiting& waiting) {
  // The restored key alone: a legacy key would open an older copy whatever
  // the phrase said.
  const VorpCrypto crypto(key, {});
  const std::optional<BackupDestination::Bytes> health = readIfThere(
      stop, waiting, [&] { return destination.get(HostHealthNaming::healthKey(owner, prefix), stop); });

  std::vector<std::string> names{ArchiveBackup::logicalKey(owner)};
  if (health) {
    try {
      const OwnerHealthRecord record = OwnerHealthRecord::decode(
          std::string_view(reinterpret_cast<const char*>(health->data()), health->size()));
      // Another archive's backup may have moved this key's copy aside under
      // the name of the archive it holds.
      if (record.archiveID)
        names.push_back(ArchiveBackup::keptLogicalKey(owner, record.archiveID, TimePoint{0}, ""));
    } catch (const JsonDecodeError&) {
      // A record that does not decode names no archive; it still says a
      // backup was made here.
    }
  }

  bool foundAny = false;
  for (const std::string& name : names) {
    const std::string remote = crypto.remoteKey(name, prefix);
    // The first envelope: a copy stored in parts starts with a whole part's
    // envelope; a copy stored whole is one envelope, read whole below when
    // it is longer.
    const int64_t firstEnvelope = BackupDestination::partBytes + VorpCrypto::envelopeOverhead;
    const std::optional<BackupDestination::Bytes> head =
        readIfThere(stop, waiting, [&] { return destination.getRange(remote, 0, firstEnvelope, stop); });
    if (!head) continue;
    foundAny = true;
    if (opens(crypto, *head)) return Verdict::opens;
    if (static_cast<int64_t>(head->size()) < firstEnvelope) continue;
    // Longer than one part: a copy stored whole, at most one single put's
    // envelope, or another key's copy in parts (a kept copy keeps the bytes
    // it was given), which is never read whole.
    const int64_t wholeLimit = destination.maxSinglePutBytes() + VorpCrypto::envelopeOverhead;
    const std::optional<BackupDestination::Bytes> whole =
        readIfThere(stop, waiting, [&] { return destination.getRange(remote, 0, wholeLimit + 1, stop); });
    if (whole && static_cast<int64_t>(whole->size()) <= wholeLimit && opens(crypto, *whole)) return Verdict::opens;
  }
  return health || foundAny ? Verdict::opensNone : Verdict::nothingThere;
}

std::string refusal(const std::string& destination) {
  return "no backup at " + destination + " opens with this key — check the phrase";
}

std::string uncheckedRefusal(const std::string& destination, const std::string& error) {
  return "this key could not be checked against the backup at " + destination + " (" + error +
         "), so it was not stored — try again when " + destination + " can be reached";
}

}  // namespace tessaly::RestoredKeyCheck
