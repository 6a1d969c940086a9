#include "backup/ArchiveBackup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>

#include "backup/BackupError.h"
#include "backup/BackupLineage.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthPublisher.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "store/ArchiveHistory.h"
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

// Closes a file however its writing ends.
struct Closed {
  int fd;
  ~Closed() { ::close(fd); }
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
  if (archiveID) return keptSlotKey(owner, *archiveID, 1);
  // The nonce follows the envelope's magic and version (5 bytes, 10 digits).
  const std::string nonce = head.size() >= 18 ? head.substr(10, 8) : head;
  return owner + "/kept/" + Iso8601::format(at) + "-" + nonce + "/vorp.db";
}

std::string ArchiveBackup::keptSlotKey(const std::string& owner, const std::string& archiveID, int slot) {
  if (slot <= 1) return owner + "/archives/" + archiveID + "/vorp.db";
  return owner + "/archives/" + archiveID + "/" + std::to_string(slot) + "/vorp.db";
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

BackupDestination::Expected ArchiveBackup::lookedAt(const std::string& remoteKey) {
  return BackupDestination::Expected{RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, engine_.stop(),
      [&] { return engine_.destination()->tag(remoteKey, engine_.stop()); }, waiting_)};
}

std::string ArchiveBackup::lineageKey(const std::string& remoteKey) const {
  return BackupLineage::key(engine_.destination()->id(), remoteKey);
}

