#include "app/model/Executor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

// The C library's trim, counted here instead: the executor calls it when
// the last long job has ended. A test binary's own definition is the one
// the app's code calls.
std::atomic<int> trims{0};
std::atomic<bool> bufferReleasedAtTrim{false};
std::weak_ptr<std::vector<char>> watchedBuffer;

std::atomic<bool> stepRanAtTrim{false};
std::atomic<bool> stepHasRun{false};
std::atomic<bool> trimmedOnMainThread{false};

extern "C" int malloc_trim(size_t) {
  bufferReleasedAtTrim = watchedBuffer.expired();
  stepRanAtTrim = stepHasRun.load();
  trimmedOnMainThread = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  ++trims;
  return 0;
}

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

// Memory a long job used is given back once it has ended: after the job
// and everything it held were released, and only when no other long job
// still runs. Screen reads do not trigger it.
TEST(ExecutorTest, MemoryIsGivenBackWhenTheLastLongJobEnds) {
  auto buffer = std::make_shared<std::vector<char>>(std::size_t{32} << 20, 'x');
  watchedBuffer = buffer;
  trims = 0;
  {
    ThreadPoolExecutor executor;
    QObject owner;
    std::atomic<bool> release{false};
    std::atomic<int> steps{0};
    // Two long jobs at once: the first to end finds the other still running.
    executor.submit(&owner, [&] {
      while (!release) QThread::msleep(1);
      return [&] { ++steps; };
    }, Executor::Lane::work);
    executor.submit(&owner, [buffer = std::move(buffer), &steps]() -> Executor::MainStep {
      return [&steps] { ++steps; };
    }, Executor::Lane::work);
    waitUntil([&] { return steps == 1; });
    EXPECT_EQ(trims.load(), 0);
    release = true;
    waitUntil([&] { return trims.load() == 1; });
    EXPECT_EQ(trims.load(), 1);
    EXPECT_TRUE(bufferReleasedAtTrim.load());

    std::atomic<bool> read{false};
    executor.submit(&owner, [&]() -> Executor::MainStep {
      read = true;
      return {};
    });
    waitUntil([&] { return read.load(); });
  }  // the pools have finished
  EXPECT_EQ(trims.load(), 1);
}

// The trim holds the heap's locks while it works, so the main thread must
// not be freeing the job's result meanwhile: it starts only after the main
// thread has run the last long job's step and released what the step held,
// and it runs off the main thread.
TEST(ExecutorTest, MemoryIsGivenBackOffTheMainThreadAfterTheLastLongJobsStep) {
  trims = 0;
  stepHasRun = false;
  ThreadPoolExecutor executor;
  QObject owner;
  executor.submit(&owner, []() -> Executor::MainStep {
    // The result handed to the main thread, as a job's answer is.
    auto result = std::make_shared<std::vector<char>>(std::size_t{8} << 20, 'x');
    watchedBuffer = result;
    return [result] { stepHasRun = true; };
  }, Executor::Lane::work);
  // The main thread busy elsewhere for a while: the job ends meanwhile, and
  // no trim may start before its step has run here.
  QElapsedTimer busy;
  busy.start();
  while (trims.load() == 0 && busy.elapsed() < 500) QThread::msleep(5);
  EXPECT_EQ(trims.load(), 0);
  waitUntil([&] { return trims.load() == 1; });
  ASSERT_EQ(trims.load(), 1);
  EXPECT_TRUE(stepRanAtTrim.load());
  EXPECT_TRUE(bufferReleasedAtTrim.load());
  EXPECT_FALSE(trimmedOnMainThread.load());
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
