/*
 * Keeps the main-thread bookkeeping of background jobs. begin() stores a job's end step in state
 * shared with its token, and the step the worker returns reaches end(), which runs it at most
 * once. Queued steps share alive_, so those arriving after the owner is gone do nothing.
 */
#include "app/model/Jobs.h"

#include <QtGlobal>

#include <algorithm>

namespace penwold {

Jobs::Jobs(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

Jobs::~Jobs() {
  *alive_ = false;
  cancelAll();
}

JobToken Jobs::begin(std::function<void(bool deliver)> end) {
  // Ended tokens are dropped only here, so running_ may hold finished jobs until the next start.
  std::erase_if(running_, [](const JobToken& token) { return !token.isRunning(); });
  auto state = std::make_shared<JobToken::State>();
  state->stopping = executor_->stopping();
  state->end = [alive = std::shared_ptr<const bool>(alive_), end = std::move(end)](bool deliver) {
    if (*alive) end(deliver);
  };
  JobToken token(std::move(state));
  running_.push_back(token);
  return token;
}

void Jobs::end(const JobToken& token) {
  JobToken::State& state = *token.state_;
  if (state.ended) return;
  state.ended = true;
  // Taken out first: the end step may start the next job of its kind.
  std::function<void(bool)> step = std::move(state.end);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  state.end = nullptr;
  // Cancellation is read now, so a cancel() after the work returned still stops publishing.
  if (step) step(!token.isCancelled());
}

std::string Jobs::describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qWarning("background job failed: %s", e.what());
    return e.what();
  } catch (...) {
    qWarning("background job failed");
    return "an unexpected error";
  }
}

JobToken Jobs::run(Lane lane, std::function<void(const JobToken&)> work, Finish finish) {
  return start<bool>(
      lane,
      [work = std::move(work)](const JobToken& token) {
        work(token);
        // start() needs a result to store; with no publish step, this one is ignored.
        return true;
      },
      {}, std::move(finish));
}

void Jobs::post(std::function<void()> step) const {
  Executor::postToMain([alive = std::shared_ptr<const bool>(alive_), step = std::move(step)] {
    if (*alive) step();
  });
}

void Jobs::cancelAll() {
  for (const JobToken& token : running_) token.cancel();
}

}  // namespace penwold