ArchiveBackup::KeptCopy ArchiveBackup::keep(const std::string& remoteKey, const std::string& head,
                                            const std::string& database, const std::string& ourArchive,
                                            bool recorded, const std::optional<OwnerHealthRecord>& described) {
  const auto& destination = engine_.destination();
  const auto& stop = engine_.stop();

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
  const std::string temporary = std::filesystem::temp_directory_path().string();
  // The copy under `key` read into a private file `sealed`, then opened
  // into `plain`. Only a whole copy opens: every envelope must open with
  // the owner's key (a store may serve an object that is being written
  // torn). What they open to is the archive the copy holds, which says
  // itself which archive it is and which copies its folder had stored.
  const auto fetch = [&](const std::string& key, const std::string& sealed, const std::string& plain) {
    std::pair<std::string, int64_t> fetched;
    {
      const int fd = ::open(sealed.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) throw BackupError::transport("cannot write " + sealed);
      const Closed closed{fd};
      fetched = read(key, [&](const BackupDestination::Bytes& piece) {
        FileSystem::writeAll(fd, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), sealed);
      });
    }
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw BackupError::transport("cannot write " + plain);
    const Closed closed{fd};
    const int64_t single = destination->maxSinglePutBytes() + VorpCrypto::envelopeOverhead;
    const int64_t envelope =
        fetched.second <= single ? fetched.second : BackupDestination::partBytes + VorpCrypto::envelopeOverhead;
    std::ifstream in(sealed, std::ios::binary);
    BackupDestination::Bytes piece;
    for (int64_t at = 0; at < fetched.second; at += envelope) {
      piece.resize(static_cast<size_t>(std::min(envelope, fetched.second - at)));
      if (!in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size())))
        throw BackupError::transport("cannot read " + sealed);
      const BackupDestination::Bytes opened = engine_.crypto().open(piece);
      FileSystem::writeAll(fd, std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()), plain);
    }
    return fetched;
  };
  // A private file, removed however the keep ends.
  struct Scratch {
    RemovedFile removed;
    explicit Scratch(const std::string& folder, const char* stem) {
      const FileSystem::TemporaryFile file = FileSystem::createTemporary(folder, stem, FileSystem::privateFileMode);
      ::close(file.fd);
      removed.path = file.path;
    }
    const std::string& path() const { return removed.path; }
  };
  const Scratch copy(temporary, ".kept-copy-");
  const Scratch plain(temporary, ".kept-archive-");
  const std::pair<std::string, int64_t> original = fetch(remoteKey, copy.path(), plain.path());
  KeptCopy kept;
  kept.archiveID = ArchiveInfo::archiveID(plain.path());
  if (!kept.archiveID)
    kept.why = KeptCopy::Why::unnamed;
  else if (*kept.archiveID != ourArchive)
    kept.why = KeptCopy::Why::anotherArchive;
  // This folder's own earlier copy only where nothing says otherwise: it
  // recorded no copy stored there, no other folder recorded storing this
  // one, and this archive holds all the copy holds. A copy of this archive
  // that went its own way (a home copied before either computer recorded
  // what it stored) is another computer's.
  else if (!recorded && !(described && described->storedHeads) && ArchiveHistory::holdsAllOf(database, plain.path()))
    kept.why = KeptCopy::Why::ownEarlier;
  else
    kept.why = KeptCopy::Why::anotherState;

  // The copies this one's folder had stored before it: a kept copy among
  // them holds nothing this one lacks.
  BackupLineage ancestry = BackupLineage::read(plain.path(), lineageKey(remoteKey));
  if (described && described->storedHeads)
    ancestry.heads.insert(ancestry.heads.end(), described->storedHeads->begin(), described->storedHeads->end());
  // What lay under the archive's own name that the keep replaces; none
  // under a name of its own (kept/), which no other copy takes.
  std::optional<BackupDestination::Expected> slotHeld;
  if (kept.archiveID) {
    for (int slot = 1; slot <= archiveSlots; ++slot) {
      const std::string logical = keptSlotKey(owner_, *kept.archiveID, slot);
      const std::string remote = engine_.crypto().remoteKey(logical, engine_.prefix());
      // As under the owner's name: what is judged here is what the keep may
      // replace, and nothing stored there since.
      const BackupDestination::Expected looked = lookedAt(remote);
      const std::optional<std::string> occupant = storedHead(remote);
      if (occupant && !ancestry.stored(*occupant) && occupant != head) {
        // A folder that records nothing (a computer running an earlier
        // version) says nothing of its copies: one whose archive holds all
        // that the kept one holds is a later state of it, and replaces it.
        const Scratch sealed(temporary, ".kept-copy-");
        const Scratch earlier(temporary, ".kept-archive-");
        try {
          fetch(remote, sealed.path(), earlier.path());
        } catch (const BackupError& e) {
          if (e.kind() == BackupError::Kind::cancelled) throw;
          continue;
        } catch (const std::exception&) {
          // What cannot be read whole is never taken as held.
          continue;
        }
        if (!ArchiveHistory::holdsAllOf(plain.path(), earlier.path())) continue;
      }
      kept.logicalKey = logical;
      kept.remoteKey = remote;
      // This very copy is kept there already.
      if (occupant == head) return kept;
      slotHeld = looked;
      break;
    }
  }
  if (kept.logicalKey.empty()) {
    kept.logicalKey = keptLogicalKey(owner_, std::nullopt, clock_(), head);
    kept.remoteKey = engine_.crypto().remoteKey(kept.logicalKey, engine_.prefix());
  }

  // A keep under an archive's own name that finds another copy kept there
  // since it looked replaces nothing, and the backup looks again.
  const auto keptMeanwhile = [&] {
    return BackupError::busy("another backup kept a copy as " + kept.logicalKey +
                             " while this one was keeping one there; nothing was replaced. Run the backup again "
                             "when the other one has finished.");
  };
  if (original.second <= destination->maxSinglePutBytes()) {
    const std::string body = FileSystem::readFile(copy.path());
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    try {
      RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
          [&] {
            if (slotHeld)
              destination->putIf(kept.remoteKey, bytes, slotHeld->tag, stop);
            else
              destination->put(kept.remoteKey, bytes, stop);
          },
          waiting_);
    } catch (const BackupError& e) {
      if (!e.conditionFailed()) throw;
      // A put sent again after its answer was lost finds this very copy.
      if (storedHead(kept.remoteKey) != head) throw keptMeanwhile();
    }
  } else {
    // An upload in parts that does not finish is ended like the engine's
    // own: on a quit or a failure, aborted now or remembered and aborted
    // later; recorded from its opening on, so that a kill leaves it to the
    // next backup too.
    std::optional<ResumeState> opened;
    try {
      destination->putLarge(
          kept.remoteKey, copy.path(), [](BackupDestination::Bytes&) {}, std::nullopt, [](const BackupProgress&) {},
          [&](const ResumeState& state) {
            if (!opened || opened->uploadID != state.uploadID) engine_.ownUploadStarted(kept.remoteKey, state);
            opened = state;
          },
          stop, [&] { return slotHeld; });
    } catch (const BackupError& e) {
      if (opened && !opened->complete) engine_.abandonUpload(kept.remoteKey, *opened);
      if (e.conditionFailed()) throw keptMeanwhile();
      throw;
    } catch (...) {
      if (opened && !opened->complete) engine_.abandonUpload(kept.remoteKey, *opened);
      throw;
    }
    if (opened) engine_.ownUploadDone(kept.remoteKey, *opened);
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

void ArchiveBackup::publish(const std::string& archiveID, const UploadReceipt& receipt,
                            const std::vector<std::string>& storedHeads) {
  OwnerHealthRecord record;
  record.owner = owner_;
  record.lastRunAt = receipt.snapshotAt.value_or(clock_());
  record.lastRunSucceeded = true;
  record.objectCount = 1;
  record.storedBytes = receipt.storedBytes;
  record.archiveID = archiveID;
  record.copyHead = receipt.storedHead;
  record.storedHeads = storedHeads;
  OwnerHealthPublisher(owner_, engine_.prefix(), engine_.destination(), waiting_).publish(record, engine_.stop());
}

void ArchiveBackup::publishFailure(const std::string& reason, TimePoint at) {
  std::optional<std::string> named;
  std::optional<std::string> head;
  std::optional<std::vector<std::string>> storedHeads;
  try {
    if (auto record = currentRecord()) {
      named = record->archiveID;
      head = record->copyHead;
      storedHeads = record->storedHeads;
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
  record.storedHeads = storedHeads;
  OwnerHealthPublisher(owner_, engine_.prefix(), engine_.destination(), waiting_).publish(record, engine_.stop());
}

ArchiveBackup::Standing ArchiveBackup::judge(const std::string& archiveID, const BackupLineage& lineage,
                                             const BackupLineage& everywhere, const std::optional<std::string>& head,
                                             const std::optional<OwnerHealthRecord>& record) {
  Standing standing;
  standing.storedAt = lineage.storedAt;
  const std::optional<std::string> last = lineage.last();
  if (!last) return standing;
  if (!head) {
    standing.state = Standing::State::removed;
    return standing;
  }
  // This folder's last copy here, or the copy it stored last under the name
  // at another destination that is this same store.
  if (*head == *last || head == everywhere.last()) {
    standing.state = Standing::State::current;
    return standing;
  }
  // A copy whose folder had stored this one's last copy before it holds all
  // that copy held.
  if (record && record->copyHead == head && record->storedHeads &&
      std::find(record->storedHeads->begin(), record->storedHeads->end(), *last) != record->storedHeads->end()) {
    standing.state = Standing::State::current;
    return standing;
  }
  // A backup that keeps what it replaces keeps a copy of this archive under
  // the archive's own names: the copy counts where it lies, and nowhere else.
  if (keptUnderItsNames(archiveID, *last)) {
    standing.state = Standing::State::current;
    return standing;
  }
  standing.state = everywhere.stored(*head) ? Standing::State::older : Standing::State::replaced;
  return standing;
}

bool ArchiveBackup::keptUnderItsNames(const std::string& archiveID, const std::string& head) {
  for (int slot = 1; slot <= archiveSlots && !archiveID.empty(); ++slot)
    if (storedHead(engine_.crypto().remoteKey(keptSlotKey(owner_, archiveID, slot), engine_.prefix())) == head)
      return true;
  return false;
}

ArchiveBackup::Standing ArchiveBackup::standing(const std::string& database) {
  const std::string remoteKey = engine_.crypto().remoteKey(logicalKey(owner_), engine_.prefix());
  const BackupLineage lineage = BackupLineage::read(database, lineageKey(remoteKey));
  // Read, never given: the archive is not written to judge its copy.
  const std::string archiveID = ArchiveInfo::archiveID(database).value_or("");
  if (!lineage.last()) {
    // No copy this folder stored is known to lie there, whatever does,
    // unless it is the one it stored last under this name at a destination
    // that is this same store (one added again): what lies there only
    // chooses the words.
    const BackupLineage everywhere = BackupLineage::storedUnder(database, remoteKey);
    Standing standing;
    standing.state = Standing::State::unrecorded;
    try {
      const std::optional<std::string> head = storedHead(remoteKey);
      const std::optional<std::string> last = everywhere.last();
      if (last && (head == last || keptUnderItsNames(archiveID, *last))) {
        standing.state = Standing::State::current;
        standing.storedAt = everywhere.storedAt;
        return standing;
      }
      const std::optional<OwnerHealthRecord> record = head ? currentRecord() : std::nullopt;
      // A record speaks only for the copy it was written for.
      const bool another = record && record->copyHead == head && record->archiveID && *record->archiveID != archiveID;
      if (!head || another) standing.state = Standing::State::none;
    } catch (const BackupError& e) {
      if (e.kind() == BackupError::Kind::cancelled) throw;
    } catch (const std::exception&) {
      // Not asked: the words true of any copy there.
    }
    return standing;
  }
  const std::optional<OwnerHealthRecord> record = currentRecord();
  return judge(archiveID, lineage, BackupLineage::storedUnder(database, remoteKey), storedHead(remoteKey), record);
}

std::string ArchiveBackup::Standing::sentence(const std::string& destination) const {
  const std::string date = storedAt ? Iso8601::format(*storedAt).substr(0, 10) : std::string("an earlier day");
  switch (state) {
    case State::replaced:
      return "On " + destination + ", the copy this computer stored on " + date +
             " was replaced by a backup from a computer running an earlier version — update it.";
    case State::removed:
      return "On " + destination + ", the copy this computer stored on " + date + " was removed.";
    case State::older:
      return "On " + destination + ", the copy this computer stored on " + date +
             " was replaced by an older copy of this archive.";
    case State::none: return "On " + destination + ", this archive has no copy yet: back it up there.";
    case State::unrecorded:
      return "On " + destination +
             ", this computer has recorded no copy of this archive (an earlier version records none): back it up "
             "there.";
    case State::unknown:
    case State::current:
      break;
  }
  return "";
}

ArchiveBackup::Outcome ArchiveBackup::run(const std::string& database,
                                          const BackupDestination::ProgressCallback& progress) {
  Outcome outcome;
  outcome.archiveID = identityOf(database);
  const std::string key = logicalKey(owner_);
  const std::string remoteKey = engine_.crypto().remoteKey(key, engine_.prefix());
  // The copies this archive folder stored there, as recorded inside it.
  const BackupLineage lineage = BackupLineage::read(database, lineageKey(remoteKey));
  const BackupLineage everywhere = BackupLineage::storedUnder(database, remoteKey);
  bool judged = false;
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
  engine_.beforeStoring([&](const std::string& storedUnder) -> std::optional<BackupEngine::Checked> {
    if (storedUnder != remoteKey) return std::nullopt;
    storing = true;
    // Keeping a copy takes time, in which another backup may store a newer
    // one: what lies there is looked at again until it is what was dealt
    // with.
    for (int pass = 0;; ++pass) {
      // Its tag is read before the copy itself: a copy stored in between
      // makes the put that names the tag fail, never replaces unlooked-at.
      const BackupEngine::Checked checked = lookedAt(remoteKey);
      const std::optional<OwnerHealthRecord> record = currentRecord();
      const std::optional<std::string> head = storedHead(remoteKey);
      if (!judged) {
        outcome.before = judge(outcome.archiveID, lineage, everywhere, head, record);
        judged = true;
      }
      if (!head || head == dealtWith) return checked;
      if (pass == rounds)
        throw BackupError::verificationMismatch(
            key, "other backups stored copies under the same name while this one kept the earlier ones");
      // Only a copy this folder stored is replaced as it is: whatever any
      // record says, a copy it did not store may hold what it lacks.
      const bool same = ours ? *head == *ours : !foreignSeen && everywhere.stored(*head);
      dealtWith = head;
      if (same) return checked;
      // A record speaks only for the copy it was written for: another
      // backup may have stored its copy since.
      std::optional<OwnerHealthRecord> described;
      if (record && record->copyHead == head) described = record;
      outcome.kept.push_back(
          keep(remoteKey, *head, database, outcome.archiveID, !everywhere.heads.empty(), described));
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
    // Recorded inside the archive before the record is written, so that
    // the record can name every copy this folder stored. A folder that
    // cannot record it keeps this copy, once, next time.
    std::vector<std::string> storedHeads;
    try {
      BackupLineage::record(database, lineageKey(remoteKey), *ours, outcome.receipt.snapshotAt.value_or(clock_()));
      storedHeads = BackupLineage::read(database, lineageKey(remoteKey)).heads;
    } catch (const VorpError&) {
      storedHeads = lineage.heads;
      storedHeads.push_back(*ours);
    }
    // Written, then checked: a backup of another archive that stored its
    // copy after this one's check still finds this record and keeps the
    // copy it replaces.
    for (int republished = 0; republished < rounds; ++republished) {
      try {
        publish(outcome.archiveID, outcome.receipt, storedHeads);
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
  const std::string where = " it is kept there as " + kept.logicalKey + " (stored as " + kept.remoteKey + ").";
  switch (kept.why) {
    case KeptCopy::Why::anotherState:
      return "A copy of this archive that this folder did not store: another computer with a copy of it, or an older "
             "copy brought back; it lay under " +
             owner + "'s name on " + destination + ", and" + where;
    case KeptCopy::Why::ownEarlier:
      return "Your own earlier backup of this archive, which this computer had not recorded as stored there, lay "
             "under " +
             owner + "'s name on " + destination + ": it is yours, kept there once, as" +
             where.substr(std::string(" it is kept there as").size());
    case KeptCopy::Why::anotherArchive:
      return "A copy of another archive of " + owner + " (archive " + kept.archiveID.value_or("") + ") lay under " +
             owner + "'s name on " + destination + ":" + where;
    case KeptCopy::Why::unnamed:
      break;
  }
  return "A copy that no record names lay under " + owner + "'s name on " + destination + ":" + where;
}

}  // namespace tessaly
