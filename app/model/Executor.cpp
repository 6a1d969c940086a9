#include "app/model/Executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/model/MemoryRelief.h"

namespace penwold {
namespace {

Executor::MainStep runGuarded(const Executor::Job& job) {
  try {
    return job();
  } catch (const std::exception& error) {
    qWarning("background job failed: %s", error.what());
  } catch (...) {
    qWarning("background job failed");
  }
  return {};
}

// Steps change threads through this queue under a std::mutex, not inside
// Qt's own queued calls: Qt's mutexes are invisible to race detectors
// (ThreadSanitizer), so a hand-over made only through them reads as a data
// race between the job and its step. The wake-up events carry nothing of
// ours.
struct Relay {
  std::mutex mutex;
  std::deque<Executor::MainStep> steps;
};

Relay& relay() {
  static Relay instance;
  return instance;
}

// Runs the waiting steps on the main thread.
class StepRunner final : public QObject {
 public:
  using QObject::QObject;

 protected:
  void customEvent(QEvent*) override {
    std::deque<Executor::MainStep> ready;
    {
      std::lock_guard lock(relay().mutex);
      ready.swap(relay().steps);
    }
    for (auto& step : ready) {
      step();
      // What the step held (a job's result) is released now, before the
      // next step runs: a heap trim asked for by a later step finds it freed.
      step = nullptr;
    }
  }
};

// Made on the main thread by the first hand-over from there (every submit
// is); gone with the application.
QPointer<StepRunner>& stepRunner() {
  static QPointer<StepRunner> runner;
  return runner;
}

// Long jobs submitted and not yet ended, in every executor of the process:
// the memory they free is the process's, and so is giving it back.
std::atomic<int>& longJobsUnderWay() {
  static std::atomic<int> count{0};
  return count;
}

bool onMainThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void prepareStepRunner() {
  if (!stepRunner() && onMainThread()) stepRunner() = new StepRunner(QCoreApplication::instance());
}

void pushStep(Executor::MainStep step) {
  prepareStepRunner();
  if (!stepRunner()) {
    // No main-thread runner yet (nothing was handed over from the main
    // thread): Qt's queued call on the application does the same.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
    return;
  }
  {
    std::lock_guard lock(relay().mutex);
    relay().steps.push_back(std::move(step));
  }
  QCoreApplication::postEvent(stepRunner().data(), new QEvent(QEvent::User));
}

}  // namespace

void Executor::submit(QObject* owner, Job job, Lane lane) {
  QPointer<QObject> guard(owner);
  submit(lane, [guard, job = std::move(job)]() -> MainStep {
    MainStep step = job();
    if (!step) return {};
    return [guard, step = std::move(step)] {
      if (guard) step();
    };
  });
}

void Executor::shutdown() {
  stopping_->store(true);
  waitUntilIdle();
}

void Executor::postToMain(MainStep step) {
  if (step) pushStep(std::move(step));
}

void Executor::postToMain(QObject* owner, MainStep step) {
  if (!owner || !step) return;
  QPointer<QObject> guard(owner);
  pushStep([guard, step = std::move(step)] {
    if (guard) step();
  });
}

ThreadPoolExecutor::ThreadPoolExecutor() {
  const int cores = std::max(2, QThread::idealThreadCount());
  reads_.setMaxThreadCount(cores);
  // Runs, analyses, uploads and keyring calls wait on disks, servers and
  // D-Bus more than on the processor: a few may go at once.
  work_.setMaxThreadCount(std::max(4, cores));
  reads_.setObjectName(QStringLiteral("penwold-reads"));
  work_.setObjectName(QStringLiteral("penwold-work"));
}

ThreadPoolExecutor::~ThreadPoolExecutor() { waitUntilIdle(); }

void ThreadPoolExecutor::submit(Lane lane, Job job) {
  prepareStepRunner();
  std::deque<Job>& queue = lane == Lane::read ? readJobs_ : workJobs_;
  {
    std::lock_guard lock(mutex_);
    queue.push_back(std::move(job));
  }
  if (lane == Lane::work) ++longJobsUnderWay();
  // One runnable per job; each takes the oldest waiting job of its lane.
  (lane == Lane::read ? reads_ : work_).start([this, &queue, lane] {
    {
      Job next;
      {
        std::lock_guard lock(mutex_);
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      if (MainStep step = runGuarded(next)) pushStep(std::move(step));
    }  // the job and everything it held are released here
    // Reads are small; long work (a manifest, an export, a run) is what
    // leaves freed memory behind. Given back once no long job runs, so one
    // that is still at work keeps what it is using. The trim waits until
    // the main thread has run the job's step and dropped its result, and
    // runs on the relief thread: it holds each arena's lock while it works
    // on it, so the main thread freeing a job's result (memory of the job's
    // arena) during the trim would wait for all of it.
    if (lane == Lane::work && --longJobsUnderWay() == 0) {
      pushStep([] {
        if (longJobsUnderWay() == 0) MemoryRelief::giveBackLater();
      });
    }
  });
}

void ThreadPoolExecutor::waitUntilIdle() {
  reads_.waitForDone();
  work_.waitForDone();
}

void InlineExecutor::submit(Lane, Job job) {
  if (MainStep step = runGuarded(job)) step();
}

void ManualExecutor::submit(Lane lane, Job job) {
  std::lock_guard lock(mutex_);
  jobs_.emplace_back(lane, std::move(job));
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::size_t ManualExecutor::pending(Lane lane) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [lane](const auto& entry) { return entry.first == lane; }));
}

bool ManualExecutor::runOne() {
  Job next;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    next = std::move(jobs_.front().second);
    jobs_.pop_front();
  }
  if (MainStep step = runGuarded(next)) step();
  return true;
}

bool ManualExecutor::runOne(Lane lane) {
  Job next;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(jobs_.begin(), jobs_.end(), [lane](const auto& entry) { return entry.first == lane; });
    if (found == jobs_.end()) return false;
    next = std::move(found->second);
    jobs_.erase(found);
  }
  if (MainStep step = runGuarded(next)) step();
  return true;
}

void ManualExecutor::runAll() {
  while (runOne()) {
  }
}

}  // namespace penwold
