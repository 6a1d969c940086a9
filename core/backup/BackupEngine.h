#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/AbandonedUploads.h"
#include "backup/BackupDestination.h"
#include "backup/ResumeStore.h"
#include "backup/RetryPolicy.h"
#include "backup/UploadReceipt.h"
#include "common/SystemLog.h"
#include "common/TimePoint.h"
#include "crypto/VorpCrypto.h"

namespace tessaly {

// Puts sealed copies of archive objects on one destination and reads them
// back. An object is named by a logical key (an owner and "/vorp.db", say)
// and stored under the opaque remote key VorpCrypto derives from it.
//
// A body up to the destination's single-put limit is one envelope, stored
// with one put and, when asked, verified by reading it back in full. A
// larger file goes through putLarge with every part sealed as its own
// envelope (the object is the envelopes in a row, each partBytes + 33 bytes
// but the last), resumably: each checkpoint is written to resume-state.json
// as it arrives, with the digest of every part sent so far, so even a
// process that is killed continues next time, and only from the same
// unchanged file to the same destination. When asked, a large object is
// verified by reading it back too, one part at a time.
//
// Nothing is ever sent that fails the plaintext-leak guard. The put, the
// read-back and the presence check are retried by RetryPolicy (5 attempts,
// 0.5 s); nothing else is. Operations run one at a time.
class BackupEngine {
 public:
  using Bytes = std::vector<uint8_t>;
  using Clock = std::function<TimePoint()>;

  // Loads the resume store from `resumeStatePath` (absent: memory only) and
  // the uploads it gave up but could not yet discard from
  // abandoned-uploads.json beside it.
  // `clock` dates the snapshots of uploadDatabase; `log` gets what the
  // user need not act on (a store that cannot list its open uploads).
  BackupEngine(VorpCrypto crypto, std::shared_ptr<const BackupDestination> destination, std::string prefix,
               std::optional<std::string> resumeStatePath,
               RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system(), Clock clock = &TimePoint::now,
               SystemLog log = SystemLog("backup"));

  const VorpCrypto& crypto() const { return crypto_; }
  const std::shared_ptr<const BackupDestination>& destination() const { return destination_; }
  const std::string& prefix() const { return prefix_; }

  // The mark is read when a large upload starts: set then, that upload
  // fails with "cancelled" before its first part. It never stops an upload
  // already running, a single put or a read.
  void cancel();
  void resetCancellation();
  // A quit: once `test` says yes, the running and every later call ends
  // with BackupError::cancelled() within about one part's time. Every
  // request to the destination is given it; it is also asked between the
  // steps of the snapshot copy and of the comparison of snapshots. What was
  // stored stays as an interruption leaves it.
  void stopWhen(BackupDestination::CancelTest test);
  // What a caller's look found under a remote key: the object's tag
  // (BackupDestination::tag), none where nothing lay there.
  using Checked = BackupDestination::Expected;
  // Called with the remote key just before an upload stores anything under
  // it (after any snapshot was taken), so that a caller can look at what
  // lies there as late as it can; what it throws ends the upload unsent.
  // Where it answers what it found, a single put replaces only that
  // (BackupDestination::putIf): when another copy was stored meanwhile it
  // is called again and the put made again, a few times at most, then the
  // upload fails with BackupError::busy and nothing is replaced.
  // An upload in parts replaces the object only when it completes, which
  // may be hours later: it is called again once its last part is stored,
  // before the completion, which then replaces only what it answers, in
  // the same way (BackupDestination::putLarge); what it throws, or a
  // completion given up so, leaves the upload resumable.
  using BeforeStoring = std::function<std::optional<Checked>(const std::string& remoteKey)>;
  void beforeStoring(BeforeStoring hook) { beforeStoring_ = std::move(hook); }
  // What every request to the destination is given, for callers that make
  // requests of their own around this engine's.
  const BackupDestination::CancelTest& stop() const { return stop_; }
  // How often a single put is made again after the copy it was to replace
  // was replaced first.
  static constexpr int conditionalPutAttempts = 3;
  // The hex of the first `headBytes` of a stored object: its envelope's
  // magic, version and nonce (UploadReceipt::storedHead).
  static constexpr int64_t headBytes = 17;
  // How long an upload the store lists as opened may still be another
  // computer's backup under way (abandonUnrecorded leaves it alone).
  static constexpr double liveUploadSeconds = 86400;
  static std::string headText(std::span<const uint8_t> stored);

