#include "backup/BackupEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "FileSystem.h"
#include "backup/CancellationFlag.h"
#include "backup/DatabaseSnapshot.h"
#include "common/Digest.h"
#include "common/Path.h"
#include "common/PlatformError.h"

namespace tessaly {
namespace {

constexpr size_t leakProbeBytes = 256;
constexpr size_t shortPlaintextBytes = 16;

// The latest checkpoint of one large upload, written from the destination's
// thread and read by the engine afterwards.
class CheckpointBox {
 public:
  void set(const ResumeState& state) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!state_) firstUploaded_ = state.uploadedBytes;
    state_ = state;
  }
  // uploadedBytes of the first checkpoint of the call, if any.
  std::optional<int64_t> firstUploaded() const {
    std::lock_guard<std::mutex> hold(lock_);
    return firstUploaded_;
  }
  std::optional<ResumeState> get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    state_.reset();
    firstUploaded_.reset();
  }

 private:
  mutable std::mutex lock_;
  std::optional<ResumeState> state_;
  std::optional<int64_t> firstUploaded_;
};

// A resumed upload the store no longer knows (S3 forgets an unfinished
// multipart upload after a while): starting over is the only way on.
bool isForgottenUpload(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackupError& e) {
    return e.kind() == BackupError::Kind::http && e.statusCode() == 404;
  } catch (...) {
    return false;
  }
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
  return Digest::hex(Digest::Algorithm::sha256,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

BackupEngine::BackupEngine(VorpCrypto crypto, std::shared_ptr<const BackupDestination> destination, std::string prefix,
                           std::optional<std::string> resumeStatePath, RetryPolicy::Waiting waiting)
    : crypto_(std::move(crypto)),
      destination_(std::move(destination)),
      prefix_(std::move(prefix)),
      waiting_(std::move(waiting)),
      resumeStore_(std::move(resumeStatePath)) {}

void BackupEngine::cancel() { cancelled_ = true; }

void BackupEngine::resetCancellation() { cancelled_ = false; }

void BackupEngine::ensureNoPlaintextLeak(std::span<const uint8_t> payload, std::span<const uint8_t> plaintext,
                                         const std::string& logicalKey) {
  if (plaintext.empty()) return;
  if (plaintext.size() < shortPlaintextBytes) {
    // Too short to search for: demand the envelope's shape instead.
    const bool sealed = payload.size() >= plaintext.size() + static_cast<size_t>(VorpCrypto::envelopeOverhead) &&
                        std::equal(VorpCrypto::envelopeMagic.begin(), VorpCrypto::envelopeMagic.end(), payload.begin());
    if (!sealed) throw BackupError::plaintextLeak(logicalKey);
    return;
  }
  const auto probe = plaintext.first(std::min(plaintext.size(), leakProbeBytes));
  if (VorpCrypto::data(payload, probe)) throw BackupError::plaintextLeak(logicalKey);
}

UploadReceipt BackupEngine::upload(const std::string& logicalKey, std::span<const uint8_t> plaintext, bool verify) {
  std::lock_guard<std::mutex> serial(calls_);
  return uploadLocked(logicalKey, plaintext, verify);
}

UploadReceipt BackupEngine::uploadLocked(const std::string& logicalKey, std::span<const uint8_t> plaintext,
                                         bool verify) {
  const std::string remoteKey = crypto_.remoteKey(logicalKey, prefix_);
  const Bytes sealed = crypto_.seal(plaintext);
  ensureNoPlaintextLeak(sealed, plaintext, logicalKey);
  RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, RetryPolicy::neverCancelled,
      [&] { destination_->put(remoteKey, sealed); }, waiting_);

  UploadReceipt receipt;
  receipt.logicalKey = logicalKey;
  receipt.remoteKey = remoteKey;
  receipt.plaintextBytes = static_cast<int64_t>(plaintext.size());
  receipt.storedBytes = static_cast<int64_t>(sealed.size());
  if (!verify) return receipt;

  const Bytes readBack = RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, RetryPolicy::neverCancelled,
      [&] { return destination_->get(remoteKey); }, waiting_);
  const std::string digest = sha256Hex(readBack);
  const Bytes opened = crypto_.open(readBack);
  if (!std::equal(opened.begin(), opened.end(), plaintext.begin(), plaintext.end()))
    throw BackupError::verificationMismatch(logicalKey, "read back " + std::to_string(opened.size()) +
                                                            " bytes, expected " + std::to_string(plaintext.size()));
  receipt.verification = UploadReceipt::Verification::fullReadBack;
  receipt.remoteDigest = digest;
  return receipt;
}

UploadReceipt BackupEngine::uploadFile(const std::string& logicalKey, const std::string& file, bool verify,
                                       const BackupDestination::ProgressCallback& progress) {
  std::lock_guard<std::mutex> serial(calls_);
  return uploadFileLocked(logicalKey, file, verify, progress);
}

