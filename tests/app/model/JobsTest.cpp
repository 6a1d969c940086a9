#include "app/model/Jobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/support/Gate.h"

namespace penwold {
namespace {

using Lane = Executor::Lane;

// Spins the event loop until `done` holds (or ten seconds pass, so a broken
// build fails instead of hanging); asserts nothing about time.
void waitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What a model does with a job: a busy flag set on start, cleared by the
// finish step, and the published value.
struct Outcome {
  bool busy = false;
  std::vector<int> published;
  std::vector<std::optional<std::string>> finished;
};

JobToken startCounted(Jobs& jobs, Outcome& outcome, std::function<int(const JobToken&)> work) {
  outcome.busy = true;
  return jobs.start<int>(
      Lane::work, std::move(work), [&outcome](int value) { outcome.published.push_back(value); },
      [&outcome](const std::optional<std::string>& escaped) {
        outcome.finished.push_back(escaped);
        outcome.busy = false;
      });
}

TEST(JobsTest, EveryOutcomeClearsTheBusyFlagAndOnlyAFinishedResultIsPublished) {
  struct Case {
    const char* name;
    std::function<int(const JobToken&)> work;
    bool cancel;
    std::vector<int> published;
    std::optional<std::string> escaped;
  };
  const std::vector<Case> cases = {
      {"result", [](const JobToken&) { return 7; }, false, {7}, std::nullopt},
      {"exception", [](const JobToken&) -> int { throw std::runtime_error("database is locked"); }, false, {},
       "database is locked"},
      {"cancelled before it ran", [](const JobToken&) { return 7; }, true, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto executor = std::make_shared<ManualExecutor>();
    Jobs jobs(executor);
    Outcome outcome;
    JobToken token = startCounted(jobs, outcome, c.work);
    EXPECT_TRUE(token.isRunning());
    if (c.cancel) token.cancel();
    executor->runAll();
    EXPECT_FALSE(outcome.busy);
    EXPECT_EQ(outcome.published, c.published);
    ASSERT_EQ(outcome.finished.size(), 1u);
    EXPECT_EQ(outcome.finished.front(), c.escaped);
    EXPECT_FALSE(token.isRunning());
  }
}

TEST(JobsTest, TheWorkSeesACancelWhileItRunsAndItsResultIsDropped) {
  auto executor = std::make_shared<ManualExecutor>();
  Jobs jobs(executor);
  Outcome outcome;
  JobToken token;
  bool sawCancel = false;
  token = startCounted(jobs, outcome, [&](const JobToken& mine) {
    token.cancel();  // as the user pressing Stop while the job runs
    sawCancel = mine.isCancelled();
    return 1;
  });
  executor->runAll();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(outcome.published.empty());
  EXPECT_FALSE(outcome.busy);
}

TEST(JobsTest, NothingRunsOnTheMainThreadForAnOwnerThatIsGone) {
  auto executor = std::make_shared<ManualExecutor>();
  Outcome outcome;
  std::vector<int> progress;
  bool workRan = false;
  std::function<void(const int&)> report;
  JobToken token;
  {
    Jobs jobs(executor);
    token = startCounted(jobs, outcome, [&](const JobToken&) {
      workRan = true;
      return 1;
    });
    report = jobs.relay<int>(token, [&](const int& value) { progress.push_back(value); });
    jobs.post([&] { progress.push_back(-1); });
  }
  // The owner went while its job waited: the job is cancelled, its work is
  // skipped, and a late report from a worker reaches nothing.
  EXPECT_TRUE(token.isCancelled());
  report(5);
  executor->runAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(workRan);
  EXPECT_TRUE(outcome.published.empty());
  EXPECT_TRUE(outcome.finished.empty());
  EXPECT_TRUE(progress.empty());
}

TEST(JobsTest, ProgressReachesTheMainThreadOnlyWhileTheJobRuns) {
  auto executor = std::make_shared<ManualExecutor>();
  Jobs jobs(executor);
  Outcome outcome;
  std::vector<int> progress;
  std::function<void(const int&)> report;
  JobToken token = startCounted(jobs, outcome, [&](const JobToken&) {
    report(1);
    report(2);
    return 3;
  });
  report = jobs.relay<int>(token, [&](const int& value) { progress.push_back(value); });
  // The job runs and ends before the queued reports are delivered: a report
  // that arrives after the result must not overwrite what it published.
  executor->runAll();
  QCoreApplication::processEvents();
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(outcome.published, std::vector<int>{3});

  JobToken second = startCounted(jobs, outcome, [](const JobToken&) { return 4; });
  report = jobs.relay<int>(second, [&](const int& value) { progress.push_back(value); });
  report(9);
  QCoreApplication::processEvents();
  EXPECT_EQ(progress, std::vector<int>{9});
  executor->runAll();
}

// A scan holds every thread of the long-work pool; a screen's read still
// runs and publishes while it does.
TEST(JobsTest, AReadNeverWaitsBehindLongWork) {
  auto executor = std::make_shared<ThreadPoolExecutor>();
  Jobs jobs(executor);
  test::Gate gate;
  const int longJobs = std::max(4, QThread::idealThreadCount()) + 2;
  int ended = 0;
  for (int i = 0; i < longJobs; ++i)
    jobs.run(Lane::work, [&gate](const JobToken&) { gate.pass(); }, [&ended](const auto&) { ++ended; });
  gate.awaitArrivals(4);
  bool read = false;
  jobs.start<int>(Lane::read, [](const JobToken&) { return 1; }, [&read](int) { read = true; });
  waitUntil([&] { return read; });
  EXPECT_TRUE(read);
  EXPECT_EQ(ended, 0);
  gate.open();
  waitUntil([&] { return ended == longJobs; });
  EXPECT_EQ(ended, longJobs);
}

// Quitting: every running job is told to stop, and shutdown() returns only
// once none runs, so nothing outlives the models it was started for.
TEST(JobsTest, ShutdownCancelsEveryJobAndWaitsForIt) {
  auto executor = std::make_shared<ThreadPoolExecutor>();
  auto jobs = std::make_unique<Jobs>(executor);
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i)
    jobs->run(Lane::work, [&](const JobToken& token) {
      ++started;
      while (!token.isCancelled()) QThread::yieldCurrentThread();
      ++stopped;
    });
  waitUntil([&] { return started.load() == 3; });
  executor->shutdown();
  EXPECT_EQ(stopped.load(), 3);
  jobs.reset();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace penwold
