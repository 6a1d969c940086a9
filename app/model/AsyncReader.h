#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/model/Executor.h"

namespace penwold {

// Runs a screen's reads (conversation lists, thread pages, searches) off the
// main thread and publishes only the latest one. Each read() takes a new
// generation number; a result whose generation is no longer the current one
// (a newer read started, or cancel() was called because the owner or
// conversation it was for is no longer shown) is dropped, as is any result
// that arrives after `owner` is gone.
class AsyncReader {
 public:
  AsyncReader(QObject* owner, std::shared_ptr<Executor> executor);

  // Runs `job` in the background, then `publish` with its result on the
  // main thread if this is still the latest read. An exception that escapes
  // `job` drops the result (the job turns expected failures into values).
  template <typename T>
  void read(std::function<T()> job, std::function<void(T)> publish) {
    const uint64_t generation = ++state_->generation;
    state_->pending = true;
    std::shared_ptr<State> state = state_;
    executor_->submit(owner_, [job = std::move(job), publish = std::move(publish), state, generation]() mutable {
      auto result = std::make_shared<T>(job());
      return Executor::MainStep([publish = std::move(publish), state, generation, result] {
        if (state->generation != generation) return;
        state->pending = false;
        publish(std::move(*result));
      });
    });
  }

  // Drops every result not yet published.
  void cancel();

  // The number of the latest read (0 before the first).
  uint64_t generation() const { return state_->generation; }

  // Whether the latest read has not published yet.
  bool isPending() const { return state_->pending; }

 private:
  struct State {
    uint64_t generation = 0;
    bool pending = false;
  };

  QObject* owner_;
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace penwold
