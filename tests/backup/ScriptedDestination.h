#pragma once

// A folder destination with faults and limits that a test scripts: failing
// puts, a changed read-back, a lower single-put limit, a large upload that
// fails or kills its process after some parts, an object changed after its
// large upload, a store that has forgotten an upload, one whose uploads
// another backup keeps replacing, and range reads that fail.
#include <signal.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "backup/BackupError.h"
#include "backup/LocalDestination.h"
#include "support/ForwardingDestination.h"

namespace tessaly::test {

class ScriptedDestination final : public ForwardingDestination {
 public:
  explicit ScriptedDestination(LocalDestination inner) : inner(std::move(inner)) {}

  LocalDestination inner;
  std::optional<int64_t> singlePutLimit;
  // Thrown by the next puts, one each, before the real put.
  mutable std::deque<std::exception_ptr> putFailures;
  // Replaces what get returns.
  std::function<Bytes(Bytes)> readBack;
  // putLarge fails with a transport error after this many checkpoints.
  std::optional<int> failAfterCheckpoints;
  // putLarge kills the process when the destination is about to record
  // this checkpoint: its part is written, the checkpoint is not.
  std::optional<int> killAtCheckpoint;
  // A putLarge given a resume state fails with HTTP 404, as a store that
  // forgot the upload answers.
  bool forgetsUploads = false;
  // Every putLarge fails with S3's 404 NoSuchUpload, as when another backup
  // of the archive aborts the upload under way.
  bool replacesEveryUpload = false;
  // Runs when a putLarge has stored its object, before anything reads it.
  std::function<void(const std::string& key)> afterLargePut;
  // Runs before each range read with its offset; may throw.
  std::function<void(int64_t offset)> beforeRangeRead;

  mutable int abandoned = 0;
  mutable int puts = 0;
  mutable int largePuts = 0;
  mutable int partsSent = 0;
  mutable int gets = 0;
  mutable int rangeReads = 0;

  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override {
    scriptedPut();
    inner.put(key, body, stop);
  }
  // Counted and failed as put.
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override {
    scriptedPut();
    inner.putIf(key, body, expected, stop);
  }

  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& isCancelled,
                         const BeforeCompleting& beforeCompleting) const override {
    ++largePuts;
    if (resume && forgetsUploads) throw BackupError::http(404, "NoSuchUpload");
    if (replacesEveryUpload)
      throw BackupError::http(404, "<Error><Code>NoSuchUpload</Code><Message>gone</Message></Error>");
    const Transform counted = [&](Bytes& part) {
      ++partsSent;
      transform(part);
    };
    int seen = 0;
    const CheckpointCallback scripted = [&](const ResumeState& state) {
      ++seen;
      if (killAtCheckpoint && seen == *killAtCheckpoint) ::raise(SIGKILL);
      checkpoint(state);
      if (failAfterCheckpoints && seen == *failAfterCheckpoints) throw BackupError::transport("link down");
    };
    ResumeState state =
        inner.putLarge(key, localFile, counted, resume, progress, scripted, isCancelled, beforeCompleting);
    if (afterLargePut) afterLargePut(key);
    return state;
  }

  void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const override {
    ++abandoned;
    inner.abandon(key, state, stop);
  }

  Bytes get(const std::string& key, const CancelTest& stop) const override {
    ++gets;
    Bytes bytes = inner.get(key, stop);
    return readBack ? readBack(std::move(bytes)) : bytes;
  }
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override {
    ++rangeReads;
    if (beforeRangeRead) beforeRangeRead(offset);
    if (!readBack) return inner.getRange(key, offset, length, stop);
    // The changed object, cut as a store cuts a range.
    const Bytes all = get(key, stop);
    if (offset < 0 || length <= 0 || offset >= static_cast<int64_t>(all.size())) return {};
    const int64_t end = std::min<int64_t>(offset + length, static_cast<int64_t>(all.size()));
    return Bytes(all.begin() + offset, all.begin() + end);
  }
  bool supportsResume() const override { return true; }
  int64_t maxSinglePutBytes() const override { return singlePutLimit.value_or(inner.maxSinglePutBytes()); }

 private:
  const BackupDestination& next() const override { return inner; }
  void scriptedPut() const {
    ++puts;
    if (!putFailures.empty()) {
      const std::exception_ptr e = putFailures.front();
      putFailures.pop_front();
      std::rethrow_exception(e);
    }
  }
};

}  // namespace tessaly::test
