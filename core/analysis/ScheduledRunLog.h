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
// The file of the nights' start lines, beside the error log: a good night
// leaves no line in the error log, which holds its failures and warnings.
inline constexpr const char* kStartsFileName = "ingest.starts.log";

struct Failure {
  std::string sentence;  // the last error line, without "ERROR: "
  TimePoint at;          // when that run failed
  // The archive folder the failed run archived into, from its start line;
  // none for a run that wrote none (an earlier version, a night stopped
  // before it had one), which is no other night's folder either.
  std::optional<std::string> archiveRoot;
  // A run that started at `at` and wrote neither a report nor a failure,
  // and is no longer running: `sentence` is empty.
  bool unfinished = false;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// What a scheduled run writes as it starts, before it reads anything: a
// night killed part-way (a power cut, SIGKILL) leaves this line with no
// report and no failure after it.
struct Start {
  TimePoint at;             // whole seconds
  std::string machineID;    // the computer's id the run was given, "" for none
  std::string archiveRoot;  // the archive folder it archives into
  int64_t processID = 0;    // with bootID, tells a run that is still going
  std::string bootID;       // the kernel's boot id, "" when unknown

  friend bool operator==(const Start&, const Start&) = default;
};

// The words a stop by a signal puts first in its error sentence: one night
// cut short, which the next run goes on from.
inline constexpr std::string_view kStoppedPrefix = "the run was stopped (";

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

// Makes the error log and the starts file in `logsFolder` when they are
// missing and sets room aside in each (setAsideSpace), so that the first
// night, one on a disk already full included, can write its lines. Never
// fails; a folder that is missing is not made.
void setAsideRoom(const std::string& logsFolder);

// Writes `line` (with its line feed) where the nightly run's starts are
// kept and syncs it to the disk before it returns: the starts file beside
// the error log that `errorLogFd` (the run's standard error) is appended to,
// or, where standard error is no such log (a run started by hand, a pipe),
// standard error itself. A night that a power cut ends right after it has
// that line on the disk. Never fails.
void writeStart(int errorLogFd, std::string_view line);

// The line (without its line feed) a failing scheduled run writes right
// before its error lines, so that each failure carries its own time: the
// log's own time is that of whatever was written last, a later good run's
// warning included. Whole seconds, as the run's report keeps.
// The words a stamp line begins with, before its time.
std::string_view stampPrefix();
std::string stampLine(TimePoint failedAt);

// The start line (without its line feed) of `start`, and the line read
// back; none for any other line.
std::string startLine(const Start& start);
std::optional<Start> parseStart(std::string_view line);
// The start line for this process now: its id and this boot's id.
Start startNow(const std::string& machineID, const std::string& archiveRoot);
// Whether the run that wrote `start` is still going on this computer: the
// same boot and a process of that id alive. Never fails.
bool stillRunning(const Start& start);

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

// The last start line of `text`, or none. Never fails.
std::optional<Start> lastStartIn(std::string_view text);

// lastFailureIn() over the last 64 KiB of the log, reaching back to the
// start of the line that part begins inside (a long folder's start line is
// read whole), with the log's modification time. None when the file is missing, unreadable or not a
// regular file. Never fails.
std::optional<Failure> lastFailure(const std::string& errorLogPath);

// The last failure of the log and the last start of the log and of the
// starts file beside it (an earlier version wrote every start into the log;
// a failed night still writes its own there), each from one read of its end.
struct Nights {
  std::optional<Failure> failure;
  std::optional<Start> start;
};
Nights lastNights(const std::string& errorLogPath);

// The night that started last, as a failure, when it has no failure after
// it, ran on the computer `machineID` and is no longer running (no process
// holds `runLockPath` and its own process is gone). None otherwise; never
// fails. A report after it is for the caller to weigh.
std::optional<Failure> unfinishedNight(const Nights& nights, const std::string& machineID,
                                       const std::string& runLockPath);

}  // namespace ScheduledRunLog
}  // namespace tessaly