  // Seals and stores one object with a single put; with `verify`, reads it
  // back, opens it and compares it with the plaintext.
  UploadReceipt upload(const std::string& logicalKey, std::span<const uint8_t> plaintext, bool verify);

  // Up to the single-put limit (inclusive): upload() of the file's content;
  // larger: a resumable large upload. With `verify` it is read back part by
  // part: every part must have the length and the SHA-256 of the part that
  // was sent (a part sent by an older version, whose digest was not
  // recorded, must open, and the whole plaintext must then have the file's
  // SHA-256), nothing may follow the last; the receipt then says
  // fullReadBack. A difference fails with
  // BackupError::verificationMismatch. Once the destination has accepted
  // the upload's completion nothing of it is left to resume, whatever the
  // read-back then finds. When every part is recorded as stored and the
  // store refuses the completion (the process that completed it was killed
  // before it could record that, or the answer was lost), the object is
  // read back: if it is what the parts sent make, the upload is done,
  // otherwise it starts over once. The receipt records the part count
  // and the plaintext's SHA-256, so verify() can read it back later. With a
  // resume-state path, one upload
  // of a logical key at a time on this computer: a lock file beside
  // resume-state.json, held for the call; another process holding it fails
  // the call with BackupError::busy. Before it sends anything it abandons
  // the uploads the destination still holds open under the object's key
  // that no resume state names (abandonUnrecorded). A recorded upload
  // started under another name (the owner's key was replaced since) never
  // resumes: it is abandoned under that name when the current key vouches
  // for it (vouchForReplacedKey), and dropped unsent otherwise.
  UploadReceipt uploadFile(const std::string& logicalKey, const std::string& file, bool verify,
                           const BackupDestination::ProgressCallback& progress = {});

  // uploadFile() of a consistent snapshot of the SQLite database at
  // `database`, never of the live file. The snapshot (0600) lies in the
  // folder "snapshots" beside resume-state.json, or in the system's
  // temporary folder without a resume-state path; it is kept while a large
  // upload of it is unfinished, so the next call resumes from the very same
  // bytes, and removed once nothing is left to resume. When it resumes,
  // it first takes a fresh snapshot: if that holds the same bytes, the
  // older one's upload goes on with the parts already stored; otherwise
  // that upload is abandoned (BackupDestination::abandon) and the fresh
  // snapshot goes up from its first part, so a resume never costs more than
  // starting over and a backup that succeeds holds the archive as it was
  // when it started. The receipt's snapshotAt is the time of the snapshot
  // the copy holds.
  UploadReceipt uploadDatabase(const std::string& logicalKey, const std::string& database, bool verify,
                               const BackupDestination::ProgressCallback& progress = {});

  // The opened plaintext of an object, trying the current remote key and
  // then the legacy ones; the first error when none opens. An object larger
  // than one single put is a large upload's envelopes in a row, opened one
  // by one.
  Bytes download(const std::string& logicalKey);
  // Whether any of the candidate remote keys holds an object.
  bool exists(const std::string& logicalKey);
  // Whether the stored object opens to exactly `expected`. A large object is
  // read and compared one part at a time.
  bool verifyStored(const std::string& logicalKey, std::span<const uint8_t> expected);

  // Reads the object the receipt names back one part at a time (one part
  // in memory) and checks it against the receipt: as many envelopes as the
  // upload stored, each of the length its place gives, nothing after the
  // last, each opening to a part of the right length, and, where the
  // receipt records it, the SHA-256 of the whole plaintext, which is what
  // tells parts that were reordered, exchanged or repeated. A difference
  // fails with BackupError::verificationMismatch saying what differs; an
  // envelope that does not open fails with its own error.
  void verify(const UploadReceipt& receipt);
  // The same checks while writing the plaintext to `file` (0600), which
  // appears only when every check passed.
  void restore(const UploadReceipt& receipt, const std::string& file);
  // Removes the object under the current remote key only.
  void deleteOwnObject(const std::string& logicalKey);

