/*
 * Runs jobs that may return a follow-up step: on the global thread pool with the step queued to
 * the owner's thread, at once inside submit(), or from a queue emptied by runOne() and runAll().
 * The job runs even if its owner is gone; the step is then dropped.
 */
#include "app/shell/Executor.h"

#include <QMetaObject>
#include <QThreadPool>

#include <exception>

namespace penwold {
namespace {

// A job that throws is logged and yields an empty step, so callers treat it as having nothing left
// to do.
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

}  // namespace

void Executor::postToMain(QObject* owner, MainStep step) {
  if (!owner || !step) return;
  QPointer<QObject> guard(owner);
  QMetaObject::invokeMethod(
      owner,
      [guard, step = std::move(step)] {
        if (guard) step();
      },
      Qt::QueuedConnection);
}

void ThreadPoolExecutor::submit(QObject* owner, Job job) {
  QPointer<QObject> guard(owner);
  QThreadPool::globalInstance()->start([guard, job = std::move(job)] {
    MainStep step = runGuarded(job);
    // The owner may be destroyed between this check and the queued call;
    // postToMain checks again on the main thread.
    if (step && guard) postToMain(guard.data(), std::move(step));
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
    // The lock covers only the queue, so a running job can call submit() without deadlock.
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
  // Jobs submitted by running jobs are run too.
  while (runOne()) {
  }
}

}  // namespace penwold
