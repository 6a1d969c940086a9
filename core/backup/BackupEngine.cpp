#include "backup/BackupEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>

#include "platform/FileSystem.h"
#include "backup/CancellationFlag.h"
#include "backup/DatabaseSnapshot.h"
#include "backup/HexByteStrings.h"
#include "backup/S3ListParser.h"
#include "common/Digest.h"
#include "crypto/CryptoPrimitives.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/UnicodeText.h"
#include "records/VorpError.h"
#include "common/CountedWords.h"

namespace tessaly {
namespace {

constexpr size_t leakProbeBytes = 256;
constexpr size_t shortPlaintextBytes = 16;

int64_t partsOf(int64_t plaintextBytes) {
  return (plaintextBytes + BackupDestination::partBytes - 1) / BackupDestination::partBytes;
}

// The latest checkpoint of one large upload and the digests of the parts
// it sent, written from the destination's thread and read by the engine
// afterwards.
class CheckpointBox {
 public:
  explicit CheckpointBox(SentParts sent) : sent_(std::move(sent)) {}
  // A part just sealed. Parts are sealed in order and a store may seal the
  // next before it records this one, so each checkpoint that stores a part
  // takes the oldest digest not yet recorded.
  void sealed(std::string digest) {
    std::lock_guard<std::mutex> hold(lock_);
    sealed_.push_back(std::move(digest));
  }
  void set(const ResumeState& state) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!state_) firstUploaded_ = state.uploadedBytes;
    state_ = state;
    // Parts are whole but the last, so the state's count names the part it
    // just stored.
    if (!sealed_.empty() && state.uploadedBytes > 0) {
      sent_[partsOf(state.uploadedBytes)] = std::move(sealed_.front());
      sealed_.pop_front();
    }
  }
  SentParts sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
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
    sent_.clear();
    sealed_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::optional<ResumeState> state_;
  std::optional<int64_t> firstUploaded_;
  SentParts sent_;
  std::deque<std::string> sealed_;
};

// The store says it holds no such upload (S3's NoSuchUpload): another
// backup of the archive aborted it, as it aborts every upload of the object
// it did not open itself.
bool isNoSuchUpload(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackupError& e) {
    if (e.kind() != BackupError::Kind::http || e.statusCode() != 404 || !UnicodeText::isValidUtf8(e.text()))
      return false;
    const std::optional<S3ListParser::ErrorDocument> document = S3ListParser::parseError(e.text());
    return document && document->code == "NoSuchUpload";
  } catch (...) {
    return false;
  }
}

// An upload the store no longer knows: a resumed one it forgot after a
// while (any 404), or one another backup aborted. Starting over is the only
// way on.
bool isForgottenUpload(std::exception_ptr error, bool resumed) {
  try {
    std::rethrow_exception(error);
  } catch (const BackupError& e) {
    return e.kind() == BackupError::Kind::http && e.statusCode() == 404 && (resumed || isNoSuchUpload(error));
  } catch (...) {
    return false;
  }
}

// Every look found another copy stored under the name since: given up,
// with nothing replaced; `then` ends the sentence.
BackupError replacedEachTime(const std::string& logicalKey, const std::string& then) {
  return BackupError::busy("other backups stored copies under the name of " + logicalKey +
                           " each time this one was about to replace the copy it had looked at; nothing was "
                           "replaced" +
                           then);
}

bool conditionFailed(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackupError& e) {
    return e.conditionFailed();
  } catch (...) {
    return false;
  }
}

