#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "backup/BackupError.h"
#include "backup/BackupProgress.h"
#include "backup/RemoteObject.h"
#include "backup/ResumeState.h"
#include "common/TimePoint.h"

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
  // Turns a part's bytes into what is stored, in the buffer itself. It may
  // add up to transformGrowthBytes, which every destination leaves room for,
  // so that a part is never held twice.
  using Transform = std::function<void(Bytes& part)>;
  static constexpr int64_t transformGrowthBytes = 4096;
  using ProgressCallback = std::function<void(const BackupProgress&)>;
  using CheckpointCallback = std::function<void(const ResumeState&)>;
  // What a conditional write may replace: the object with `tag`, or, with
  // none, no object at all.
  struct Expected {
    std::optional<std::string> tag;
  };
  // See putLarge: nothing, or what its completion may replace.
  using BeforeCompleting = std::function<std::optional<Expected>()>;

  // Whether the caller has stopped. Every request takes one, so that a quit
  // reaches it however long the store keeps it waiting. It is made from any
  // callable that answers yes or no and is never empty: a caller that truly
  // has no stop passes neverStopped(), by name.
  class CancelTest {
   public:
    template <typename Test>
      requires(std::is_invocable_r_v<bool, const Test&> && !std::is_same_v<std::remove_cvref_t<Test>, CancelTest>)
    CancelTest(Test test) : test_(std::move(test)) {
      if (!test_) throw std::invalid_argument("a stop test must not be empty");
    }
    bool operator()() const { return test_(); }

   private:
    std::function<bool()> test_;
  };
  static CancelTest neverStopped() {
    return CancelTest([] { return false; });
  }

  // A multipart upload the store holds open: neither completed nor aborted.
  struct UnfinishedUpload {
    std::string key;
    std::string uploadID;
    // When the store opened it, where the store says.
    std::optional<TimePoint> initiated;

    friend bool operator==(const UnfinishedUpload&, const UnfinishedUpload&) = default;
  };

  virtual ~BackupDestination() = default;

  // A stable identifier.
  virtual std::string id() const = 0;
  // The name shown to the user.
  virtual std::string displayName() const = 0;
  // What a copy here protects against, and what it does not.
  virtual std::string protectionNote() const = 0;

  // Every request below takes the caller's stop: once it says yes the
  // request fails with BackupError::cancelled(), asked before it begins,
  // on a network store also while it waits for the store and between its
  // attempts.

  // Stores the body as the whole object under the key, replacing any object
  // there. Used for bodies up to maxSinglePutBytes(); on a network store a
  // stop ends it even while the body is on its way, so that no such body
  // holds a quit longer than a part would.
  virtual void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const = 0;

  // What lies under the key now, as a conditional put names it: a tag that
  // changes whenever the object is replaced (a store's ETag, a folder's
  // file identity), or nothing when no object is there.
  virtual std::optional<std::string> tag(const std::string& key, const CancelTest& stop) const = 0;

  // put(), made only while the key still holds what `expected` names (the
  // object with that tag; with none, no object at all), checked and
  // replaced in one step that no other writer comes between. Otherwise
  // nothing is stored and it fails with BackupError::http 412, as S3
  // refuses a write whose condition no longer holds (or 409, S3's answer to
  // two such writes at once). A store that takes no conditions at all says
  // so, and is written as put() writes: what lies there was looked at just
  // before, which is all such a store allows.
  virtual void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
                     const CancelTest& stop) const = 0;

  // Stores a local file under the key part by part: each part of partBytes
  // (the last shorter) goes through `transform`, and the object is the
  // concatenation of the outputs in part order. With `resume` (the last
  // checkpoint of an earlier call for the same key and file) it continues
  // after what that state records. After each stored part `checkpoint` gets
  // a state a later call could continue from, then `progress` a report; a
  // store that opens an upload on its side also reports it at once, with no
  // part yet, so that even a process killed during the first part leaves
  // its id behind to resume or discard. `stop` is asked before the first
  // part and after each, and while a request waits for the store; yes fails
  // with BackupError::cancelled() leaving the upload resumable. Each part
  // goes through `transform` once, in part order; the next part may go
  // through it before this part's checkpoint. The callbacks run one at a
  // time, on the calling thread, from inside the call and are not kept. The
  // result has complete true and uploadedBytes equal to the file's length.
  // Once every part is stored (a resume that finds them all stored
  // included), `beforeCompleting`, when given, is asked just before the
  // upload completes over what lies under the key: what it answers makes
  // the completion conditional as putIf is, and a completion whose
  // condition no longer holds fails as putIf fails, leaving the upload
  // resumable; nothing completes it unconditionally but on a store that
  // takes no conditions, as putIf. It runs on the calling
  // thread and may throw, which leaves the upload resumable too.
  ResumeState putLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                       const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                       const CheckpointCallback& checkpoint, const CancelTest& stop,
                       const BeforeCompleting& beforeCompleting = {}) const {
    return storeLarge(key, localFile, transform, resume, progress, checkpoint, stop, beforeCompleting);
  }

  // Discards what an unfinished putLarge of the key stored, given its last
  // checkpoint (or a state naming only the upload id of an unfinished
  // upload the store listed): a store aborts the multipart upload, a folder
  // removes its partial file. Nothing else is touched; an upload already
  // gone is no error.
  virtual void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const = 0;

  // The whole object; a missing object is a failure (http 404 on a folder).
  virtual Bytes get(const std::string& key, const CancelTest& stop) const = 0;

  // Up to `length` bytes of the object from `offset` on: fewer at its end,
  // none past it; a missing object fails as get does. Reads a large object
  // back part by part.
  virtual Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const = 0;

  // Every object stored under the prefix.
  virtual std::vector<RemoteObject> list(const std::string& prefix, const CancelTest& stop) const = 0;

  // Whether an object is stored under the key.
  virtual bool exists(const std::string& key, const CancelTest& stop) const = 0;

  // Removes the object under the key (delete(key:) of the interface; a C++
  // keyword). Removing what is not there is no error on a folder.
  virtual void remove(const std::string& key, const CancelTest& stop) const = 0;

  // The uploads the store holds open under exactly the key, whoever opened
  // them, so that one whose opening never reached its caller can still be
  // abandoned; nothing when the store cannot list them. Housekeeping: a
  // store bounds what it asks, waits for and keeps.
  virtual std::optional<std::vector<UnfinishedUpload>> unfinishedUploads(const std::string& key,
                                                                         const CancelTest& stop) const = 0;

  // Fails when a read that finds nothing here would not mean that nothing
  // is stored: a folder's drive that is not mounted, or its folder that is
  // not there (a disk unplugged, a synced folder not set up again yet). A
  // store whose listing fails on what it cannot reach (a bucket that is not
  // there) needs nothing more. A caller that takes "nothing found" for
  // "nothing stored" asks this first.
  virtual void ensureReadable(const CancelTest& stop) const {
    if (stop()) throw BackupError::cancelled();
  }

  // Whether putLarge continues from a ResumeState.
  virtual bool supportsResume() const = 0;

  // The largest file the engine sends with one put.
  virtual int64_t maxSinglePutBytes() const = 0;

 protected:
  // putLarge(), as each destination makes it.
  virtual ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                                 const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                                 const CheckpointCallback& checkpoint, const CancelTest& stop,
                                 const BeforeCompleting& beforeCompleting) const = 0;
};

}  // namespace tessaly
