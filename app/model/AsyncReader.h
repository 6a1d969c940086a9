#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/model/Executor.h"
#include "app/model/Jobs.h"

namespace penwold {

// Runs a screen's reads (conversation lists, thread pages, searches) off the
// main thread, on the read pool, and publishes only the latest one. Each
// read() takes a new generation number and cancels the read before it; a
// result whose read is no longer the latest (a newer read started, or
// cancel() was called because the owner or conversation it was for is no
// longer shown) is dropped, as is any result that arrives after `owner` or
// this reader is gone.
class AsyncReader {
 public:
  AsyncReader(QObject* owner, std::shared_ptr<Executor> executor);

  // Runs `job` in the background, then `publish` with its result on the
  // main thread if this is still the latest read. An exception that escapes
  // `job` drops the result (the job turns expected failures into values).
  template <typename T>
  void read(std::function<T()> job, std::function<void(T)> publish) {
    current_.cancel();
    ++generation_;
    QPointer<QObject> owner(owner_);
    current_ = jobs_.start<T>(
        Jobs::Lane::read, [job = std::move(job)](const JobToken&) { return job(); },
        [owner, publish = std::move(publish)](T result) {
          if (owner) publish(std::move(result));
        });
  }

  // Drops every result not yet published.
  void cancel();

  // The number of the latest read (0 before the first).
  uint64_t generation() const { return generation_; }

  // Whether the latest read has not published yet.
  bool isPending() const { return current_.isRunning() && !current_.isCancelled(); }

 private:
  QObject* owner_;
  Jobs jobs_;
  JobToken current_;
  uint64_t generation_ = 0;
};

}  // namespace penwold