// The store answered and said no: the request reached it, so what it refused
// is known to it, unlike a transfer that got no answer.
bool isRefusal(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackupError& e) {
    return e.kind() == BackupError::Kind::http;
  } catch (...) {
    return false;
  }
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
  return Digest::hex(Digest::Algorithm::sha256,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

constexpr int64_t sealedPartBytes = BackupDestination::partBytes + VorpCrypto::envelopeOverhead;

// The file's SHA-256 in hex; "" when it cannot be read or `stop` is set.
std::string fileDigest(const std::string& file, const std::atomic<bool>& stop) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  std::vector<char> block(size_t{1} << 20);
  for (;;) {
    if (stop) break;
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0 ? hasher.finishHex() : std::string();
    }
    hasher.update(block.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return "";
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether two files hold the same bytes; false when either cannot be read.
// `stop` is asked between blocks; yes ends the comparison with
// BackupError::cancelled().
bool sameContent(const std::string& a, const std::string& b, const std::function<bool()>& stop) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> blockA(size_t{1} << 20);
  std::vector<char> blockB(blockA.size());
  for (off_t at = 0; same && at < sa.st_size;) {
    if (stop && stop()) {
      ::close(fa);
      ::close(fb);
      throw BackupError::cancelled();
    }
    const ssize_t n = ::pread(fa, blockA.data(), blockA.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = false;
      break;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(n)) {
      const ssize_t m = ::pread(fb, blockB.data() + got, static_cast<size_t>(n) - got, at + static_cast<off_t>(got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) break;
      got += static_cast<size_t>(m);
    }
    same = got == static_cast<size_t>(n) && std::memcmp(blockA.data(), blockB.data(), got) == 0;
    at += n;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// The database files of a snapshot: the file and the side files SQLite may
// have left beside it.
void removeSnapshot(const std::string& snapshot) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((snapshot + suffix).c_str());
}

// A store that did not answer a backup's request is told in a backup's
// words: that the next backup tries again.
template <typename Step>
auto toldAsBackup(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const BackupError& e) {
    if (e.unanswered()) throw BackupError::noAnswerToBackup(e.text());
    throw;
  }
}

}  // namespace

BackupEngine::BackupEngine(VorpCrypto crypto, std::shared_ptr<const BackupDestination> destination, std::string prefix,
                           std::optional<std::string> resumeStatePath, RetryPolicy::Waiting waiting, Clock clock,
                           SystemLog log)
    : crypto_(std::move(crypto)),
      destination_(std::move(destination)),
      prefix_(std::move(prefix)),
      waiting_(std::move(waiting)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      resumeStore_(resumeStatePath),
      abandoned_(resumeStatePath ? std::optional(Path::join(Path::parent(*resumeStatePath), "abandoned-uploads.json"))
                                 : std::nullopt) {}

void BackupEngine::cancel() { cancelled_ = true; }

void BackupEngine::resetCancellation() { cancelled_ = false; }

void BackupEngine::stopWhen(BackupDestination::CancelTest test) { stopTest_ = std::move(test); }

bool BackupEngine::stopRequested() const { return stopTest_ && (*stopTest_)(); }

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
  return toldAsBackup([&] { return uploadLocked(logicalKey, plaintext, verify); });
}

UploadReceipt BackupEngine::uploadLocked(const std::string& logicalKey, std::span<const uint8_t> plaintext,
                                         bool verify) {
  const std::string remoteKey = crypto_.remoteKey(logicalKey, prefix_);
  const Bytes sealed = crypto_.seal(plaintext);
  ensureNoPlaintextLeak(sealed, plaintext, logicalKey);
  for (int attempt = 1;; ++attempt) {
    const std::optional<Checked> checked = beforeStoring_ ? beforeStoring_(remoteKey) : std::nullopt;
    try {
      RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
          [&] {
            if (checked)
              destination_->putIf(remoteKey, sealed, checked->tag, stop_);
            else
              destination_->put(remoteKey, sealed, stop_);
          },
          waiting_);
      break;
    } catch (const BackupError& e) {
      if (!checked || !e.conditionFailed()) throw;
      // A put sent again after its answer was lost finds its own copy.
      const Bytes head = RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
          [&] { return destination_->getRange(remoteKey, 0, headBytes, stop_); }, waiting_);
      if (!head.empty() && headText(head) == headText(sealed)) break;
      if (attempt == conditionalPutAttempts)
        throw replacedEachTime(logicalKey, ". Run the backup again when the others have finished.");
    }
  }

  UploadReceipt receipt;
  receipt.logicalKey = logicalKey;
  receipt.remoteKey = remoteKey;
  receipt.plaintextBytes = static_cast<int64_t>(plaintext.size());
  receipt.storedBytes = static_cast<int64_t>(sealed.size());
  receipt.partCount = 1;
  receipt.plaintextSHA256 = sha256Hex(plaintext);
  if (!verify) return receipt;

  // One envelope, read whole; one larger than a part in reads of a part
  // each, so that a stop need not wait for all of it.
  Bytes readBack;
  if (static_cast<int64_t>(sealed.size()) <= BackupDestination::partBytes) {
    readBack = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
        [&] { return destination_->get(remoteKey, stop_); }, waiting_);
  } else {
    readBack.reserve(sealed.size());
    for (int64_t at = 0;;) {
      if (stop_()) throw BackupError::cancelled();
      const Bytes piece = RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
          [&] { return destination_->getRange(remoteKey, at, BackupDestination::partBytes, stop_); }, waiting_);
      readBack.insert(readBack.end(), piece.begin(), piece.end());
      at += static_cast<int64_t>(piece.size());
      // A short read is the object's end; one past the length that was sent
      // is enough to tell a difference.
      if (static_cast<int64_t>(piece.size()) < BackupDestination::partBytes ||
          at > static_cast<int64_t>(sealed.size()))
        break;
    }
  }
  const std::string digest = sha256Hex(readBack);
  const Bytes opened = crypto_.open(readBack);
  if (!std::equal(opened.begin(), opened.end(), plaintext.begin(), plaintext.end()))
    throw BackupError::verificationMismatch(logicalKey, "read back " + std::to_string(opened.size()) +
                                                            " bytes, expected " + std::to_string(plaintext.size()));
  receipt.verification = UploadReceipt::Verification::fullReadBack;
  receipt.remoteDigest = digest;
  receipt.storedHead = headText(readBack);
  return receipt;
}

std::string BackupEngine::headText(std::span<const uint8_t> stored) {
  const auto head = stored.first(std::min(stored.size(), static_cast<size_t>(headBytes)));
  std::string text;
  for (const std::string& pair : hexByteStrings(head)) text += pair;
  return text;
}

