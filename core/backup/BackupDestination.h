#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/BackupError.h"
#include "backup/BackupProgress.h"
#include "backup/RemoteObject.h"
#include "backup/ResumeState.h"

namespace tessaly {

// An object store that keeps whole objects under text keys and can take a
// large local file in parts, resumably. Callers hold one through this
// interface by shared pointer; an implementation is immutable and may serve
// several threads at once. Every operation blocks until done.
//
// Failure convention (RetryPolicy relies on it): a store's refusal is
// BackupError::http with its status and body; no answer, or one that is not
// HTTP, is BackupError::transport; a destination unusable as configured is
// BackupError::notConfigured; a folder destination's file-system failures
// are its own errors, passed on.
class BackupDestination {
 public:
  // Part size of putLarge, counted on the local file's bytes, in every
  // implementation: a caller that knows how much its transform adds can
  // tell the stored parts apart.
  static constexpr int64_t partBytes = 16 * 1024 * 1024;

  using Bytes = std::vector<uint8_t>;
  using Transform = std::function<Bytes(std::span<const uint8_t> part)>;
  using ProgressCallback = std::function<void(const BackupProgress&)>;
  using CheckpointCallback = std::function<void(const ResumeState&)>;
  using CancelTest = std::function<bool()>;

  virtual ~BackupDestination() = default;

  // A stable identifier.
  virtual std::string id() const = 0;
  // The name shown to the user.
  virtual std::string displayName() const = 0;
  // What a copy here protects against, and what it does not.
  virtual std::string protectionNote() const = 0;

  // Stores the body as the whole object under the key, replacing any object
  // there. Used for bodies up to maxSinglePutBytes().
  virtual void put(const std::string& key, std::span<const uint8_t> body) const = 0;

  // Stores a local file under the key part by part: each part of partBytes
  // (the last shorter) goes through `transform`, and the object is the
  // concatenation of the outputs in part order. With `resume` (the last
  // checkpoint of an earlier call for the same key and file) it continues
  // after what that state records. After each stored part `checkpoint` gets
  // a state a later call could continue from, then `progress` a report; a
  // store that opens an upload on its side also reports it at once, with no
  // part yet, so that even a process killed during the first part leaves
  // its id behind to resume or discard. `isCancelled` is asked before the
  // first part and after each, and while a request waits for the store;
  // yes fails with BackupError::cancelled() leaving the upload resumable. The
  // callbacks run one at a time from inside the call and are not kept. The
  // result has complete true and uploadedBytes equal to the file's length.
  virtual ResumeState putLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                               const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                               const CheckpointCallback& checkpoint, const CancelTest& isCancelled) const = 0;

  // put() that a stop need not wait out: once `isCancelled` says yes it
  // fails with BackupError::cancelled(), on a network store even while the
  // body is on its way, so that a body of up to maxSinglePutBytes() never
  // holds a quit longer than a part would. The default asks before put().
  virtual void putCancellable(const std::string& key, std::span<const uint8_t> body,
                              const CancelTest& isCancelled) const {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    put(key, body);
  }

  // Discards what an unfinished putLarge of the key stored, given its last
  // checkpoint: a store aborts the multipart upload, a folder removes its
  // partial file. Nothing else is touched; an upload already gone is no
  // error. The default has nothing to discard.
  virtual void abandon(const std::string& key, const ResumeState& state) const {
    (void)key;
    (void)state;
  }
  // abandon() that a stop ends (BackupError::cancelled()), on a network
  // store even while it waits for the answer. The default asks first.
  virtual void abandonCancellable(const std::string& key, const ResumeState& state,
                                  const CancelTest& isCancelled) const {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    abandon(key, state);
  }

  // The whole object; a missing object is a failure (http 404 on a folder).
  virtual Bytes get(const std::string& key) const = 0;
  // get() that a stop ends, as getRangeCancellable().
  virtual Bytes getCancellable(const std::string& key, const CancelTest& isCancelled) const {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    return get(key);
  }

  // Up to `length` bytes of the object from `offset` on: fewer at its end,
  // none past it; a missing object fails as get does. Reads a large object
  // back part by part. The default reads the whole object.
  virtual Bytes getRange(const std::string& key, int64_t offset, int64_t length) const {
    const Bytes all = get(key);
    if (offset < 0 || length <= 0 || offset >= static_cast<int64_t>(all.size())) return {};
    const int64_t end = std::min<int64_t>(offset + length, static_cast<int64_t>(all.size()));
    return Bytes(all.begin() + offset, all.begin() + end);
  }

  // getRange() that a stop ends (BackupError::cancelled()), on a network
  // store even while it waits for the answer or between its attempts. The
  // default asks first.
  virtual Bytes getRangeCancellable(const std::string& key, int64_t offset, int64_t length,
                                    const CancelTest& isCancelled) const {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    return getRange(key, offset, length);
  }

  // Every object stored under the prefix.
  virtual std::vector<RemoteObject> list(const std::string& prefix) const = 0;

  // Whether an object is stored under the key.
  virtual bool exists(const std::string& key) const = 0;
  // exists() that a stop ends, as getRangeCancellable().
  virtual bool existsCancellable(const std::string& key, const CancelTest& isCancelled) const {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    return exists(key);
  }

  // Removes the object under the key (delete(key:) of the interface; a C++
  // keyword). Removing what is not there is no error on a folder.
  virtual void remove(const std::string& key) const = 0;

  // Whether putLarge continues from a ResumeState.
  virtual bool supportsResume() const = 0;

  // The largest file the engine sends with one put.
  virtual int64_t maxSinglePutBytes() const = 0;
};

}  // namespace tessaly
