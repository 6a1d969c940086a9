/*
 * Decides which failures deserve another attempt and how long to wait before it. The run() loop
 * passes a caught exception to isRetryable, then draws a wait from delayNanoseconds with the
 * random source held in Waiting.
 */
#include "backup/RetryPolicy.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace tessaly::RetryPolicy {

bool isRetryable(const std::exception& error) {
  const auto* backup = dynamic_cast<const BackupError*>(&error);
  if (backup == nullptr) return false;
  switch (backup->kind()) {
    case BackupError::Kind::http: {
      const int status = backup->statusCode();
      return status == 429 || (status >= 500 && status <= 599);
    }
    case BackupError::Kind::transport: return true;
    case BackupError::Kind::notConfigured:
    case BackupError::Kind::verificationMismatch:
    case BackupError::Kind::plaintextLeak:
    case BackupError::Kind::cancelled:
    case BackupError::Kind::busy: return false;
  }
  return false;
}

// The pointer hides the type, so the exception is thrown again here to be caught by type.
bool isRetryable(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isRetryable(e);
  } catch (...) {
    return false;
  }
}

uint64_t delayNanoseconds(double baseDelay, int attempt, const std::function<uint64_t()>& randomBits) {
  // k uniform over 0...2^53 inclusive, so both ends of the closed interval
  // can be drawn: 54 random bits, redrawn when above 2^53.
  constexpr uint64_t top = uint64_t{1} << 53;
  uint64_t k = 0;
  do {
    k = randomBits() >> 10;
  } while (k > top);
  const double ceiling = baseDelay * std::ldexp(1.0, attempt);
  // With baseDelay 0.5 and attempt 2 the ceiling is 2 seconds; k = 2^52 is half of top and gives
  // 1,000,000,000 ns.
  const double seconds = static_cast<double>(k) / static_cast<double>(top) * ceiling;
  return static_cast<uint64_t>(seconds * 1e9);
}

Waiting Waiting::system() {
  return Waiting{
      [](uint64_t nanoseconds) { std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds)); },
      [] {
        // One generator per thread, seeded at first use, needs no lock.
        static thread_local std::mt19937_64 generator{std::random_device{}()};
        return generator();
      },
      uint64_t{50'000'000}};
}

}  // namespace tessaly::RetryPolicy
