#include "backup/RestoredKeyCheck.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "backup/ArchiveBackup.h"
#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthRecord.h"
#include "backup/RemoteObject.h"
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

// Whether the object at `remote` opens with the key: nothing when no object
// lies there.
std::optional<bool> opensAt(const BackupDestination& destination, const VorpCrypto& crypto, const std::string& remote,
                            const BackupDestination::CancelTest& stop, const RetryPolicy::Waiting& waiting) {
  // The first envelope: a copy stored in parts starts with a whole part's
  // envelope; a copy stored whole is one envelope, read whole below when it
  // is longer.
  const int64_t firstEnvelope = BackupDestination::partBytes + VorpCrypto::envelopeOverhead;
  const std::optional<BackupDestination::Bytes> head =
      readIfThere(stop, waiting, [&] { return destination.getRange(remote, 0, firstEnvelope, stop); });
  if (!head) return std::nullopt;
  if (opens(crypto, *head)) return true;
  if (static_cast<int64_t>(head->size()) < firstEnvelope) return false;
  // Longer than one part: a copy stored whole, at most one single put's
  // envelope, or another key's copy in parts (a kept copy keeps the bytes
  // it was given), which is never read whole.
  const int64_t wholeLimit = destination.maxSinglePutBytes() + VorpCrypto::envelopeOverhead;
  const std::optional<BackupDestination::Bytes> whole =
      readIfThere(stop, waiting, [&] { return destination.getRange(remote, 0, wholeLimit + 1, stop); });
  return whole && static_cast<int64_t>(whole->size()) <= wholeLimit && opens(crypto, *whole);
}

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `key` has the shape of a sealed copy's name under the prefix:
// "<prefix>/ab/cd/abcd…" with 64 hex digits, as every key names one.
bool isCopyName(const std::string& key, std::string_view prefix) {
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string_view rest = key;
  if (!prefix.empty()) {
    if (!rest.starts_with(prefix) || rest.size() <= prefix.size() || rest[prefix.size()] != '/') return false;
    rest.remove_prefix(prefix.size() + 1);
  }
  if (rest.size() != 6 + 64 || rest[2] != '/' || rest[5] != '/') return false;
  const std::string_view digest = rest.substr(6);
  return isHex(digest) && rest.substr(0, 2) == digest.substr(0, 2) && rest.substr(3, 2) == digest.substr(2, 2);
}

// What other owners' health records at the destination say is theirs: the
// heads of the copies they describe, and the names under which each such
// owner's copies lie. A record that cannot be read claims nothing.
struct Others {
  std::set<std::string> heads;
  // "<other>/vorp.db", and the names a keep gives the archive the record
  // names ("<other>/archives/<id>/…").
  std::vector<std::string> logicalNames;
};

Others claimedByOthers(const BackupDestination& destination, const std::vector<RemoteObject>& listed,
                       const std::string& owner, const std::string& ownRecord,
                       const BackupDestination::CancelTest& stop, const RetryPolicy::Waiting& waiting) {
  const std::string folder = ownRecord.substr(0, ownRecord.rfind('/') + 1);
  Others others;
  for (const RemoteObject& object : listed) {
    if (object.key == ownRecord || !object.key.starts_with(folder) || !object.key.ends_with(".json") ||
        object.key.find('/', folder.size()) != std::string::npos ||
        object.size > static_cast<int64_t>(OwnerHealthRecord::maxRecordBytes))
      continue;
    const std::optional<BackupDestination::Bytes> bytes =
        readIfThere(stop, waiting, [&] { return destination.get(object.key, stop); });
    if (!bytes) continue;
    try {
      const OwnerHealthRecord record = OwnerHealthRecord::decode(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (record.copyHead) others.heads.insert(*record.copyHead);
      if (record.storedHeads) others.heads.insert(record.storedHeads->begin(), record.storedHeads->end());
      if (record.owner.empty() || record.owner == owner) continue;
      others.logicalNames.push_back(ArchiveBackup::logicalKey(record.owner));
      if (record.archiveID)
        for (int slot = 1; slot <= ArchiveBackup::archiveSlots; ++slot)
          others.logicalNames.push_back(ArchiveBackup::keptSlotKey(record.owner, *record.archiveID, slot));
    } catch (const JsonDecodeError&) {
    }
  }
  return others;
}

}  // namespace

