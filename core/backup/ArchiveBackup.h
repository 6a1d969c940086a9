#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupEngine.h"
#include "backup/BackupLineage.h"
#include "backup/OwnerHealthRecord.h"
#include "common/TimePoint.h"

namespace tessaly {

// One owner's backup of one archive under the owner's name, the object
// "<owner>/vorp.db", with the owner's health record beside it naming the
// archive the copy holds.
//
// A copy under the owner's name is replaced without being kept only by the
// archive folder that stored it: a copy whose head that folder recorded,
// inside the archive (BackupLineage), as one it stored there. So
// computers writing one shared folder replace each other's copies, while
// every other copy is kept first: one of another archive sealed with the
// same key (two computers of the owner that each keep their own, or one set
// up again after the first was lost), and one of another state of this
// archive (a home copied with its archive to a second computer, or an
// archive brought back from an older file backup). A copy is kept, stored
// bytes as they are, under a name of its own in the same destination:
// "<owner>/archives/<id>/vorp.db" for the archive the copy itself names
// (further copies of it in "<owner>/archives/<id>/<n>/vorp.db"), or
// "<owner>/kept/<time>-<nonce>/vorp.db" when it names none. A kept copy is
// replaced only by a copy whose folder stored it (its head is among those
// the copy's record or the copy itself says that folder stored), and a
// copy already kept is not kept twice; otherwise both are kept.
//
// A backup of another archive that runs at the same time may replace this
// one's copy before it is checked; the copy is then read again, the other's
// kept, and the upload made again, a few times at most. The backup succeeds
// only when, after its record is written, the copy under the owner's name is
// still the one it stored.
class ArchiveBackup {
 public:
  // A copy that this backup moved aside.
  struct KeptCopy {
    enum class Why {
      // The copy holds another archive.
      anotherArchive,
      // It holds this archive in a state this folder did not store.
      anotherState,
      // It holds this archive, and this folder has recorded no copy stored
      // there: its own earlier backup (stored by an earlier version, or by
      // a backup stopped before it recorded it), or a copy's.
      ownEarlier,
      // It names no archive.
      unnamed,
    };
    // The archive the copy holds; none when it names none.
    std::optional<std::string> archiveID;
    std::string logicalKey;
    std::string remoteKey;
    Why why = Why::unnamed;
  };
  // Whether the destination holds this archive's copy now, as far as the
  // name and the record beside it tell.
  struct Standing {
    enum class State {
      // This folder has recorded no copy stored there, and nothing more is
      // known (what a backup finds before its first copy there).
      unknown,
      // This folder has recorded no copy stored there, and no copy of this
      // archive lies under the name: none lies there, or the record beside
      // it names another archive (a new archive, or one started in another
      // folder since the destination was given).
      none,
      // This folder has recorded no copy stored there, and the copy under
      // the name may be of this archive: one stored by an earlier version,
      // which recorded nothing inside the archive, or by another computer
      // with a copy of it. Its next backup keeps it and records its own.
      unrecorded,
      // The copy this folder stored last lies under the name, or under a
      // name of its own where another backup kept it, or the copy under the
      // name was stored by a folder whose earlier copies include it.
      current,
      // Another copy lies under the name, and this folder's last copy lies
      // nowhere this backup looks: a backup that keeps nothing (a computer
      // running an earlier version) stored over it.
      replaced,
      // Nothing lies under the name.
      removed,
      // An older copy this folder stored lies under the name in place of
      // its last (the store was put back to an earlier state).
      older,
    };
    State state = State::unknown;
    // When this folder stored its copy last.
    std::optional<TimePoint> storedAt;
    // What the user is told where the destination is not current for this
    // archive (every state but unknown and current), naming `destination`;
    // empty otherwise.
    std::string sentence(const std::string& destination) const;
  };
  struct Outcome {
    UploadReceipt receipt;
    std::string archiveID;
    std::vector<KeptCopy> kept;
    // What had become of the copy this folder stored before this backup.
    Standing before;
    // False when the copy is stored and checked but the record could not be
    // written.
    bool recordPublished = true;
  };

