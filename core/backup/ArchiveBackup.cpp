#include "backup/ArchiveBackup.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthPublisher.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "store/ArchiveInfo.h"
#include "store/VorpStore.h"

namespace tessaly {
namespace {

// How often a backup uploads again after another archive's backup replaced
// its copy meanwhile: enough for two computers that started at once.
constexpr int rounds = 3;

bool missing(const BackupError& e) {
  return e.kind() == BackupError::Kind::http && e.statusCode() == 404;
}

// Removes the temporary copy however the move ends.
struct RemovedFile {
  std::string path;
  ~RemovedFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

ArchiveBackup::ArchiveBackup(BackupEngine& engine, std::string owner, RetryPolicy::Waiting waiting,
                             BackupEngine::Clock clock)
    : engine_(engine), owner_(std::move(owner)), waiting_(std::move(waiting)), clock_(std::move(clock)) {}

std::string ArchiveBackup::logicalKey(const std::string& owner) {
  return owner + "/vorp.db";
}

std::string ArchiveBackup::keptLogicalKey(const std::string& owner, const std::optional<std::string>& archiveID,
                                          TimePoint at, const std::string& head) {
  if (archiveID) return owner + "/archives/" + *archiveID + "/vorp.db";
  // The nonce follows the envelope's magic and version (5 bytes, 10 digits).
  const std::string nonce = head.size() >= 18 ? head.substr(10, 8) : head;
  return owner + "/kept/" + Iso8601::format(at) + "-" + nonce + "/vorp.db";
}

std::string ArchiveBackup::identityOf(const std::string& database) {
  // Never an archive made here by the backup itself.
  if (!FileSystem::isRegularFile(database)) throw BackupError::transport("cannot read " + database);
  if (auto id = ArchiveInfo::archiveID(database)) return *id;
  // An archive made before archives had identities gains one as any run
  // would give it.
  { VorpStore store(database); }
  if (auto id = ArchiveInfo::archiveID(database)) return *id;
  throw VorpError::sqlite("the archive at " + database + " holds no identity");
}

std::optional<OwnerHealthRecord> ArchiveBackup::currentRecord() {
  const std::string key = HostHealthNaming::healthKey(owner_, engine_.prefix());
  BackupDestination::Bytes bytes;
  try {
    bytes = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, engine_.stop(),
        [&] { return engine_.destination()->get(key, engine_.stop()); }, waiting_);
  } catch (const BackupError& e) {
    if (missing(e)) return std::nullopt;
    throw;
  }
  try {
    return OwnerHealthRecord::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const JsonDecodeError&) {
    // Whatever lies there, it names no archive.
    OwnerHealthRecord unnamed;
    unnamed.owner = owner_;
    return unnamed;
  }
}

std::optional<std::string> ArchiveBackup::storedHead(const std::string& remoteKey) {
  try {
    const BackupDestination::Bytes head = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, engine_.stop(),
        [&] { return engine_.destination()->getRange(remoteKey, 0, BackupEngine::headBytes, engine_.stop()); },
        waiting_);
    if (head.empty()) return std::nullopt;
    return BackupEngine::headText(head);
  } catch (const BackupError& e) {
    if (missing(e)) return std::nullopt;
    throw;
  }
}

ArchiveBackup::KeptCopy ArchiveBackup::keep(const std::string& remoteKey, const std::optional<std::string>& archiveID,
                                            const std::string& head) {
  const auto& destination = engine_.destination();
  const auto& stop = engine_.stop();
  KeptCopy kept;
  kept.archiveID = archiveID;
  kept.logicalKey = keptLogicalKey(owner_, archiveID, clock_(), head);
  kept.remoteKey = engine_.crypto().remoteKey(kept.logicalKey, engine_.prefix());

  // The stored bytes as they are (every envelope opens with the owner's key
  // under any name), through a private file so that no archive-sized copy is
  // held in memory.
  const auto read = [&](const std::string& key, const std::function<void(const BackupDestination::Bytes&)>& sink) {
    Digest::Hasher hash(Digest::Algorithm::sha256);
    int64_t size = 0;
    for (;;) {
      const BackupDestination::Bytes piece = RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
          [&] { return destination->getRange(key, size, BackupDestination::partBytes, stop); }, waiting_);
      hash.update(piece.data(), piece.size());
      if (sink) sink(piece);
      size += static_cast<int64_t>(piece.size());
      if (static_cast<int64_t>(piece.size()) < BackupDestination::partBytes) break;
    }
    return std::make_pair(hash.finishHex(), size);
  };
  const FileSystem::TemporaryFile copy = FileSystem::createTemporary(std::filesystem::temp_directory_path().string(),
                                                                     ".kept-copy-", FileSystem::privateFileMode);
  RemovedFile removed{copy.path};
  std::pair<std::string, int64_t> original;
  try {
    original = read(remoteKey, [&](const BackupDestination::Bytes& piece) {
      FileSystem::writeAll(copy.fd, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()),
                           copy.path);
    });
  } catch (...) {
    ::close(copy.fd);
    throw;
  }
  ::close(copy.fd);
  // Only a whole copy is worth keeping: every envelope must open with the
  // owner's key (a store may serve an object that is being written torn).
  {
    const int64_t single = destination->maxSinglePutBytes() + VorpCrypto::envelopeOverhead;
    const int64_t envelope =
        original.second <= single ? original.second : BackupDestination::partBytes + VorpCrypto::envelopeOverhead;
    std::ifstream in(copy.path, std::ios::binary);
    BackupDestination::Bytes piece;
    for (int64_t at = 0; at < original.second; at += envelope) {
      piece.resize(static_cast<size_t>(std::min(envelope, original.second - at)));
      if (!in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size())))
        throw BackupError::transport("cannot read " + copy.path);
      engine_.crypto().open(piece);
    }
  }
  if (original.second <= destination->maxSinglePutBytes()) {
    const std::string body = FileSystem::readFile(copy.path);
    RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
        [&] {
          destination->put(kept.remoteKey, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), stop);
        },
        waiting_);
  } else {
    destination->putLarge(
        kept.remoteKey, copy.path, [](BackupDestination::Bytes&) {}, std::nullopt, [](const BackupProgress&) {},
        [](const ResumeState&) {}, stop);
  }
  // The copy under the owner's name is replaced only once its kept copy is
  // known to be whole.
  const auto stored = read(kept.remoteKey, {});
  if (stored != original)
    throw BackupError::verificationMismatch(
        kept.logicalKey, "the kept copy of the earlier archive is not what was read from " + remoteKey +
                             ", so the earlier copy stays where it is");
  return kept;
}

