#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/BackupDestination.h"
#include "backup/ResumeStore.h"
#include "backup/RetryPolicy.h"
#include "backup/UploadReceipt.h"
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
// as it arrives, so even a process that is killed continues next time, and
// only from the same unchanged file to the same destination.
//
// Nothing is ever sent that fails the plaintext-leak guard. The put, the
// read-back and the presence check are retried by RetryPolicy (5 attempts,
// 0.5 s); nothing else is. Operations run one at a time.
class BackupEngine {
 public:
  using Bytes = std::vector<uint8_t>;

  // Loads the resume store from `resumeStatePath` (absent: memory only).
  BackupEngine(VorpCrypto crypto, std::shared_ptr<const BackupDestination> destination, std::string prefix,
               std::optional<std::string> resumeStatePath,
               RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system());

  const VorpCrypto& crypto() const { return crypto_; }
  const std::shared_ptr<const BackupDestination>& destination() const { return destination_; }
  const std::string& prefix() const { return prefix_; }

  // The mark is read when a large upload starts: set then, that upload
  // fails with "cancelled" before its first part. It never stops an upload
  // already running, a single put or a read.
  void cancel();
  void resetCancellation();

  // Seals and stores one object with a single put; with `verify`, reads it
  // back, opens it and compares it with the plaintext.
  UploadReceipt upload(const std::string& logicalKey, std::span<const uint8_t> plaintext, bool verify);

  // Up to the single-put limit (inclusive): upload() of the file's content;
  // larger: a resumable large upload, verified by presence only.
  UploadReceipt uploadFile(const std::string& logicalKey, const std::string& file, bool verify,
                           const BackupDestination::ProgressCallback& progress = {});

  // uploadFile() of a consistent snapshot of the SQLite database at
  // `database`, never of the live file. The snapshot (0600) lies in the
  // folder "snapshots" beside resume-state.json, or in the system's
  // temporary folder without a resume-state path; it is kept while a large
  // upload of it is unfinished, so the next call resumes from the very same
  // bytes, and removed once nothing is left to resume.
  UploadReceipt uploadDatabase(const std::string& logicalKey, const std::string& database, bool verify,
                               const BackupDestination::ProgressCallback& progress = {});

  // The opened plaintext of a single-envelope object, trying the current
  // remote key and then the legacy ones; the first error when none opens.
  Bytes download(const std::string& logicalKey);
  // Whether any of the candidate remote keys holds an object.
  bool exists(const std::string& logicalKey);
  // Whether the stored object opens to exactly `expected`.
  bool verifyStored(const std::string& logicalKey, std::span<const uint8_t> expected);
  // Removes the object under the current remote key only.
  void deleteOwnObject(const std::string& logicalKey);

  // Refuses (BackupError::plaintextLeak) a payload that does not look
  // sealed: for a plaintext of 1 to 15 bytes one shorter than plaintext + 33
  // bytes or without the envelope magic; for a longer plaintext one that
  // contains the plaintext's first min(length, 256) bytes. An empty
  // plaintext passes.
  static void ensureNoPlaintextLeak(std::span<const uint8_t> payload, std::span<const uint8_t> plaintext,
                                    const std::string& logicalKey);

 private:
  UploadReceipt uploadLocked(const std::string& logicalKey, std::span<const uint8_t> plaintext, bool verify);
  UploadReceipt uploadFileLocked(const std::string& logicalKey, const std::string& file, bool verify,
                                 const BackupDestination::ProgressCallback& progress);
  std::string snapshotPath(const std::string& logicalKey) const;

  const VorpCrypto crypto_;
  const std::shared_ptr<const BackupDestination> destination_;
  const std::string prefix_;
  const RetryPolicy::Waiting waiting_;
  std::mutex calls_;
  std::atomic<bool> cancelled_{false};
  ResumeStore resumeStore_;
};

}  // namespace tessaly
