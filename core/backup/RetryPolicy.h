#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>

#include "backup/BackupError.h"

namespace tessaly {

// Retry with randomised exponential backoff, around every network operation
// on a backup destination. Only transient failures are retried (429 and 5xx
// answers, transport failures); the error a caller finally sees is the last
// attempt's own, unchanged.
namespace RetryPolicy {

// Whether an error is worth another attempt: BackupError http 429 or
// 500...599, and transport. Everything else, including every error that is
// not a BackupError, is not.
bool isRetryable(std::exception_ptr error);
bool isRetryable(const std::exception& error);

// How run() waits between attempts. Both are replaceable so that tests can
// see every wait without spending it.
struct Waiting {
  // Blocks the calling thread for that many nanoseconds.
  std::function<void(uint64_t nanoseconds)> sleep;
  // 64 uniformly random bits per call.
  std::function<uint64_t()> randomBits;
  // With a cancellation test, a wait longer than this is slept in slices of
  // at most this length and the test asked after each, so that a stop does
  // not sit out a backoff; 0 sleeps every wait whole.
  uint64_t stopCheckNanoseconds = 0;

  // A real sleep, a pseudo-random generator seeded from the system, and a
  // stop asked every 50 ms of a wait.
  static Waiting system();
};

// The wait after failed attempt n (from 0): uniform over the closed interval
// [0, baseDelay * 2^n] seconds at 53 bits of resolution, truncated to whole
// nanoseconds.
uint64_t delayNanoseconds(double baseDelay, int attempt, const std::function<uint64_t()>& randomBits);

// Runs the operation up to max(attempts, 1) times and returns the first
// value it produces. Before every attempt, the first included, and during
// the waits between them (see Waiting), isCancelled is asked; yes ends the
// call with BackupError::cancelled() without running the operation again.
// A failure that is not retryable, or the last attempt's failure, is
// rethrown as it was thrown. No wait follows the last attempt or an error
// that is not retryable. baseDelay must be finite and not negative.
template <typename Operation>
auto run(int attempts, double baseDelay, const std::function<bool()>& isCancelled, Operation&& operation,
         const Waiting& waiting = Waiting::system()) -> std::invoke_result_t<Operation&> {
  const int last = std::max(attempts, 1) - 1;
  for (int n = 0;; ++n) {
    if (isCancelled && isCancelled()) throw BackupError::cancelled();
    try {
      return operation();
    } catch (...) {
      if (n >= last || !isRetryable(std::current_exception())) throw;
    }
    uint64_t left = delayNanoseconds(baseDelay, n, waiting.randomBits);
    const uint64_t slice = isCancelled && waiting.stopCheckNanoseconds > 0 ? waiting.stopCheckNanoseconds : left;
    do {
      const uint64_t step = std::min(left, slice);
      waiting.sleep(step);
      left -= step;
      if (left > 0 && isCancelled()) throw BackupError::cancelled();
    } while (left > 0);
  }
}

// The settings every caller in the system uses: 5 attempts, 0.5 seconds.
inline constexpr int standardAttempts = 5;
inline constexpr double standardBaseDelay = 0.5;

// A cancellation test that always answers no.
inline bool neverCancelled() { return false; }

}  // namespace RetryPolicy
}  // namespace tessaly
