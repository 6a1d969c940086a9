#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupEngine.h"
#include "backup/OwnerHealthRecord.h"
#include "common/TimePoint.h"

namespace tessaly {

// One owner's backup of one archive under the owner's name, the object
// "<owner>/vorp.db", with the owner's health record beside it naming the
// archive the copy holds.
//
// Several archives may be sealed with one owner's key: two computers of the
// owner that each keep their own, or a computer set up again with the
// recovery phrase after the first was lost. A copy under the owner's name
// that the record says is of another archive (or that no record names) is
// therefore never replaced: it is first moved, stored bytes as they are, to
// a name of its own in the same destination ("<owner>/archives/<id>/vorp.db",
// or "<owner>/kept/<time>/vorp.db" when no archive is named), where a later
// copy of that same archive replaces it. A copy of the same archive (two
// computers writing one shared archive folder) is replaced as always.
//
// A backup of another archive that runs at the same time may replace this
// one's copy before it is checked; the copy is then read again, the other's
// kept, and the upload made again, a few times at most. The backup succeeds
// only when, after its record is written, the copy under the owner's name is
// still the one it stored.
class ArchiveBackup {
 public:
  // A copy of another archive that this backup moved aside.
  struct KeptCopy {
    // The archive the record named; none when none was named.
    std::optional<std::string> archiveID;
    std::string logicalKey;
    std::string remoteKey;
  };
  struct Outcome {
    UploadReceipt receipt;
    std::string archiveID;
    std::vector<KeptCopy> kept;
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

  // The sentence that tells where a kept copy lies, `destination` being the
  // destination's name as the user knows it.
  static std::string keptSentence(const KeptCopy& kept, const std::string& owner, const std::string& destination);

  // The record under the owner's name: none when there is none; one that
  // does not decode names no archive.
  std::optional<OwnerHealthRecord> currentRecord();

 private:
  std::optional<std::string> storedHead(const std::string& remoteKey);
  KeptCopy keep(const std::string& remoteKey, const std::optional<std::string>& archiveID, const std::string& head);
  void publish(const std::string& archiveID, const UploadReceipt& receipt);

  BackupEngine& engine_;
  const std::string owner_;
  const RetryPolicy::Waiting waiting_;
  const BackupEngine::Clock clock_;
};

}  // namespace tessaly
