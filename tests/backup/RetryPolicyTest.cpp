/*
 * Drives a retried call to check which errors earn another attempt, how long the waits between
 * attempts are, and how a stop cuts them short. The call under test is a lambda that counts its
 * runs and throws prepared errors, while RecordedWaits stands in for sleep and for the random
 * source, so waits cost no time and can be compared to the nanosecond. Results are read from the
 * number of calls, the list of waits and the error that came out. One test draws from the system's
 * random source and can check just an upper bound.
 */
#include "backup/RetryPolicy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "backup/BackupError.h"
#include "common/PlatformError.h"

namespace tessaly {
namespace {

// Records every wait instead of sleeping; the random source answers from a
// fixed list, so each wait is known exactly.
struct RecordedWaits {
  std::vector<uint64_t> waits;
  std::vector<uint64_t> bits;
  size_t next = 0;

  // Both closures hold this, so the object has to outlive the Waiting and stay where it is. An
  // empty list of bits answers 0, the shortest wait; a list of one gives the same draw each time,
  // since the index wraps.
  RetryPolicy::Waiting waiting() {
    return RetryPolicy::Waiting{[this](uint64_t ns) { waits.push_back(ns); },
                                [this] { return bits.empty() ? uint64_t{0} : bits[next++ % bits.size()]; }};
  }
};

// 54 random bits that make k = 2^53, the top of the closed interval.
constexpr uint64_t topBits = uint64_t{1} << 63;

// The HTTP rows sit on the borders: 429 is retried among 4xx neighbours that are not, and 500 and
// 599 are in while 499 and 600 are out. Errors of other types, even a thrown int, must give false
// and not escape from isRetryable.
TEST(RetryPolicy, WhichErrorsAreRetried) {
  struct Case {
    std::exception_ptr error;
    bool retryable;
    const char* what;
  };
  const Case cases[] = {
      {std::make_exception_ptr(BackupError::http(429, "")), true, "429"},
      {std::make_exception_ptr(BackupError::http(500, "")), true, "500"},
      {std::make_exception_ptr(BackupError::http(599, "")), true, "599"},
      {std::make_exception_ptr(BackupError::http(400, "")), false, "400"},
      {std::make_exception_ptr(BackupError::http(404, "")), false, "404"},
      {std::make_exception_ptr(BackupError::http(499, "")), false, "499"},
      {std::make_exception_ptr(BackupError::http(600, "")), false, "600"},
      {std::make_exception_ptr(BackupError::transport("reset")), true, "transport"},
      {std::make_exception_ptr(BackupError::verificationMismatch("k", "d")), false, "verificationMismatch"},
      {std::make_exception_ptr(BackupError::notConfigured("x")), false, "notConfigured"},
      {std::make_exception_ptr(BackupError::plaintextLeak("k")), false, "plaintextLeak"},
      {std::make_exception_ptr(BackupError::cancelled()), false, "cancelled"},
      {std::make_exception_ptr(PlatformError("could not write x", 28)), false, "file system"},
      {std::make_exception_ptr(std::runtime_error("other")), false, "unrelated"},
      {std::make_exception_ptr(42), false, "not an exception"},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.what;
}

// Each row has one wait fewer than calls, because a wait lies between two attempts and none
// follows the last. An attempt count of 0 or -3 still runs the call once.
TEST(RetryPolicy, RunsUntilSuccessFailureOrLastAttempt) {
  struct Case {
    const char* name;
    int attempts;
    std::vector<std::exception_ptr> failures;  // thrown by the first calls, in order
    int expectedCalls;
    size_t expectedWaits;
    bool succeeds;
  };
  const auto http = [](int s) { return std::make_exception_ptr(BackupError::http(s, "body")); };
  const auto transport = [] { return std::make_exception_ptr(BackupError::transport("reset")); };
  const Case cases[] = {
      {"first attempt succeeds", 5, {}, 1, 0, true},
      {"503 three times, then a value", 5, {http(503), http(503), http(503)}, 4, 3, true},
      {"404 fails at once", 5, {http(404)}, 1, 0, false},
      {"transport every time", 5, {transport(), transport(), transport(), transport(), transport()}, 5, 4, false},
      {"zero attempts still makes one", 0, {transport()}, 1, 0, false},
      {"negative attempts make one", -3, {transport()}, 1, 0, false},
      {"retryable then not", 5, {http(500), http(403)}, 2, 1, false},
  };
  for (const Case& c : cases) {
    RecordedWaits recorded;
    int calls = 0;
    std::string failure;
    try {
      const int value = RetryPolicy::run(
          c.attempts, 0.5, [] { return false; },
          [&] {
            // Call i throws the i-th prepared error and returns 7 past the end of the list: with
            // three 503s, calls 0 to 2 throw and call 3 gives the value.
            const size_t i = static_cast<size_t>(calls++);
            if (i < c.failures.size()) std::rethrow_exception(c.failures[i]);
            return 7;
          },
          recorded.waiting());
      EXPECT_EQ(value, 7) << c.name;
    } catch (const BackupError& e) {
      failure = e.what();
    }
    EXPECT_EQ(calls, c.expectedCalls) << c.name;
    EXPECT_EQ(recorded.waits.size(), c.expectedWaits) << c.name;
    EXPECT_EQ(failure.empty(), c.succeeds) << c.name << ": " << failure;
  }
}

// The number in the message grows with each call, so "attempt 3" shows that the last attempt's
// error comes out and not the first one's.
TEST(RetryPolicy, FailsWithTheLastAttemptsOwnError) {
  RecordedWaits recorded;
  int calls = 0;
  try {
    RetryPolicy::run(
        3, 0.5, [] { return false; },
        [&]() -> int { throw BackupError::transport("attempt " + std::to_string(++calls)); }, recorded.waiting());
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()), "transport: attempt 3");
  }
  // An error that is not a BackupError comes out as its own type.
  EXPECT_THROW(RetryPolicy::run(
                   5, 0.5, [] { return false; }, []() -> int { throw std::out_of_range("x"); }, recorded.waiting()),
               std::out_of_range);
}

TEST(RetryPolicy, WaitsAreDrawnFromADoublingClosedInterval) {
  // Draws of the top of the interval give the longest waits: 0.5, 1, 2 and 4
  // seconds after the first four failures, none after the fifth.
  RecordedWaits longest;
  longest.bits = {topBits};
  EXPECT_THROW(RetryPolicy::run(
                   5, 0.5, [] { return false; }, []() -> int { throw BackupError::http(503, ""); },
                   longest.waiting()),
               BackupError);
  EXPECT_EQ(longest.waits, (std::vector<uint64_t>{500000000, 1000000000, 2000000000, 4000000000}));

  RecordedWaits shortest;
  shortest.bits = {0};
  EXPECT_THROW(RetryPolicy::run(
                   5, 0.5, [] { return false; }, []() -> int { throw BackupError::http(503, ""); },
                   shortest.waiting()),
               BackupError);
  EXPECT_EQ(shortest.waits, (std::vector<uint64_t>(4, 0)));

  // The middle of the interval, and a draw above 2^53 that is drawn again.
  RecordedWaits drawn;
  // All ones lies above the interval and is dropped; 2^62 is half of topBits and lands on the
  // middle. For attempt 2 the interval ends at 0.5 s * 2^2 = 2 s, so its middle is 1,000,000,000
  // ns.
  drawn.bits = {~uint64_t{0}, uint64_t{1} << 62};
  EXPECT_EQ(RetryPolicy::delayNanoseconds(0.5, 2, drawn.waiting().randomBits), 1000000000u);
  EXPECT_EQ(drawn.next, 2u);
}

// Real random draws have no known values, so each is held against its bound. Attempts count from 0
// and the bound doubles with each: 0.5 s for attempt 0, 4 s for attempt 3.
TEST(RetryPolicy, SystemWaitsStayWithinTheirBounds) {
  const auto bits = RetryPolicy::Waiting::system().randomBits;
  for (int attempt = 0; attempt < 4; ++attempt)
    for (int i = 0; i < 200; ++i)
      EXPECT_LE(RetryPolicy::delayNanoseconds(0.5, attempt, bits), uint64_t{500000000} << attempt);
}

TEST(RetryPolicy, CancellationIsAskedBeforeEveryAttempt) {
  RecordedWaits recorded;
  int calls = 0;
  try {
    RetryPolicy::run(
        5, 0.5, [] { return true; }, [&] { return ++calls; }, recorded.waiting());
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()), "cancelled");
  }
  EXPECT_EQ(calls, 0);

  // Turning to yes during a wait stops before the next attempt.
  bool cancelled = false;
  RetryPolicy::Waiting waiting = recorded.waiting();
  // The stop turns on inside the wait after the first failure. The counter is still 0 from the run
  // above, so the 1 expected below is this run's single attempt.
  waiting.sleep = [&](uint64_t) { cancelled = true; };
  try {
    RetryPolicy::run(
        5, 0.5, [&] { return cancelled; },
        [&]() -> int {
          ++calls;
          throw BackupError::transport("x");
        },
        waiting);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::cancelled);
  }
  EXPECT_EQ(calls, 1);
}