void ArchiveBackup::publish(const std::string& archiveID, const UploadReceipt& receipt) {
  OwnerHealthRecord record;
  record.owner = owner_;
  record.lastRunAt = receipt.snapshotAt.value_or(clock_());
  record.lastRunSucceeded = true;
  record.objectCount = 1;
  record.storedBytes = receipt.storedBytes;
  record.archiveID = archiveID;
  record.copyHead = receipt.storedHead;
  OwnerHealthPublisher(owner_, engine_.prefix(), engine_.destination(), waiting_).publish(record, engine_.stop());
}

void ArchiveBackup::publishFailure(const std::string& reason, TimePoint at) {
  std::optional<std::string> named;
  std::optional<std::string> head;
  try {
    if (auto record = currentRecord()) {
      named = record->archiveID;
      head = record->copyHead;
    }
  } catch (const BackupError& e) {
    if (e.kind() == BackupError::Kind::cancelled) throw;
  }
  OwnerHealthRecord record;
  record.owner = owner_;
  record.lastRunAt = at;
  record.lastRunSucceeded = false;
  record.objectCount = 1;
  record.storedBytes = 0;
  record.lastFailureReason = reason;
  record.archiveID = named;
  record.copyHead = head;
  OwnerHealthPublisher(owner_, engine_.prefix(), engine_.destination(), waiting_).publish(record, engine_.stop());
}