UploadReceipt BackupEngine::uploadFile(const std::string& logicalKey, const std::string& file, bool verify,
                                       const BackupDestination::ProgressCallback& progress) {
  std::lock_guard<std::mutex> serial(calls_);
  const std::optional<FileSystem::FileLock> owner = lockOwner(logicalKey);
  tidyUp(logicalKey);
  return toldAsBackup([&] { return uploadFileLocked(logicalKey, file, verify, progress); });
}

std::optional<FileSystem::FileLock> BackupEngine::lockOwner(const std::string& logicalKey) const {
  if (!resumeStore_.path()) return std::nullopt;
  // Beside resume-state.json: every process that backs up from this
  // settings folder sees it. An flock dies with its holder, so a killed
  // backup never blocks the next one.
  const std::string folder = Path::parent(*resumeStore_.path());
  FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  const std::string name = "backup-" + Digest::hex(Digest::Algorithm::sha256, logicalKey).substr(0, 32) + ".lock";
  std::optional<FileSystem::FileLock> lock =
      FileSystem::FileLock::tryAcquire(Path::join(folder, name), FileSystem::privateFileMode);
  if (!lock)
    throw BackupError::busy("another backup of " + logicalKey +
                            " is already running on this computer. Try again when it has finished.");
  return lock;
}

UploadReceipt BackupEngine::uploadFileLocked(const std::string& logicalKey, const std::string& file, bool verify,
                                             const BackupDestination::ProgressCallback& progress,
                                             const std::function<void()>& fileDone) {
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

  // The whole plaintext's digest goes into the receipt; it binds every
  // part to its place when the object is read back. Computed beside the
  // upload, on a thread of its own, from the same unchanged file.
  auto stopDigest = std::make_shared<std::atomic<bool>>(false);
  std::future<std::string> digest =
      std::async(std::launch::async, [file, stopDigest] { return fileDigest(file, *stopDigest); });
  // An upload that fails or is cancelled does not wait for the digest.
  struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
  } stopOnExit{*stopDigest};

  // Resume only what was read from this very file, unchanged, and sent to
  // this destination: parts of other bytes would make a corrupt object.
  const UploadSource source = UploadSource::of(st, destination_->id());
  std::optional<ResumeState> resume;
  SentParts sentBefore;
  // Nor an upload started under another name: the owner's key was replaced
  // since, and its parts are sealed with the old one.
  if (const auto entry = resumeStore_.entry(logicalKey);
      entry && !entry->state.complete && entry->source == source && startedUnder(*entry, remoteKey) == remoteKey) {
    resume = entry->state;
    sentBefore = entry->sentParts;
  } else if (entry && (entry->state.uploadID || startedUnder(*entry, remoteKey) != remoteKey)) {
    // An upload which will never resume: its id is about to be replaced by
    // this upload's, so it is discarded now, or remembered for its own
    // destination, under the name it was started under.
    giveUp(logicalKey, *entry);
    resumeStore_.erase(logicalKey);
  }
  // An upload recorded before its first part was stored resumes nothing.
  bool resumed = resume.has_value() && resume->uploadedBytes > 0;

  CheckpointBox box(std::move(sentBefore));
  const auto recordBox = [&] {
    if (const auto state = box.get())
      resumeStore_.record(logicalKey, ResumeEntry{*state, source, box.sent(), remoteKey, std::nullopt});
  };
  // What each part was when it was sent: the read-back compares the stored
  // part with it.
  static_assert(VorpCrypto::envelopeOverhead <= BackupDestination::transformGrowthBytes);
  const BackupDestination::Transform seal = [this, &box](Bytes& part) {
    crypto_.sealInPlace(part);
    box.sealed(sha256Hex(part));
  };
  const BackupDestination::ProgressCallback passOn = [&](const BackupProgress& p) {
    if (progress) progress(p);
  };
  // Every part is stored and nothing is replaced yet: another backup may
  // have stored its copy under the name while these parts went up. The
  // upload completes only over what the caller then looked at.
  const BackupDestination::BeforeCompleting completing = [&]() -> std::optional<Checked> {
    if (!beforeStoring_) return std::nullopt;
    return beforeStoring_(remoteKey);
  };
  // Each checkpoint is written at once: a process that is killed keeps what
  // it stored. The durable save comes at the end of the upload.
  const BackupDestination::CheckpointCallback keep = [&](const ResumeState& state) {
    box.set(state);
    resumeStore_.record(logicalKey, ResumeEntry{state, source, box.sent(), remoteKey, std::nullopt},
                        ResumeStore::Save::quick);
  };
  const BackupDestination::CancelTest isCancelled = [this, &flag] { return flag.isCancelled() || stopRequested(); };

  UploadReceipt receipt;
  receipt.logicalKey = logicalKey;
  receipt.remoteKey = remoteKey;
  receipt.plaintextBytes = size;
  receipt.storedBytes = size;
  receipt.partCount = partsOf(size);
  // A file that changed while it went up is not what the digest describes.
  auto wholeDigest = [&, known = std::optional<std::string>()]() mutable {
    if (!known) {
      known = digest.get();
      struct stat after {};
      if (!known->empty() && (::stat(file.c_str(), &after) != 0 || !sameFile(st, after))) known->clear();
    }
    return known->empty() ? std::optional<std::string>() : std::optional<std::string>(*known);
  };

  ResumeState final;
  // The read-back that found an upload the store had completed already.
  std::optional<ReadBackResult> foundStored;
  if (beforeStoring_) beforeStoring_(remoteKey);
  int conditionsFailed = 0;
  for (bool startedOver = false;;) {
    try {
      final = destination_->putLarge(remoteKey, file, seal, resume, passOn, keep, isCancelled, completing);
      break;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // Every part stored and the completion refused: a process killed
      // between the store's answer and its own record, or an answer lost on
      // the way, leaves an upload the store has completed and no longer
      // knows. Whether the object is what the parts made decides.
      const std::optional<ResumeState> reached = box.get() ? box.get() : resume;
      const bool completionRefused = reached && reached->uploadedBytes == size && isRefusal(error);
      if (completionRefused) {
        try {
          receipt.plaintextSHA256 = wholeDigest();
          foundStored = storedAsSent(receipt, box.sent());
        } catch (...) {
          recordBox();
          throw;
        }
        if (foundStored) {
          final = *reached;
          final.complete = true;
          break;
        }
      }
      // Another copy landed under the name after the caller looked: its
      // parts all stored, the upload is looked at and completed again.
      if (completionRefused && conditionFailed(error)) {
        if (++conditionsFailed < conditionalPutAttempts) {
          resume = reached;
          continue;
        }
        recordBox();
        throw replacedEachTime(logicalKey, ", and this upload is kept to be completed by the next backup.");
      }
      // Once only: a fresh upload that fails the same way is a real error.
      const bool forgotten = isForgottenUpload(error, resume.has_value());
      if (!startedOver && (completionRefused || forgotten)) {
        startedOver = true;
        // An upload the store does not know needs no abort.
        if (reached && !forgotten) discard(remoteKey, *reached);
        resume.reset();
        resumed = false;
        box.clear();
        resumeStore_.erase(logicalKey);
        continue;
      }
      // Replaced again: resuming it would only meet the same answer.
      if (startedOver && isNoSuchUpload(error)) {
        resumeStore_.erase(logicalKey);
        try {
          std::rethrow_exception(error);
        } catch (const BackupError& e) {
          throw BackupError::uploadReplaced(e.statusCode(), e.text());
        }
      }
      recordBox();
      throw;
    }
  }
  // The store holds the object now: nothing of this upload is left to
  // resume, whatever the read-back finds. A failed read-back fails this
  // backup, and the next one starts from a fresh snapshot.
  resumeStore_.record(logicalKey, ResumeEntry{final, source, box.sent(), remoteKey, std::nullopt});
  // A destination that found its stored parts unusable starts over on its
  // own; its first checkpoint then counts no more than the state passed
  // in, and the receipt must not claim a resume.
  if (resumed) {
    const std::optional<int64_t> first = box.firstUploaded();
    if (first && *first <= resume->uploadedBytes) resumed = false;
  }
  receipt.resumed = resumed;
  receipt.plaintextSHA256 = wholeDigest();
  if (fileDone) fileDone();
  if (!verify && !foundStored) return receipt;
  ReadBackResult read;
  if (foundStored) {
    read = *foundStored;
  } else {
    const bool present = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, isCancelled,
        [&] { return destination_->exists(remoteKey, isCancelled); }, waiting_);
    if (!present) throw BackupError::verificationMismatch(logicalKey, "the object is not present after upload");
    // Read back one part at a time; a part sent by an older version (no
    // digest recorded) can only be proven by the whole plaintext's digest.
    read = readBackLocked(receipt, {}, box.sent());
  }
  if (read.proven) {
    receipt.verification = UploadReceipt::Verification::fullReadBack;
    receipt.remoteDigest = read.storedSHA256;
    receipt.storedHead = read.head;
  } else {
    receipt.verification = UploadReceipt::Verification::presence;
  }
  return receipt;
}