// A stop does not sit out a backoff: a long wait is slept in slices and the
// stop asked after each; without a cancellation test the wait stays whole.
TEST(RetryPolicy, AWaitEndsAtTheSliceTheStopArrivesIn) {
  RecordedWaits recorded;
  recorded.bits = {topBits};
  RetryPolicy::Waiting waiting = recorded.waiting();
  // The first wait drawn from topBits is 0.5 s, or five slices of 0.1 s. The stop answers yes once
  // three are recorded, so the last two are not slept and no second attempt starts.
  waiting.stopCheckNanoseconds = 100'000'000;
  int calls = 0;
  const auto failing = [&]() -> int {
    ++calls;
    throw BackupError::http(503, "");
  };
  try {
    RetryPolicy::run(5, 0.5, [&] { return recorded.waits.size() >= 3; }, failing, waiting);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::cancelled);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(recorded.waits, (std::vector<uint64_t>(3, 100'000'000)));

  // The slices above must go, or they would be counted with this run's wait. An empty cancellation
  // test leaves nothing to ask between slices, so the 0.5 s arrive as one wait.
  recorded.waits.clear();
  EXPECT_THROW(RetryPolicy::run(2, 0.5, {}, failing, waiting), BackupError);
  EXPECT_EQ(recorded.waits, (std::vector<uint64_t>{500'000'000}));
}

}  // namespace
}  // namespace tessaly
