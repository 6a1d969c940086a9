#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

namespace penwold {

// Where the app's blocking work runs. A job runs off the main thread and
// returns the step that publishes its result; that step runs on the main
// thread, and only while the object it belongs to still exists, so a model
// that is gone never receives a late result. Tests inject an executor that
// runs jobs inline or when told to, so the app's asynchronous paths are
// driven without timers or sleeps.
class Executor {
 public:
  using MainStep = std::function<void()>;
  using Job = std::function<MainStep()>;

  virtual ~Executor() = default;

  // Runs `job` in the background, then its returned step (when not empty)
  // on the main thread if `owner` is still alive. An exception escaping the
  // job is caught: the job itself turns failures into results.
  virtual void submit(QObject* owner, Job job) = 0;

  // Runs `step` on the main thread later (queued), if `owner` is still alive.
  static void postToMain(QObject* owner, MainStep step);
};

// The program's executor: Qt's global thread pool.
class ThreadPoolExecutor final : public Executor {
 public:
  void submit(QObject* owner, Job job) override;
};

// Runs each job and its step at once on the calling thread.
class InlineExecutor final : public Executor {
 public:
  void submit(QObject* owner, Job job) override;
};

// Holds jobs until the test runs them, so a test can look at the state while
// work is "in flight" (for example a second press during a run).
class ManualExecutor final : public Executor {
 public:
  void submit(QObject* owner, Job job) override;
  // Number of jobs waiting.
  std::size_t pending() const;
  // Runs the oldest waiting job and its step; false when none waits.
  bool runOne();
  // Runs jobs (including ones submitted meanwhile) until none waits.
  void runAll();

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<QPointer<QObject>, Job>> jobs_;
};

}  // namespace penwold