UploadReceipt BackupEngine::uploadFileLocked(const std::string& logicalKey, const std::string& file, bool verify,
                                             const BackupDestination::ProgressCallback& progress) {
  const std::string remoteKey = crypto_.remoteKey(logicalKey, prefix_);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw PlatformError("could not read the attributes of " + file, errno);
  const int64_t size = st.st_size;

  if (size <= destination_->maxSinglePutBytes()) {
    std::string content;
    try {
      content = FileSystem::readFile(file);
    } catch (const PlatformError&) {
      throw BackupError::transport("cannot read " + file);
    }
    return uploadLocked(logicalKey, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
                        verify);
  }

  CancellationFlag flag;
  if (cancelled_) flag.cancel();

  // Resume only what was read from this very file, unchanged, and sent to
  // this destination: parts of other bytes would make a corrupt object.
  const UploadSource source = UploadSource::of(st, destination_->id());
  std::optional<ResumeState> resume;
  if (const auto entry = resumeStore_.entry(logicalKey); entry && !entry->state.complete && entry->source == source)
    resume = entry->state;
  bool resumed = resume.has_value();

  CheckpointBox box;
  const auto recordBox = [&] {
    if (const auto state = box.get()) resumeStore_.record(logicalKey, *state, source);
  };
  const BackupDestination::Transform seal = [this](std::span<const uint8_t> part) { return crypto_.seal(part); };
  const BackupDestination::ProgressCallback passOn = [&progress](const BackupProgress& p) {
    if (progress) progress(p);
  };
  // Each checkpoint is written at once: a process that is killed keeps what
  // it stored. The durable save comes at the end of the upload.
  const BackupDestination::CheckpointCallback keep = [&](const ResumeState& state) {
    box.set(state);
    resumeStore_.record(logicalKey, state, source, ResumeStore::Save::quick);
  };
  const BackupDestination::CancelTest isCancelled = [&flag] { return flag.isCancelled(); };

  ResumeState final;
  for (bool startedOver = false;;) {
    try {
      final = destination_->putLarge(remoteKey, file, seal, resume, passOn, keep, isCancelled);
      break;
    } catch (...) {
      if (resume && !startedOver && isForgottenUpload(std::current_exception())) {
        // Once only: a fresh upload that fails the same way is a real error.
        startedOver = true;
        resume.reset();
        resumed = false;
        box.clear();
        resumeStore_.erase(logicalKey);
        continue;
      }
      recordBox();
      throw;
    }
  }
  resumeStore_.record(logicalKey, final, source);
  // A destination that found its stored parts unusable starts over on its
  // own; its first checkpoint then counts no more than the state passed
  // in, and the receipt must not claim a resume.
  if (resumed) {
    const std::optional<int64_t> first = box.firstUploaded();
    if (first && *first <= resume->uploadedBytes) resumed = false;
  }

  UploadReceipt receipt;
  receipt.logicalKey = logicalKey;
  receipt.remoteKey = remoteKey;
  receipt.plaintextBytes = size;
  receipt.storedBytes = final.uploadedBytes;
  receipt.resumed = resumed;
  if (verify) {
    bool present = false;
    try {
      present = RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, RetryPolicy::neverCancelled,
          [&] { return destination_->exists(remoteKey); }, waiting_);
    } catch (...) {
      recordBox();
      throw;
    }
    if (!present) {
      recordBox();
      throw BackupError::verificationMismatch(logicalKey, "the object is not present after upload");
    }
    receipt.verification = UploadReceipt::Verification::presence;
  }
  return receipt;
}

std::string BackupEngine::snapshotPath(const std::string& logicalKey) const {
  const std::string name = Digest::hex(Digest::Algorithm::sha256, logicalKey) + ".db";
  if (resumeStore_.path()) return Path::join(Path::join(Path::parent(*resumeStore_.path()), "snapshots"), name);
  std::string unique = "tessaly-snapshot-";
  unique.append(FileSystem::randomSuffix()).append("-").append(name);
  return Path::join(std::filesystem::temp_directory_path().string(), unique);
}

UploadReceipt BackupEngine::uploadDatabase(const std::string& logicalKey, const std::string& database, bool verify,
                                           const BackupDestination::ProgressCallback& progress) {
  std::lock_guard<std::mutex> serial(calls_);
  const std::string snapshot = snapshotPath(logicalKey);
  // A backup killed while it made its snapshot left a temporary copy (up to
  // the archive's size) beside it; one still being written is locked and
  // stays.
  if (resumeStore_.path()) {
    FileSystem::removeLeftoverTemporaries(snapshot);
    FileSystem::removeLeftoverTemporaries(*resumeStore_.path());
  }
  const auto pending = [&] {
    const auto entry = resumeStore_.entry(logicalKey);
    struct stat st {};
    return entry && entry->source && ::stat(snapshot.c_str(), &st) == 0 &&
           *entry->source == UploadSource::of(st, destination_->id());
  };
  // The snapshot of an unfinished upload is kept: a new one would be other
  // bytes, and the upload would have to start over.
  if (!resumeStore_.path() || !pending()) {
    FileSystem::createFolders(Path::parent(snapshot), FileSystem::privateFolderMode);
    DatabaseSnapshot::write(database, snapshot);
  }
  const auto dropUnlessPending = [&] {
    if (resumeStore_.path() && pending()) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((snapshot + suffix).c_str());
  };
  try {
    UploadReceipt receipt = uploadFileLocked(logicalKey, snapshot, verify, progress);
    dropUnlessPending();
    return receipt;
  } catch (...) {
    dropUnlessPending();
    throw;
  }
}

BackupEngine::Bytes BackupEngine::download(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  std::exception_ptr first;
  for (const std::string& key : crypto_.candidateRemoteKeys(logicalKey, prefix_)) {
    try {
      return crypto_.open(destination_->get(key));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  std::rethrow_exception(first);
}

bool BackupEngine::exists(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  for (const std::string& key : crypto_.candidateRemoteKeys(logicalKey, prefix_))
    if (destination_->exists(key)) return true;
  return false;
}

bool BackupEngine::verifyStored(const std::string& logicalKey, std::span<const uint8_t> expected) {
  const Bytes stored = download(logicalKey);
  return std::equal(stored.begin(), stored.end(), expected.begin(), expected.end());
}

void BackupEngine::deleteOwnObject(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  destination_->remove(crypto_.remoteKey(logicalKey, prefix_));
}

}  // namespace tessaly
