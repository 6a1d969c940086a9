// The scheduled run's error log, as any program appending to it may have
// left it: any bytes give one sentence or none, the sentence is a line of
// the input, and a failure's time is the log's own or a stamp's, and a start
// line is read or passed over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/ScheduledRunLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto sentence = tessaly::ScheduledRunLog::lastError(text))
    if (sentence->find('\n') != std::string::npos || text.find(*sentence) == std::string_view::npos) __builtin_trap();
  if (const auto failure = tessaly::ScheduledRunLog::lastFailureIn(text, tessaly::TimePoint::fromSeconds(1)))
    if (failure->sentence.find('\n') != std::string::npos || text.find(failure->sentence) == std::string_view::npos)
      __builtin_trap();
  // A start line is found, or none, without a fault: its folder may hold
  // any character a folder name may, escaped in the line's JSON.
  (void)tessaly::ScheduledRunLog::lastStartIn(text);
  return 0;
}