  // Refuses (BackupError::plaintextLeak) a payload that does not look
  // sealed: for a plaintext of 1 to 15 bytes one shorter than plaintext + 33
  // bytes or without the envelope magic; for a longer plaintext one that
  // contains the plaintext's first min(length, 256) bytes. An empty
  // plaintext passes.
  static void ensureNoPlaintextLeak(std::span<const uint8_t> payload, std::span<const uint8_t> plaintext,
                                    const std::string& logicalKey);

  // The owner's key `after` word that `remoteKey` was the owner's name of
  // an upload (`uploadID`) under an earlier key, so that the upload may be
  // finished off there: the hex HMAC-SHA256 under its name key.
  static std::string vouch(const VorpCrypto& crypto, const std::string& remoteKey, const std::string& uploadID);
  // Ends an upload in parts that a caller started itself under `remoteKey`
  // (a copy it keeps under a name of its own) and could not finish: it is
  // aborted now, or remembered with the current key's word for it and
  // aborted by a later backup to this destination. Meant for a
  // beforeStoring hook, inside this engine's own call: it takes no lock.
  void abandonUpload(const std::string& remoteKey, const ResumeState& state);
  // Records such an upload as soon as a checkpoint names it, as one to end
  // unless it completes (ownUploadDone): a process killed meanwhile leaves
  // it to the next backup to this destination, which aborts it as it aborts
  // every upload given up. Takes no lock, as abandonUpload.
  void ownUploadStarted(const std::string& remoteKey, const ResumeState& state);
  // That upload completed: nothing of it is left to end.
  void ownUploadDone(const std::string& remoteKey, const ResumeState& state);
  // Called as an owner's key is replaced (before: the key stored so far;
  // after: the new one): every unfinished upload in the resume state file
  // at `resumeStatePath` that `before` named for its logical key is vouched
  // for with `after`, so that the next backup aborts it under the name it
  // was started under (it cannot resume: its parts are sealed with the old
  // key). An entry written before names were recorded is taken as started
  // under the name `unnamed` gives for its logical key (none: left alone),
  // which it then records. Nothing else changes; a file that does not
  // decode is left alone. Returns how many were vouched for.
  using UnnamedStart = std::function<std::optional<std::string>(const std::string& logicalKey)>;
  static int vouchForReplacedKey(const std::string& resumeStatePath, const VorpCrypto& before,
                                 const VorpCrypto& after, const UnnamedStart& unnamed = {});