std::optional<BackupEngine::ReadBackResult> BackupEngine::storedAsSent(const UploadReceipt& receipt,
                                                                       const SentParts& sent) {
  try {
    const bool present = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
        [&] { return destination_->exists(receipt.remoteKey, stop_); }, waiting_);
    if (!present) return std::nullopt;
    ReadBackResult read = readBackLocked(receipt, {}, sent);
    if (!read.proven) return std::nullopt;
    return read;
  } catch (const BackupError& e) {
    const bool differs = e.kind() == BackupError::Kind::verificationMismatch ||
                         (e.kind() == BackupError::Kind::http && e.statusCode() == 404);
    if (!differs) throw;
    return std::nullopt;
  } catch (const VorpError& e) {
    // A part that does not open is not what was sent.
    if (e.kind() != VorpError::Kind::verificationFailed) throw;
    return std::nullopt;
  }
}

bool BackupEngine::mayAbort() const { return abortsLeft_ > 0 && !abortUnanswered_; }

void BackupEngine::abandonOnStore(const std::string& remoteKey, const ResumeState& state) {
  --abortsLeft_;
  try {
    destination_->abandon(remoteKey, state, stop_);
  } catch (const BackupError& e) {
    if (e.kind() == BackupError::Kind::transport) abortUnanswered_ = true;
    throw;
  }
}

