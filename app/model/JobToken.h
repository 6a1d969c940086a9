#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace penwold {

// The handle of one background job, made on the main thread when the job
// starts. The worker gets the token instead of the model: it asks the token
// whether to stop and never sees the object that started it. Cancelling
// keeps the job's result from being published; the job's finish step (which
// clears its busy flag) still runs.
class JobToken {
 public:
  JobToken() = default;

  // Any thread. True after cancel(), and once the owner of the job is gone.
  bool isCancelled() const {
    return state_ && (state_->cancelled.load() || (state_->stopping && state_->stopping->load()));
  }
  // Any thread. Long work polls isCancelled() and stops at a safe point.
  void cancel() const {
    if (state_) state_->cancelled.store(true);
  }
  // Main thread: started and not yet finished (a default token never ran).
  bool isRunning() const { return state_ && !state_->ended; }

  friend bool operator==(const JobToken& a, const JobToken& b) { return a.state_ == b.state_; }

 private:
  friend class Jobs;

  struct State {
    std::atomic<bool> cancelled{false};
    // The executor's quit mark: set, every job reads as cancelled.
    std::shared_ptr<const std::atomic<bool>> stopping;
    // Main thread only.
    bool ended = false;
    // Runs on the main thread once the work has ended, while the owner
    // lives; told whether to publish (not when cancelled).
    std::function<void(bool deliver)> end;
  };

  explicit JobToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace penwold
