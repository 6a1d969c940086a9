#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace penwold {

// Where the app's blocking work runs. A job runs off the main thread and
// returns the step that publishes its result; that step runs on the main
// thread. Models start their work through Jobs, which decides on the main
// thread whether a step is still wanted; tests inject an executor that runs
// jobs inline or when told to, so the app's asynchronous paths are driven
// without timers or sleeps.
class Executor {
 public:
  using MainStep = std::function<void()>;
  using Job = std::function<MainStep()>;

  // Screen reads (conversation lists, thread pages, searches, pictures,
  // previews) and long work (runs, analyses, uploads, probes, keyring calls,
  // manifests, exports) run on pools of their own, so a read never waits
  // behind long work.
  enum class Lane { read, work };

  virtual ~Executor() = default;

  // Runs `job` on the lane's pool, then its returned step (when not empty)
  // on the main thread. An exception escaping the job is caught and logged.
  virtual void submit(Lane lane, Job job) = 0;

  // Main thread: the same, with the step run only while `owner` exists.
  void submit(QObject* owner, Job job, Lane lane = Lane::read);

  // When the app quits: every job's token reads as cancelled from now on,
  // and this returns once no job runs any more. Steps not yet run are
  // dropped.
  void shutdown();
  // The mark shutdown() sets; every job token watches it.
  std::shared_ptr<const std::atomic<bool>> stopping() const { return stopping_; }

  // Any thread: runs `step` on the main thread later (queued). The step
  // decides there whether it is still wanted.
  static void postToMain(MainStep step);
  // Main thread: runs `step` later if `owner` still exists then.
  static void postToMain(QObject* owner, MainStep step);

 protected:
  // Waits until no job of this executor runs.
  virtual void waitUntilIdle() {}

 private:
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

// The program's executor: a pool for screen reads and a pool for long work,
// both its own (never Qt's global pool).
class ThreadPoolExecutor final : public Executor {
 public:
  using Executor::submit;
  ThreadPoolExecutor();
  ~ThreadPoolExecutor() override;
  void submit(Lane lane, Job job) override;

 protected:
  void waitUntilIdle() override;

 private:
  // Declared before the pools: the pools (destroyed first) wait for their
  // runnables, which take jobs from these queues.
  std::mutex mutex_;
  std::deque<Job> readJobs_;
  std::deque<Job> workJobs_;
  QThreadPool reads_;
  QThreadPool work_;
};

// Runs each job and its step at once on the calling thread.
class InlineExecutor final : public Executor {
 public:
  using Executor::submit;
  void submit(Lane lane, Job job) override;
};

// Holds jobs until the test runs them, so a test can look at the state while
// work is "in flight" (for example a second press during a run).
class ManualExecutor final : public Executor {
 public:
  using Executor::submit;
  void submit(Lane lane, Job job) override;
  // Number of jobs waiting.
  std::size_t pending() const;
  // Number of jobs waiting on one lane.
  std::size_t pending(Lane lane) const;
  // Runs the oldest waiting job and its step; false when none waits.
  bool runOne();
  // Runs the oldest waiting job of one lane; false when none waits there.
  bool runOne(Lane lane);
  // Runs jobs (including ones submitted meanwhile) until none waits.
  void runAll();

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<Lane, Job>> jobs_;
};

}  // namespace penwold