void BackupEngine::discard(const std::string& remoteKey, const ResumeState& state,
                           const std::optional<std::string>& vouch) {
  if (mayAbort()) {
    try {
      abandonOnStore(remoteKey, state);
      return;
    } catch (...) {
    }
  }
  // The store keeps, and bills, what it was not told to drop: later backups
  // to it try again.
  if (state.uploadID) abandoned_.add(AbandonedUpload{destination_->id(), remoteKey, state, vouch});
}

void BackupEngine::abandonUpload(const std::string& remoteKey, const ResumeState& state) {
  if (!state.uploadID) return;
  // Listed once: as given up now, if the abort does not go through.
  abandoned_.remove(ownUpload(remoteKey, state));
  discard(remoteKey, state, vouch(crypto_, remoteKey, *state.uploadID));
}

AbandonedUpload BackupEngine::ownUpload(const std::string& remoteKey, const ResumeState& state) const {
  // Its id is all an abort needs; the parts it has stored change nothing.
  ResumeState named;
  named.uploadID = state.uploadID;
  return AbandonedUpload{destination_->id(), remoteKey, named,
                         vouch(crypto_, remoteKey, state.uploadID.value_or(""))};
}

void BackupEngine::ownUploadStarted(const std::string& remoteKey, const ResumeState& state) {
  if (!state.uploadID || state.complete) return;
  abandoned_.add(ownUpload(remoteKey, state));
}

void BackupEngine::ownUploadDone(const std::string& remoteKey, const ResumeState& state) {
  if (!state.uploadID) return;
  abandoned_.remove(ownUpload(remoteKey, state));
}

std::string BackupEngine::startedUnder(const ResumeEntry& entry, const std::string& remoteKey) {
  return entry.remoteKey.value_or(remoteKey);
}