Verdict check(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
              const SymmetricKey& key, const BackupDestination::CancelTest& stop,
              const RetryPolicy::Waiting& waiting) {
  return examine(destination, prefix, owner, key, stop, waiting).verdict;
}

Finding examine(const BackupDestination& destination, const std::string& prefix, const std::string& owner,
                const SymmetricKey& key, const BackupDestination::CancelTest& stop,
                const RetryPolicy::Waiting& waiting) {
  // The restored key alone: a legacy key would open an older copy whatever
  // the phrase said.
  const VorpCrypto crypto(key, {});
  // What is not found counts as not stored only where the destination can
  // be read at all: a drive that is not attached shows nothing, and so does
  // a bucket that is not there, whose listing fails where a read says 404.
  destination.ensureReadable(stop);
  const std::vector<RemoteObject> listed = RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&] { return destination.list(prefix, stop); }, waiting);

  const std::string ownRecord = HostHealthNaming::healthKey(owner, prefix);
  const std::optional<BackupDestination::Bytes> health =
      readIfThere(stop, waiting, [&] { return destination.get(ownRecord, stop); });

  std::vector<std::string> names{ArchiveBackup::logicalKey(owner)};
  // The copies the owner's record says are the owner's, where it names any.
  std::optional<std::set<std::string>> ownHeads;
  if (health) {
    try {
      const OwnerHealthRecord record = OwnerHealthRecord::decode(
          std::string_view(reinterpret_cast<const char*>(health->data()), health->size()));
      if (record.copyHead || record.storedHeads) {
        ownHeads.emplace();
        if (record.copyHead) ownHeads->insert(*record.copyHead);
        if (record.storedHeads) ownHeads->insert(record.storedHeads->begin(), record.storedHeads->end());
      }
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
  std::set<std::string> tried;
  for (const std::string& name : names) {
    const std::string remote = crypto.remoteKey(name, prefix);
    tried.insert(remote);
    const std::optional<bool> opened = opensAt(destination, crypto, remote, stop, waiting);
    if (opened && *opened) return {Verdict::opens, false};
    if (opened) foundAny = true;
  }

  // Every other copy there may be the owner's (one whose record was never
  // written, or one kept under a name of its own), unless another owner's
  // record says it is theirs.
  const Others others = claimedByOthers(destination, listed, owner, ownRecord, stop, waiting);
  // A copy the key names as another owner's is that owner's: a key opening
  // it is theirs, not this owner's (no two owners share a key).
  std::set<std::string> othersNames;
  for (const std::string& name : others.logicalNames) othersNames.insert(crypto.remoteKey(name, prefix));
  bool mayBeOwners = false;
  size_t opened = 0;
  for (const RemoteObject& object : listed) {
    if (!isCopyName(object.key, prefix) || tried.contains(object.key)) continue;
    const std::optional<BackupDestination::Bytes> head = readIfThere(
        stop, waiting, [&] { return destination.getRange(object.key, 0, BackupEngine::headBytes, stop); });
    if (!head) continue;
    const std::string headText = BackupEngine::headText(*head);
    if (others.heads.contains(headText)) continue;
    const bool othersName = othersNames.contains(object.key);
    mayBeOwners = true;
    if (opened++ >= maxCopiesTried) break;
    // Where the owner's record names the owner's copies, a copy it does not
    // name that opens (another owner's, whose record is missing) says
    // nothing about the owner's.
    if (!othersName && ownHeads && !ownHeads->contains(headText)) continue;
    if (opensAt(destination, crypto, object.key, stop, waiting).value_or(false)) {
      if (othersName) return {Verdict::opensNone, false};
      // Without the owner's record naming it, the copy may be another
      // owner's whose record is missing.
      return {Verdict::opens, !ownHeads};
    }
  }
  if (health || foundAny) return {Verdict::opensNone, false};
  return {mayBeOwners ? Verdict::opensNone : Verdict::nothingThere, mayBeOwners};
}

std::string refusal(const std::string& destination) {
  return "no backup at " + destination + " opens with this key — check the phrase";
}

std::string uncheckedRefusal(const std::string& destination, const std::string& error) {
  return "this key could not be checked against the backup at " + destination + " (" + error +
         "), so it was not stored — try again when " + destination + " can be reached";
}

}  // namespace tessaly::RestoredKeyCheck
