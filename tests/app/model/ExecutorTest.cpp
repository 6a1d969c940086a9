#include "app/model/Executor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace penwold {
namespace {

void waitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(ExecutorTest, ThreadPoolRunsJobOffMainAndStepOnMain) {
  ThreadPoolExecutor executor;
  QObject owner;
  std::atomic<QThread*> jobThread{nullptr};
  QThread* stepThread = nullptr;
  executor.submit(&owner, [&] {
    jobThread = QThread::currentThread();
    return [&] { stepThread = QThread::currentThread(); };
  });
  waitUntil([&] { return stepThread != nullptr; });
  EXPECT_NE(jobThread.load(), QCoreApplication::instance()->thread());
  EXPECT_EQ(stepThread, QCoreApplication::instance()->thread());
}

TEST(ExecutorTest, StepIsDroppedWhenOwnerIsGone) {
  ThreadPoolExecutor executor;
  auto owner = std::make_unique<QObject>();
  std::atomic<bool> jobRan{false};
  bool stepRan = false;
  std::atomic<bool> release{false};
  executor.submit(owner.get(), [&] {
    while (!release) QThread::msleep(1);
    jobRan = true;
    return [&] { stepRan = true; };
  });
  owner.reset();
  release = true;
  waitUntil([&] { return jobRan.load(); });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(stepRan);
}

TEST(ExecutorTest, ManualExecutorHoldsJobsUntilRun) {
  ManualExecutor executor;
  QObject owner;
  int steps = 0;
  executor.submit(&owner, [&] { return [&] { ++steps; }; });
  executor.submit(&owner, [&]() -> Executor::MainStep { throw std::runtime_error("boom"); });
  EXPECT_EQ(executor.pending(), 2u);
  EXPECT_EQ(steps, 0);
  executor.runAll();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(executor.pending(), 0u);
}

}  // namespace
}  // namespace penwold
