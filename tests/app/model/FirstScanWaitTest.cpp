/*
 * Runs FirstScanWait on virtual timers, so thousands of sleeps pass without real waiting. The
 * table cases fire one timer after another until the wait reports, then compare the reported flag,
 * the sleeps taken, the virtual time and the timers left over. The last test destroys a wait in
 * mid-sleep.
 */
#include "app/model/FirstScanWait.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/support/VirtualTimers.h"

namespace penwold {
namespace {

struct WaitCase {
  const char* name;
  int runningChecks;  // how many checks find the run still going
  int sleeps;         // sleeps taken before the wait ends
  bool stillRunning;  // what the wait reports
};

class FirstScanWaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FirstScanWaitTable, EndsWhenTheRunEndsOrAfter12000Sleeps) {
  const auto& c = GetParam();
  auto timers = std::make_shared<test::VirtualTimers>();
  int checks = 0;
  std::optional<bool> ended;
  // The post-increment makes the first runningChecks calls answer true. With 1, the first check
  // finds the run going, one sleep follows, and the second check ends the wait.
  FirstScanWait wait(
      timers, [&] { return checks++ < c.runningChecks; }, [&](bool still) { ended = still; });
  wait.start();
  // fireNext returns false once nothing is pending, so a wait that stops without reporting fails
  // the assertion below instead of looping forever.
  while (!ended && timers->fireNext()) {
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, c.stillRunning);
  EXPECT_EQ(wait.sleeps(), c.sleeps);
  // Counted in sleeps of 0.3 s, not by the clock.
  EXPECT_NEAR(timers->now(), c.sleeps * 0.3, 1e-6);
  EXPECT_EQ(timers->pending(), 0u);
}

// 12000 sleeps of 0.3 s make 3600 s. A check still follows the last sleep: with 12000 running
// checks, the 12001st finds the run ended and the wait reports false.
INSTANTIATE_TEST_SUITE_P(Polls, FirstScanWaitTable,
                         ::testing::Values(WaitCase{"notRunningAtOnce", 0, 0, false},
                                           WaitCase{"endsAfterOneSleep", 1, 1, false},
                                           WaitCase{"endsOnTheLastSleep", 12000, 12000, false},
                                           WaitCase{"stillRunningAfterAnHour", 1'000'000, 12000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstScanWaitTest, DestroyingTheWaitEndsTheLoop) {
  auto timers = std::make_shared<test::VirtualTimers>();
  bool ended = false;
  auto wait = std::make_unique<FirstScanWait>(
      timers, [] { return true; }, [&](bool) { ended = true; });
  wait->start();
  EXPECT_EQ(timers->pending(), 1u);
  EXPECT_EQ(timers->lastDelay(), 0.3);
  wait.reset();
  EXPECT_EQ(timers->pending(), 0u);
  EXPECT_FALSE(timers->fireNext());
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace penwold