 private:
  UploadReceipt uploadLocked(const std::string& logicalKey, std::span<const uint8_t> plaintext, bool verify);
  // `fileDone`, if given, is called once the file is no longer read, before
  // the read-back of a large upload.
  UploadReceipt uploadFileLocked(const std::string& logicalKey, const std::string& file, bool verify,
                                 const BackupDestination::ProgressCallback& progress,
                                 const std::function<void()>& fileDone = {});
  std::string snapshotPath(const std::string& logicalKey) const;
  bool stopRequested() const;
  std::optional<FileSystem::FileLock> lockOwner(const std::string& logicalKey) const;
  Bytes openStored(std::span<const uint8_t> stored) const;
  using PartSink = std::function<void(int64_t, std::span<const uint8_t>)>;
  // Reads the receipt's object part by part, checking its shape; `sink`
  // gets each opened part with its plaintext offset. A part `sent` has a
  // digest for must be exactly what was sent; when every part has one and
  // there is no sink, no part needs opening. Returns whether the content
  // was proven (every part sent as recorded, or the whole plaintext's
  // digest known and matched) and the SHA-256 of the stored bytes.
  struct ReadBackResult {
    bool proven = false;
    std::string storedSHA256;
    std::string head;
  };
  ReadBackResult readBack(const UploadReceipt& receipt, const PartSink& sink, const SentParts& sent = {});
  ReadBackResult readBackLocked(const UploadReceipt& receipt, const PartSink& sink, const SentParts& sent);
  // Whether the object the receipt names is what the parts `sent` make (or,
  // without their digests, opens to the receipt's plaintext): the read-back
  // when it is, nothing when the object is missing or differs. Failures
  // that say nothing about the object (transport, a stop) pass on.
  std::optional<ReadBackResult> storedAsSent(const UploadReceipt& receipt, const SentParts& sent);
  // Abandons an unfinished upload on the destination; one whose abort does
  // not go through (no answer, a refusal, a stop) or may not be sent (see
  // mayAbort) is remembered and tried again by discardAbandoned(), so that
  // nothing stays on the store unnamed.
  void discard(const std::string& remoteKey, const ResumeState& state,
               const std::optional<std::string>& vouch = std::nullopt);
  // The name an entry's upload was started under (`remoteKey`, the current
  // name, for an entry that records none).
  static std::string startedUnder(const ResumeEntry& entry, const std::string& remoteKey);
  // What the abandoned list holds for an upload of the caller's own while
  // it runs: its name and id, the current key's word for them.
  AbandonedUpload ownUpload(const std::string& remoteKey, const ResumeState& state) const;
  // Whether `vouchText` is the current key's word for the upload at
  // `remoteKey`.
  bool vouched(const std::string& remoteKey, const std::optional<std::string>& vouchText,
               const ResumeState& state) const;
  // Gives up a recorded upload that will never resume: discarded (or
  // listed for its own destination) under the name it was started under,
  // when that is the current name or one the current key vouches for;
  // otherwise dropped unsent.
  void giveUp(const std::string& logicalKey, const ResumeEntry& entry);
  // Whether this backup may still send an abort: at most as many as the
  // abandoned list holds, and none after one that got no answer.
  bool mayAbort() const;
  // One abort, counted; a transport failure marks the store as silent.
  void abandonOnStore(const std::string& remoteKey, const ResumeState& state);
  // Tries the remembered uploads of this destination once each while
  // mayAbort(); a stop ends it with BackupError::cancelled(), any other
  // failure keeps the upload. An entry of any other key than the logical
  // key's own (another owner's, or one this engine would never make) is
  // dropped unsent, unless the current key vouches for it.
  void discardAbandoned(const std::string& logicalKey);
  // The housekeeping before an upload sends anything: a fresh allowance of
  // aborts, then discardAbandoned and abandonUnrecorded.
  void tidyUp(const std::string& logicalKey);
  // Abandons the uploads the destination holds open under the logical key's
  // remote key that no resume state names (once older than
  // liveUploadSeconds, where the store says when they were opened): an
  // upload whose opening never reached this engine (a kill or a stop in that moment, or an answer lost
  // before a retry opened another). Runs under the owner's lock, so no
  // upload of this computer is cut short. A store that cannot list them
  // costs a line in the log; a failure to list is logged too, a stop passed
  // on. Uploads beyond what mayAbort() allows go to the abandoned list.
  void abandonUnrecorded(const std::string& logicalKey);

  const VorpCrypto crypto_;
  const std::shared_ptr<const BackupDestination> destination_;
  const std::string prefix_;
  const RetryPolicy::Waiting waiting_;
  const Clock clock_;
  const SystemLog log_;
  std::mutex calls_;
  std::atomic<bool> cancelled_{false};
  std::optional<BackupDestination::CancelTest> stopTest_;
  BeforeStoring beforeStoring_;
  // What every request to the destination is given: stopTest_, when set.
  const BackupDestination::CancelTest stop_{[this] { return stopRequested(); }};
  ResumeStore resumeStore_;
  AbandonedUploads abandoned_;
  // This backup's allowance of aborts (tidyUp resets it).
  size_t abortsLeft_ = AbandonedUploads::limit;
  bool abortUnanswered_ = false;
};

}  // namespace tessaly
