#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/SystemLog.h"
#include "common/TimePoint.h"
#include "proof/PendingAnchor.h"
#include "proof/SealAnchorClient.h"
#include "proof/SealFile.h"

namespace tessaly {

// The queue of deferred anchors, pending-anchors.json in the settings folder,
// shared by the app and qxctl. Nothing is kept in memory: each operation reads
// the file afresh. Every change is a read, change and whole-file write under
// an exclusive flock on "pending-anchors.json.lock" beside it, so two
// processes never lose each other's entries; the lock is never held while a
// request to the seal server is waiting. A queue file that exists but cannot
// be read is treated as empty and never overwritten. Operations block (file
// and network), so a user interface calls them off its main thread.
class PendingAnchorStore {
 public:
  using Clock = std::function<TimePoint()>;

  // Seconds between unforced retry passes, counted from the end of the last.
  static constexpr double throttle = 3600;

  struct RetryOutcome {
    int64_t attempted = 0;
    int64_t anchored = 0;
    int64_t dropped = 0;    // entries dropped without an attempt
    int64_t remaining = 0;  // entries still waiting after the pass
    bool throttled = false;

    friend bool operator==(const RetryOutcome&, const RetryOutcome&) = default;
  };

  // What anchorOrDefer gives back: the anchored seal and no problem, or the
  // seal it was given and why anchoring failed; the seal is then queued,
  // unless `notRecorded` says why the queue could not be saved.
  struct AnchorResult {
    SealFile seal;
    std::optional<std::string> problem;
    std::optional<std::string> notRecorded;
  };

  // The queue is pending-anchors.json in applicationSupportDir, the settings
  // folder (SettingsLayout); nothing is read or created here. Deferrals are
  // logged to `log`.
  explicit PendingAnchorStore(const std::string& applicationSupportDir, Clock now = TimePoint::now,
                              SystemLog log = SystemLog("seal"));

  const std::string& path() const { return path_; }

  // The queue; empty when the file is absent, empty, unreadable or does not
  // decode. Never throws.
  PendingAnchorsFile load() const;

  // The number of queued entries. Never throws.
  int64_t count() const;

  // Queues the seal, or updates the entry with the same seal path and export
  // hash (attempts + 1, lastError, the seal's manifest head); each seal of
  // the same bytes has its own entry. Never throws: returns why the queue
  // could not be saved, nothing when it was.
  std::optional<std::string> record(const std::string& sealPath, const SealFile& seal, const std::string& error) const;

  // Anchors the seal at sealPath now, or records it and logs
  // "seal anchor deferred: <problem>". Never throws.
  AnchorResult anchorOrDefer(const std::string& sealPath, const SealFile& seal, const SealAnchorClient& client) const;

  // One pass over the queue, entries one after another: an entry is dropped
  // when its seal file is gone from a folder that exists, does not decode as
  // a seal, already has an anchor, or now seals another export or another
  // manifest head than the one recorded; an entry whose folder cannot be
  // found (a drive that is not attached) waits untouched;
  // any other is anchored, or its attempts and lastError are updated. Without
  // `force`, nothing happens within `throttle` seconds of the last pass.
  // Never throws.
  RetryOutcome retry(const SealAnchorClient& client, bool force) const;

 private:
  // Runs `change` on the queue under the lock and saves what it leaves,
  // unless the file on disk is unreadable. Why nothing was saved, or nothing.
  std::optional<std::string> update(const std::function<void(PendingAnchorsFile&)>& change) const;

  std::string path_;
  std::string lockPath_;
  Clock now_;
  SystemLog log_;
};

}  // namespace tessaly
