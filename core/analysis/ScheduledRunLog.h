#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"

namespace tessaly {

// What the nightly run left in its error log (ingest.error.log, which the
// scheduler appends its standard error to) when it failed: the tool ends a
// failed run with one line "ERROR: <sentence>". The app reads it at start,
// since nothing else records a scheduled run that stopped before writing
// STATUS.json.
namespace ScheduledRunLog {

// The log's name in the scheduled run's log folder.
inline constexpr const char* kFileName = "ingest.error.log";

struct Failure {
  std::string sentence;  // the last error line, without "ERROR: "
  TimePoint at;          // when the log was last written

  friend bool operator==(const Failure&, const Failure&) = default;
};

// The sentence of the last line of `text` that starts "ERROR: " (a line
// break ends a line; a carriage return before it is dropped), or none.
// Never fails.
std::optional<std::string> lastError(std::string_view text);

// The log's last error line, from at most its last 64 KiB, with the log's
// modification time. None when the file is missing, unreadable, not a
// regular file or holds no error line. Never fails.
std::optional<Failure> lastFailure(const std::string& errorLogPath);

}  // namespace ScheduledRunLog
}  // namespace tessaly
