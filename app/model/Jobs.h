#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/Executor.h"
#include "app/model/JobToken.h"

namespace penwold {

// The one way a model runs background work. Each model owns one Jobs; every
// job gets a token made here, on the main thread, and the worker holds only
// that token and its own copies of what it reads. The job's result is handed
// to `publish` and its end to `finish` on the main thread, and only while
// this Jobs (so its model) still exists: a model that is gone never receives
// a late result, and no worker ever holds a pointer to it.
//
// `finish` runs after every outcome (published, cancelled, or an exception
// that escaped the work, whose text it receives), so a busy flag cleared
// there never stays set. Destroying the Jobs cancels its running jobs.
class Jobs {
 public:
  using Lane = Executor::Lane;
  // What escaped the work, if anything.
  using Finish = std::function<void(const std::optional<std::string>& escaped)>;

  explicit Jobs(std::shared_ptr<Executor> executor);
  ~Jobs();

  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  const std::shared_ptr<Executor>& executor() const { return executor_; }

  // Main thread. Runs `work` on `lane`'s pool, then `publish` with its
  // result (unless the job was cancelled or the work threw) and `finish`.
  template <typename T>
  JobToken start(Lane lane, std::function<T(const JobToken&)> work, std::function<void(T)> publish,
                 Finish finish = {}) {
    auto result = std::make_shared<std::optional<T>>();
    auto escaped = std::make_shared<std::optional<std::string>>();
    JobToken token = begin([publish = std::move(publish), finish = std::move(finish), result, escaped](bool deliver) {
      if (deliver && *result && publish) publish(std::move(**result));
      if (finish) finish(*escaped);
    });
    executor_->submit(lane, [token, work = std::move(work), result, escaped]() -> Executor::MainStep {
      if (!token.isCancelled()) {
        try {
          result->emplace(work(token));
        } catch (...) {
          *escaped = describe(std::current_exception());
        }
      }
      return [token] { Jobs::end(token); };
    });
    return token;
  }

  // The same for work that publishes nothing but its end.
  JobToken run(Lane lane, std::function<void(const JobToken&)> work, Finish finish = {});

  // Main thread. A callable for any thread that hands each value to `show`
  // on the main thread, while this Jobs exists. It never waits.
  template <typename T>
  std::function<void(const T&)> sink(std::function<void(const T&)> show) const {
    std::shared_ptr<const bool> alive = alive_;
    auto shown = std::make_shared<std::function<void(const T&)>>(std::move(show));
    return [alive, shown](const T& value) {
      Executor::postToMain([alive, shown, value] {
        if (*alive) (*shown)(value);
      });
    };
  }

  // Main thread. The same for one job's reports (progress): a value that
  // arrives after the job ended or was cancelled is dropped, so it never
  // overwrites what the job published.
  template <typename T>
  std::function<void(const T&)> relay(const JobToken& token, std::function<void(const T&)> show) const {
    return sink<T>([token, show = std::move(show)](const T& value) {
      if (token.isRunning() && !token.isCancelled()) show(value);
    });
  }

  // Main thread. Runs `step` on the main thread later, while this Jobs exists.
  void post(std::function<void()> step) const;

  // Main thread. Cancels every running job of this owner.
  void cancelAll();

 private:
  JobToken begin(std::function<void(bool deliver)> end);
  static void end(const JobToken& token);
  static std::string describe(const std::exception_ptr& error);

  std::shared_ptr<Executor> executor_;
  // Read and written on the main thread only; false once this Jobs is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<JobToken> running_;
};

}  // namespace penwold
