#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "records/DateRange.h"

namespace tessaly {

// What one source contributed to a run.
struct SourceCoverage {
  std::string sourceID;
  std::string owner;
  std::string format;  // the SourceFormat's text
  int64_t messagesIngested = 0;
  int64_t attachmentsSeen = 0;
  std::optional<DateRange> range;  // earliest to latest dated message read
  bool reachable = false;
  std::optional<std::string> error;
  // The per-source row limit the run read with; absent for a full read. A
  // read that took this many rows may have stopped before the source's end.
  std::optional<int64_t> rowLimit;
  // Why the run read the source whole instead of from where the archive had
  // read it ("the archive holds no record of this source"); absent when it
  // read on from there, or took no message.
  std::optional<std::string> readWhole;
  // The row limit stopped a persisting run's read: rows past it were left
  // for the next run, which reads on from there.
  bool stoppedAtLimit = false;
  // Message rows read that have no guid, which no archive can hold: they
  // were not archived.
  int64_t rowsWithoutGuid = 0;
  // Messages read that hold content the archive does not keep (app data, an
  // edit history, recently deleted parts).
  int64_t contentNotKept = 0;
};

template <>
struct JsonCodec<SourceCoverage> {
  static Json encode(const SourceCoverage& s, DateForm form);
  static SourceCoverage decode(const Json& j, DateForm form);
};

}  // namespace tessaly