std::string BackupEngine::vouch(const VorpCrypto& crypto, const std::string& remoteKey, const std::string& uploadID) {
  const std::string message = "tessaly: an upload to abandon\n" + remoteKey + "\n" + uploadID;
  const auto mac = CryptoPrimitives::hmacSha256(crypto.nameKey.bytes(),
                              std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  return Digest::toHex(mac.data(), mac.size());
}

bool BackupEngine::vouched(const std::string& remoteKey, const std::optional<std::string>& vouchText,
                           const ResumeState& state) const {
  return vouchText && state.uploadID && *vouchText == vouch(crypto_, remoteKey, *state.uploadID);
}

void BackupEngine::giveUp(const std::string& logicalKey, const ResumeEntry& entry) {
  const std::string current = crypto_.remoteKey(logicalKey, prefix_);
  const std::string name = startedUnder(entry, current);
  if (!entry.state.uploadID) return;
  std::optional<std::string> word;
  if (name != current) {
    // Another key's name: only with the current key's word that it was this
    // owner's is anything sent there, and the word goes with it.
    if (!vouched(name, entry.vouch, entry.state)) {
      log_.info("an unfinished upload recorded under a name this key cannot vouch for was dropped unsent");
      return;
    }
    word = entry.vouch;
  }
  if (!entry.source || entry.source->destinationID == destination_->id()) {
    discard(name, entry.state, word);
  } else {
    abandoned_.add(AbandonedUpload{entry.source->destinationID, name, entry.state, word});
  }
}

int BackupEngine::vouchForReplacedKey(const std::string& resumeStatePath, const VorpCrypto& before,
                                      const VorpCrypto& after, const UnnamedStart& unnamed) {
  ResumeStore store(resumeStatePath);
  int vouchedFor = 0;
  for (auto [logicalKey, entry] : store.entries()) {
    if (!entry.state.uploadID) continue;
    if (!entry.remoteKey && unnamed) entry.remoteKey = unnamed(logicalKey);
    if (!entry.remoteKey) continue;
    // The name's prefix: what stands before its "xx/yy/<64 digits>".
    const std::string& name = *entry.remoteKey;
    constexpr size_t tail = 2 + 1 + 2 + 1 + 64;
    if (name.size() < tail || (name.size() > tail && name[name.size() - tail - 1] != '/')) continue;
    const std::string prefix = name.size() == tail ? "" : name.substr(0, name.size() - tail - 1);
    if (before.remoteKey(logicalKey, prefix) != name || after.remoteKey(logicalKey, prefix) == name) continue;
    entry.vouch = vouch(after, name, *entry.state.uploadID);
    store.record(logicalKey, entry);
    ++vouchedFor;
  }
  return vouchedFor;
}

void BackupEngine::discardAbandoned(const std::string& logicalKey) {
  const std::vector<std::string> own = crypto_.candidateRemoteKeys(logicalKey, prefix_);
  for (const AbandonedUpload& upload : abandoned_.forDestination(destination_->id())) {
    // The list is a file anyone with this account can write, and the
    // destination may be shared: a key other than this object's (another
    // owner's, another prefix, dot segments, another bucket's path) is
    // dropped, never sent.
    if (std::find(own.begin(), own.end(), upload.remoteKey) == own.end() &&
        !vouched(upload.remoteKey, upload.vouch, upload.state)) {
      abandoned_.remove(upload);
      continue;
    }
    if (!mayAbort()) return;
    try {
      abandonOnStore(upload.remoteKey, upload.state);
    } catch (const BackupError& e) {
      if (e.kind() == BackupError::Kind::cancelled) throw;
      continue;
    } catch (const std::exception&) {
      continue;
    }
    abandoned_.remove(upload);
  }
}

void BackupEngine::tidyUp(const std::string& logicalKey) {
  abortsLeft_ = AbandonedUploads::limit;
  abortUnanswered_ = false;
  discardAbandoned(logicalKey);
  abandonUnrecorded(logicalKey);
}

void BackupEngine::abandonUnrecorded(const std::string& logicalKey) {
  const std::string remoteKey = crypto_.remoteKey(logicalKey, prefix_);
  std::optional<std::vector<BackupDestination::UnfinishedUpload>> open;
  try {
    open = destination_->unfinishedUploads(remoteKey, stop_);
  } catch (const BackupError& e) {
    if (e.kind() == BackupError::Kind::cancelled) throw;
    log_.info("could not list the uploads left open on " + destination_->displayName() + ": " + e.what());
    return;
  } catch (const std::exception& e) {
    log_.info("could not list the uploads left open on " + destination_->displayName() + ": " + e.what());
    return;
  }
  if (!open) {
    log_.info(destination_->displayName() +
              " does not list the uploads left open on it; an upload whose opening never reached this computer "
              "stays there until the store's own rules end it");
    return;
  }
  const std::optional<ResumeEntry> entry = resumeStore_.entry(logicalKey);
  std::vector<AbandonedUpload> later;
  for (const BackupDestination::UnfinishedUpload& upload : *open) {
    if (upload.key != remoteKey) continue;
    if (entry && entry->state.uploadID == upload.uploadID) continue;
    // Opened lately, it may be another computer's upload under way: the
    // owner's other archive, or this one backed up from a second computer.
    // Cut short, that backup would fail, or both would report OK over one
    // copy. Only an upload older than any backup runs is no one's.
    if (upload.initiated && TimePoint::now().secondsSince1970 - upload.initiated->secondsSince1970 < liveUploadSeconds)
      continue;
    ResumeState opened;
    opened.uploadID = upload.uploadID;
    if (mayAbort()) {
      discard(remoteKey, opened);
    } else if (later.size() < AbandonedUploads::limit) {
      later.push_back(AbandonedUpload{destination_->id(), remoteKey, opened, std::nullopt});
    }
  }
  // Saved once: what this backup may not abort is left to later ones.
  abandoned_.add(later);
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
  // Before the snapshot: a second backup of the owner must not replace the
  // snapshot the first is uploading.
  const std::optional<FileSystem::FileLock> owner = lockOwner(logicalKey);
  tidyUp(logicalKey);
  const std::string snapshot = snapshotPath(logicalKey);
  // The archive as it is when a backup that resumes starts; it exists only
  // during that backup (or until it has taken the older snapshot's place).
  const std::string fresh = snapshot.substr(0, snapshot.size() - 3) + ".next.db";
  // A backup killed while it made its snapshot left a temporary copy (up to
  // the archive's size) beside it; one still being written is locked and
  // stays. A killed backup's fresh snapshot is no one's: the owner's lock
  // is held.
  if (resumeStore_.path()) {
    FileSystem::removeLeftoverTemporaries(snapshot);
    FileSystem::removeLeftoverTemporaries(fresh);
    FileSystem::removeLeftoverTemporaries(*resumeStore_.path());
    removeSnapshot(fresh);
  }
  const auto pending = [&] {
    const auto entry = resumeStore_.entry(logicalKey);
    struct stat st {};
    const std::string current = crypto_.remoteKey(logicalKey, prefix_);
    return entry && entry->source && startedUnder(*entry, current) == current &&
           ::stat(snapshot.c_str(), &st) == 0 && *entry->source == UploadSource::of(st, destination_->id());
  };
  // Freeing an archive-sized file takes a while: once the upload no longer
  // reads the snapshot it is removed beside the read-back. Whether it stays
  // is decided here, on this thread.
  const auto stays = [&] { return resumeStore_.path() && pending(); };
  std::future<void> dropping;
  const auto dropUnlessPending = [&] {
    if (dropping.valid()) dropping.get();
    if (!stays()) removeSnapshot(snapshot);
  };
  const std::function<void()> dropBeside = [&] {
    if (!stays()) dropping = std::async(std::launch::async, [&snapshot] { removeSnapshot(snapshot); });
  };
  const auto upload = [&] {
    return toldAsBackup([&] { return uploadFileLocked(logicalKey, snapshot, verify, progress, dropBeside); });
  };

  if (!resumeStore_.path() || !pending()) {
    FileSystem::createFolders(Path::parent(snapshot), FileSystem::privateFolderMode);
    const TimePoint takenAt = clock_();
    DatabaseSnapshot::write(database, snapshot, stop_);
    try {
      UploadReceipt receipt = upload();
      receipt.snapshotAt = takenAt;
      dropUnlessPending();
      return receipt;
    } catch (...) {
      dropUnlessPending();
      throw;
    }
  }

  // The snapshot of an unfinished upload is kept so that the next backup
  // can go on from the very same bytes. The archive may have changed since,
  // though, and a backup that succeeds must hold the archive as it was when
  // it started: so a fresh snapshot is taken now. Unchanged, the kept
  // upload goes on; changed, finishing it would only be replaced at once,
  // so it is abandoned and the fresh snapshot goes up in its place.
  const TimePoint takenAt = clock_();
  try {
    DatabaseSnapshot::write(database, fresh, stop_);
    if (sameContent(snapshot, fresh, stop_)) {
      removeSnapshot(fresh);
    } else {
      if (const auto entry = resumeStore_.entry(logicalKey)) giveUp(logicalKey, *entry);
      resumeStore_.erase(logicalKey);
      if (::rename(fresh.c_str(), snapshot.c_str()) != 0)
        throw PlatformError("could not move " + fresh + " to " + snapshot, errno);
    }
    UploadReceipt receipt = upload();
    receipt.snapshotAt = takenAt;
    dropUnlessPending();
    return receipt;
  } catch (...) {
    removeSnapshot(fresh);
    dropUnlessPending();
    throw;
  }
}

BackupEngine::Bytes BackupEngine::download(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  std::exception_ptr first;
  for (const std::string& key : crypto_.candidateRemoteKeys(logicalKey, prefix_)) {
    try {
      return openStored(destination_->get(key, stop_));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  std::rethrow_exception(first);
}

bool BackupEngine::exists(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  for (const std::string& key : crypto_.candidateRemoteKeys(logicalKey, prefix_))
    if (destination_->exists(key, stop_)) return true;
  return false;
}

BackupEngine::Bytes BackupEngine::openStored(std::span<const uint8_t> stored) const {
  // A single put's envelope is at most the single-put limit plus the
  // envelope; anything longer can only be a large upload's envelopes.
  if (static_cast<int64_t>(stored.size()) <= destination_->maxSinglePutBytes() + VorpCrypto::envelopeOverhead)
    return crypto_.open(stored);
  Bytes plaintext;
  for (size_t at = 0; at < stored.size(); at += static_cast<size_t>(sealedPartBytes)) {
    const Bytes part = crypto_.open(stored.subspan(at, std::min(stored.size() - at, size_t(sealedPartBytes))));
    plaintext.insert(plaintext.end(), part.begin(), part.end());
  }
  return plaintext;
}

bool BackupEngine::verifyStored(const std::string& logicalKey, std::span<const uint8_t> expected) {
  const auto size = static_cast<int64_t>(expected.size());
  if (size <= destination_->maxSinglePutBytes()) {
    const Bytes stored = download(logicalKey);
    return std::equal(stored.begin(), stored.end(), expected.begin(), expected.end());
  }
  // Too large for one put: a large upload's parts, read and compared one
  // at a time, under the first candidate key that holds an object.
  std::optional<std::string> remoteKey;
  {
    std::lock_guard<std::mutex> serial(calls_);
    for (const std::string& key : crypto_.candidateRemoteKeys(logicalKey, prefix_)) {
      if (destination_->exists(key, stop_)) {
        remoteKey = key;
        break;
      }
    }
  }
  if (!remoteKey) throw BackupError::http(404, "no object at " + crypto_.remoteKey(logicalKey, prefix_));
  UploadReceipt layout;
  layout.logicalKey = logicalKey;
  layout.remoteKey = *remoteKey;
  layout.plaintextBytes = size;
  layout.storedBytes = size;
  bool same = true;
  try {
    readBack(layout, [&](int64_t offset, std::span<const uint8_t> part) {
      if (!same) return;
      same = std::equal(part.begin(), part.end(), expected.begin() + offset);
    });
  } catch (const BackupError& e) {
    if (e.kind() == BackupError::Kind::verificationMismatch) return false;
    throw;
  }
  return same;
}

BackupEngine::ReadBackResult BackupEngine::readBack(const UploadReceipt& receipt, const PartSink& sink,
                                                    const SentParts& sent) {
  std::lock_guard<std::mutex> serial(calls_);
  return readBackLocked(receipt, sink, sent);
}

BackupEngine::ReadBackResult BackupEngine::readBackLocked(const UploadReceipt& receipt, const PartSink& sink,
                                                          const SentParts& sent) {
  const int64_t length = receipt.plaintextBytes;
  // A single put stores one envelope (of any length, an empty plaintext's
  // too); a large upload one per part.
  const bool single = receipt.storedBytes == length + VorpCrypto::envelopeOverhead;
  const int64_t parts = single ? 1 : partsOf(length);
  const auto mismatch = [&](const std::string& detail) {
    return BackupError::verificationMismatch(receipt.logicalKey, detail);
  };
  if (length < 0 || (receipt.partCount && *receipt.partCount != parts))
    throw mismatch("the upload receipt does not describe an object of " + std::to_string(length) + " bytes");
  // Parts that are byte for byte what was sent need not be opened: they are
  // the sealed parts of the file.
  bool everyPartSent = !single;
  for (int64_t number = 1; everyPartSent && number <= parts; ++number) everyPartSent = sent.count(number) > 0;
  const bool opening = sink || !everyPartSent;

  const auto read = [&](int64_t offset, int64_t bytes) {
    if (stop_()) throw BackupError::cancelled();
    return RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop_,
        [&] { return destination_->getRange(receipt.remoteKey, offset, bytes, stop_); }, waiting_);
  };
  Digest::Hasher whole(Digest::Algorithm::sha256);
  Digest::Hasher storedDigest(Digest::Algorithm::sha256);
  const auto sealedBytesAt = [&](int64_t plainSoFar) {
    return (single ? length : std::min(BackupDestination::partBytes, length - plainSoFar)) +
           VorpCrypto::envelopeOverhead;
  };
  int64_t stored = 0;
  int64_t plain = 0;
  Bytes envelope;
  if (parts > 0) envelope = read(0, sealedBytesAt(0));
  const std::string head = headText(envelope);
  for (int64_t index = 0; index < parts; ++index) {
    const std::string place = std::to_string(index + 1) + " of " + std::to_string(parts);
    const int64_t sealedBytes = sealedBytesAt(plain);
    const int64_t plainBytes = sealedBytes - VorpCrypto::envelopeOverhead;
    if (static_cast<int64_t>(envelope.size()) != sealedBytes)
      throw mismatch("the object ends inside part " + place + ": parts are missing or cut short");
    // The part's digests are computed beside the rest of the work on it and
    // the next part's read, so the store's time and this computer's hashing
    // overlap. Buffers stay with this thread; the helper only reads.
    const auto digest = sent.find(index + 1);
    const bool checked = !single && digest != sent.end();
    std::future<void> added = std::async(std::launch::async, [&envelope, &storedDigest] {
      storedDigest.update(envelope.data(), envelope.size());
    });
    std::future<std::string> hashed;
    if (checked) hashed = std::async(std::launch::async, [&envelope] { return sha256Hex(envelope); });
    if (opening) {
      const Bytes opened = crypto_.open(envelope);
      if (static_cast<int64_t>(opened.size()) != plainBytes)
        throw mismatch("part " + place + " opens to " + std::to_string(opened.size()) + " bytes, expected " +
                       std::to_string(plainBytes) + ": parts were moved or exchanged");
      whole.update(opened.data(), opened.size());
      if (sink) sink(plain, opened);
    }
    // A read that fails is told only after this part's own check, as when
    // the parts were read one after another.
    Bytes following;
    std::exception_ptr readFailed;
    if (index + 1 < parts) {
      try {
        following = read(stored + sealedBytes, sealedBytesAt(plain + plainBytes));
      } catch (...) {
        readFailed = std::current_exception();
      }
    }
    added.get();
    if (checked && hashed.get() != digest->second)
      throw mismatch("part " + place + " is not the part this upload sent: it was changed, moved or replaced");
    if (readFailed) std::rethrow_exception(readFailed);
    envelope = std::move(following);
    stored += sealedBytes;
    plain += plainBytes;
  }
  if (!read(stored, 1).empty())
    throw mismatch("the object holds more than the " + CountedWords::of(parts, " part", " parts") + " this upload stored: parts were added or repeated");
  ReadBackResult result;
  if (opening && receipt.plaintextSHA256) {
    // Only this archive's key opens what was read: what differs was most
    // likely sealed by another backup of the archive (another computer
    // sharing the destination, or a later run here) under the same object.
    if (whole.finishHex() != *receipt.plaintextSHA256) {
      const std::string replaced =
          "another backup of this archive (from another computer sharing the destination, or a later one from this "
          "computer) has replaced ";
      throw mismatch(parts == 1 ? "the object opens with this archive's key but is not the copy this backup stored: " +
                                      replaced + "it since"
                                : "every part opens, but together they are not what this upload stored: " + replaced +
                                      "the object since, or its parts were reordered or exchanged");
    }
    result.proven = true;
  }
  result.proven = result.proven || everyPartSent;
  result.storedSHA256 = storedDigest.finishHex();
  result.head = head;
  return result;
}

void BackupEngine::verify(const UploadReceipt& receipt) { readBack(receipt, {}); }

void BackupEngine::restore(const UploadReceipt& receipt, const std::string& file) {
  const std::string folder = Path::parent(file);
  const std::string temporary = Path::join(folder, "." + Path::lastComponent(file) + "." +
                                                       FileSystem::randomSuffix() + ".restoring");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        FileSystem::privateFileMode);
  if (fd < 0) throw PlatformError("could not create " + temporary, errno);
  bool open = true;
  try {
    readBack(receipt, [&](int64_t offset, std::span<const uint8_t> part) {
      FileSystem::writeAllAt(fd, std::string_view(reinterpret_cast<const char*>(part.data()), part.size()),
                             static_cast<off_t>(offset), temporary);
    });
    if (::fsync(fd) != 0) throw PlatformError("could not sync " + temporary, errno);
    open = false;
    if (::close(fd) != 0) throw PlatformError("could not close " + temporary, errno);
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw PlatformError("could not move " + temporary + " to " + file, error);
  }
  FileSystem::syncFolder(folder.empty() ? "." : folder);
}

void BackupEngine::deleteOwnObject(const std::string& logicalKey) {
  std::lock_guard<std::mutex> serial(calls_);
  destination_->remove(crypto_.remoteKey(logicalKey, prefix_), stop_);
}

}  // namespace tessaly
