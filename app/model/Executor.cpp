#include "app/model/Executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <utility>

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

// Jobs and steps change threads through these queues under a std::mutex,
// not inside Qt's own queued calls: Qt's mutexes are invisible to race
// detectors (ThreadSanitizer), so a hand-over made only through them reads
// as a data race between the job and its step. The pool's runnables and the
// wake-up events carry nothing of ours.
struct Relay {
  std::mutex mutex;
  std::deque<std::pair<QPointer<QObject>, Executor::Job>> jobs;
  std::deque<std::pair<QPointer<QObject>, Executor::MainStep>> steps;
};

Relay& relay() {
  static Relay instance;
  return instance;
}

// Runs the waiting steps on the main thread, each only while its owner lives.
class StepRunner final : public QObject {
 public:
  using QObject::QObject;

 protected:
  void customEvent(QEvent*) override {
    std::deque<std::pair<QPointer<QObject>, Executor::MainStep>> ready;
    {
      std::lock_guard lock(relay().mutex);
      ready.swap(relay().steps);
    }
    for (auto& [owner, step] : ready)
      if (owner) step();
  }
};

// Made on the main thread by the first hand-over from there (every submit
// is); gone with the application.
QPointer<StepRunner>& stepRunner() {
  static QPointer<StepRunner> runner;
  return runner;
}

bool onMainThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void prepareStepRunner() {
  if (!stepRunner() && onMainThread()) stepRunner() = new StepRunner(QCoreApplication::instance());
}

void pushStep(QPointer<QObject> guard, Executor::MainStep step) {
  prepareStepRunner();
  if (!stepRunner()) {
    // No main-thread runner yet (nothing was handed over from the main
    // thread): Qt's queued call does the same, only less visibly.
    QObject* target = guard.data();
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [guard, step = std::move(step)] {
          if (guard) step();
        },
        Qt::QueuedConnection);
    return;
  }
  {
    std::lock_guard lock(relay().mutex);
    relay().steps.emplace_back(std::move(guard), std::move(step));
  }
  QCoreApplication::postEvent(stepRunner().data(), new QEvent(QEvent::User));
}

}  // namespace

void Executor::postToMain(QObject* owner, MainStep step) {
  if (!owner || !step) return;
  pushStep(QPointer<QObject>(owner), std::move(step));
}

void ThreadPoolExecutor::submit(QObject* owner, Job job) {
  prepareStepRunner();
  {
    std::lock_guard lock(relay().mutex);
    relay().jobs.emplace_back(QPointer<QObject>(owner), std::move(job));
  }
  // One runnable per job; each takes the oldest waiting job.
  QThreadPool::globalInstance()->start([] {
    std::pair<QPointer<QObject>, Job> next;
    {
      std::lock_guard lock(relay().mutex);
      if (relay().jobs.empty()) return;
      next = std::move(relay().jobs.front());
      relay().jobs.pop_front();
    }
    MainStep step = runGuarded(next.second);
    // The owner may be destroyed meanwhile; the step is checked again on the
    // main thread.
    if (step && next.first) pushStep(std::move(next.first), std::move(step));
  });
}

void InlineExecutor::submit(QObject* owner, Job job) {
  QPointer<QObject> guard(owner);
  MainStep step = runGuarded(job);
  if (step && guard) step();
}

void ManualExecutor::submit(QObject* owner, Job job) {
  std::lock_guard lock(mutex_);
  jobs_.emplace_back(QPointer<QObject>(owner), std::move(job));
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool ManualExecutor::runOne() {
  std::pair<QPointer<QObject>, Job> next;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    next = std::move(jobs_.front());
    jobs_.pop_front();
  }
  MainStep step = runGuarded(next.second);
  if (step && next.first) step();
  return true;
}

void ManualExecutor::runAll() {
  while (runOne()) {
  }
}

}  // namespace penwold
