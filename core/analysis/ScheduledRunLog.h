#pragma once

#include <cstdint>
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
  TimePoint at;          // when that run failed

  friend bool operator==(const Failure&, const Failure&) = default;
};

// Room kept set aside past the end of the log for the lines of a failed
// night: on a disk that has filled up (a night that fails for that reason
// most of all), the log's next write needs a block it could not get.
inline constexpr int64_t kSetAsideBytes = 64 * 1024;

// Sets kSetAsideBytes aside past the end of the log open at `fd` (the
// scheduled run's standard error, which the scheduler appends to), without
// changing its length, when it is a regular file and its file system can;
// what is there already is kept. Each scheduled run does this as it starts,
// so the room a failed night used is set aside again for the next one.
// Never fails.
void setAsideSpace(int fd);

// The line (without its line feed) a failing scheduled run writes right
// before its error lines, so that each failure carries its own time: the
// log's own time is that of whatever was written last, a later good run's
// warning included. Whole seconds, as the run's report keeps.
// The words a stamp line begins with, before its time.
std::string_view stampPrefix();
std::string stampLine(TimePoint failedAt);

// The sentence of the last line of `text` that starts "ERROR: " (a line
// break ends a line; a carriage return before it is dropped), or none.
// Never fails.
std::optional<std::string> lastError(std::string_view text);

// The last error line of `text` with the time of the stamp line right
// before its run's error lines. A failure with no stamp (written by an
// earlier version) takes `writtenAt`, the log's own time, only while nothing
// follows it; after later lines its time is unknown and it is none. Never
// fails.
std::optional<Failure> lastFailureIn(std::string_view text, TimePoint writtenAt);

// lastFailureIn() over at most the last 64 KiB of the log, with the log's
// modification time. None when the file is missing, unreadable or not a
// regular file. Never fails.
std::optional<Failure> lastFailure(const std::string& errorLogPath);

}  // namespace ScheduledRunLog
}  // namespace tessaly