  // `engine` is used for every request and its stop is honoured; `clock`
  // dates a copy no record names.
  ArchiveBackup(BackupEngine& engine, std::string owner, RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system(),
                BackupEngine::Clock clock = &TimePoint::now);

  // "<owner>/vorp.db".
  static std::string logicalKey(const std::string& owner);
  // Where a copy of `archiveID` is kept ("<owner>/archives/<id>/vorp.db"),
  // or, with none, a copy no record named, kept at `at`, whose stored head
  // (BackupEngine::headText) is `head` ("<owner>/kept/<time>-<8 hex digits
  // of its nonce>/vorp.db": two such copies never share a name).
  static std::string keptLogicalKey(const std::string& owner, const std::optional<std::string>& archiveID, TimePoint at,
                                    const std::string& head);

  // How many copies of one archive are kept under its own names before
  // further ones are kept under names of their own (kept/).
  static constexpr int archiveSlots = 4;
  // Where the `slot`th kept copy of `archiveID` lies (from 1):
  // "<owner>/archives/<id>/vorp.db", then "<owner>/archives/<id>/<slot>/vorp.db".
  static std::string keptSlotKey(const std::string& owner, const std::string& archiveID, int slot);

  // The identity of the archive at `database`; an archive that has none yet
  // is given one (it is opened as a run opens it). A file that is not there
  // fails as the engine fails on it.
  static std::string identityOf(const std::string& database);

  // Backs up the archive at `database` as described above; fails as
  // BackupEngine::uploadDatabase does, or with
  // BackupError::verificationMismatch when another archive's backup kept
  // replacing this copy during the run.
  Outcome run(const std::string& database, const BackupDestination::ProgressCallback& progress = {});

  // Writes a failed run's record. It names the archive the current record
  // names: a failure changes nothing under the owner's name.
  void publishFailure(const std::string& reason, TimePoint at);

  // Whether the destination holds the copy the archive at `database`
  // stored there last (reads the record and the first bytes under the
  // owner's name). Never unknown: where the folder recorded no copy there,
  // none or unrecorded, and the latter also where the destination cannot
  // be asked which (no copy of this folder's is known to lie there either
  // way).
  Standing standing(const std::string& database);

  // The sentence that tells where a kept copy lies, `destination` being the
  // destination's name as the user knows it.
  static std::string keptSentence(const KeptCopy& kept, const std::string& owner, const std::string& destination);

  // The record under the owner's name: none when there is none; one that
  // does not decode names no archive.
  std::optional<OwnerHealthRecord> currentRecord();

 private:
  std::optional<std::string> storedHead(const std::string& remoteKey);
  // What lies under the remote key, as a conditional write names it.
  BackupDestination::Expected lookedAt(const std::string& remoteKey);
  // Whether a copy with `head` lies kept under one of `archiveID`'s own
  // names (keptSlotKey), where a backup that keeps what it replaces put it.
  bool keptUnderItsNames(const std::string& archiveID, const std::string& head);
  // `lineage`: what this folder, holding `archiveID`, stored at this
  // destination; `everywhere`: under this name at any destination; `head`:
  // the copy under the name, `record` the record beside it. Looks for this
  // folder's last copy under the names a kept copy of it is given.
  Standing judge(const std::string& archiveID, const BackupLineage& lineage, const BackupLineage& everywhere,
                 const std::optional<std::string>& head, const std::optional<OwnerHealthRecord>& record);
  // Keeps the copy with `head` under `remoteKey`; `database` is this
  // archive and `ourArchive` its identity, `recorded` whether this folder
  // recorded any copy stored there, `described` the record when it
  // describes this copy.
  KeptCopy keep(const std::string& remoteKey, const std::string& head, const std::string& database,
                const std::string& ourArchive, bool recorded, const std::optional<OwnerHealthRecord>& described);
  std::string lineageKey(const std::string& remoteKey) const;
  void publish(const std::string& archiveID, const UploadReceipt& receipt,
               const std::vector<std::string>& storedHeads);

  BackupEngine& engine_;
  const std::string owner_;
  const RetryPolicy::Waiting waiting_;
  const BackupEngine::Clock clock_;
};

}  // namespace tessaly