ArchiveBackup::Outcome ArchiveBackup::run(const std::string& database,
                                          const BackupDestination::ProgressCallback& progress) {
  Outcome outcome;
  outcome.archiveID = identityOf(database);
  const std::string key = logicalKey(owner_);
  const std::string remoteKey = engine_.crypto().remoteKey(key, engine_.prefix());
  // The copy this backup stored last; and whether the copy under the name
  // was seen to be another's, which no record then tells.
  std::optional<std::string> ours;
  bool foreignSeen = false;
  // Whether this round's upload got as far as storing.
  bool storing = false;
  // The copy this round last found under the name and dealt with (its own,
  // or another kept): an upload in parts looks again before it completes,
  // and only a copy stored since then needs keeping.
  std::optional<std::string> dealtWith;
  // What lies under the name is looked at as late as can be: once the
  // snapshot is taken, just before this backup stores anything.
  engine_.beforeStoring([&](const std::string& storedUnder) {
    if (storedUnder != remoteKey) return;
    storing = true;
    // Keeping a copy takes time, in which another backup may store a newer
    // one: what lies there is looked at again until it is what was dealt
    // with.
    for (int pass = 0;; ++pass) {
      const std::optional<OwnerHealthRecord> record = currentRecord();
      const std::optional<std::string> head = storedHead(remoteKey);
      if (!head || head == dealtWith) return;
      if (pass == rounds)
        throw BackupError::verificationMismatch(
            key, "other backups stored copies under the same name while this one kept the earlier ones");
      // A record speaks only for the copy it was written for: another
      // backup may have stored its copy since.
      const bool described = record && record->archiveID && record->copyHead == head;
      const bool namedOurs = described && record->archiveID == outcome.archiveID;
      const bool same = ours ? *head == *ours : !foreignSeen && namedOurs;
      dealtWith = head;
      if (same) return;
      std::optional<std::string> theirs;
      if (described && !namedOurs) theirs = record->archiveID;
      outcome.kept.push_back(keep(remoteKey, theirs, *head));
    }
  });
  struct Unhook {
    BackupEngine& engine;
    ~Unhook() { engine.beforeStoring({}); }
  } unhook{engine_};
  for (int round = 0; round < rounds; ++round) {
    storing = false;
    dealtWith.reset();
    try {
      outcome.receipt = engine_.uploadDatabase(key, database, true, progress);
    } catch (const std::exception& e) {
      // Once this backup stored its copy, a read-back that finds another
      // copy (or a mix of two, as a store may serve one being written), or
      // a folder's rename that finds another file in its place, means that
      // another backup stored its own meanwhile.
      const auto* backup = dynamic_cast<const BackupError*>(&e);
      const auto* vorp = dynamic_cast<const VorpError*>(&e);
      const bool replaced = storing && ((backup && (backup->kind() == BackupError::Kind::verificationMismatch ||
                                                    backup->kind() == BackupError::Kind::busy)) ||
                                        (vorp && vorp->kind() == VorpError::Kind::verificationFailed));
      if (!replaced || round + 1 == rounds) throw;
      foreignSeen = true;
      continue;
    }
    ours = outcome.receipt.storedHead;
    // Written, then checked: a backup of another archive that stored its
    // copy after this one's check still finds this record and keeps the
    // copy it replaces.
    for (int republished = 0; republished < rounds; ++republished) {
      try {
        publish(outcome.archiveID, outcome.receipt);
      } catch (const BackupError& e) {
        if (e.kind() == BackupError::Kind::cancelled) throw;
        outcome.recordPublished = false;
      } catch (const std::exception&) {
        outcome.recordPublished = false;
      }
      if (storedHead(remoteKey) != ours) break;
      if (!outcome.recordPublished) return outcome;
      const std::optional<OwnerHealthRecord> after = currentRecord();
      if (after && after->archiveID == outcome.archiveID && after->copyHead == ours) return outcome;
      // Another archive's backup wrote its record after this one's while
      // this copy stayed: the record must name the copy that lies there.
    }
    if (storedHead(remoteKey) == ours) return outcome;
  }
  throw BackupError::verificationMismatch(
      key, "another archive's backup under the same name replaced this copy while it ran, " + std::to_string(rounds) +
               " times; the next backup keeps that copy and stores this one again");
}

std::string ArchiveBackup::keptSentence(const KeptCopy& kept, const std::string& owner,
                                        const std::string& destination) {
  const std::string what = kept.archiveID
                               ? "A copy of another archive of " + owner + " (archive " + *kept.archiveID + ")"
                               : std::string("A copy that no record names");
  return what + " lay under " + owner + "'s name on " + destination + ": it is kept there as " + kept.logicalKey +
         " (stored as " + kept.remoteKey + ").";
}

}  // namespace tessaly
