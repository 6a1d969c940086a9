#pragma once

#include <cstdint>
#include <optional>

#include "common/TimePoint.h"
#include "ingest/CheckedSourceFiles.h"
#include "ingest/FilterRun.h"
#include "ingest/IngesterRegistry.h"
#include "ingest/LiveDatabaseCopies.h"
#include "records/CoverageReport.h"
#include "records/VorpError.h"
#include "run/RunOptions.h"
#include "settings/SourceRegistry.h"

namespace tessaly {

// What the owners of one archiving run share: its options and start, the
// source list and readers, the filter rules' memory, and the report each
// owner adds to in turn.
struct RunContext {
  RunContext(const RunOptions& options, TimePoint runStart, SourceRegistry& registry,
             const IngesterRegistry& ingesters, const FilterSet& filters);

  const RunOptions& options;
  // Watermarks are capped at this, taken before any row is read.
  const TimePoint runStart;
  SourceRegistry& registry;
  const IngesterRegistry& ingesters;
  // The rules the run decides by; the archive records them with each read.
  const FilterSet& filters;
  CoverageReport report;
  int64_t filteredOut = 0;
  FilterRun filterRun;
  // A persisting run's reads that take no row of a source file found sound
  // before, and unchanged since, take that verdict instead of checking the
  // whole file again. Absent for a trial run and a list kept in no file.
  std::optional<CheckedSourceFiles> checkedFiles;
  // The computer whose records of its reads a persisting run reads on from
  // and writes (VorpStore::sourceProgress): the one it was given, else this
  // computer's own identity.
  std::string machineID;
  // The mark of this host that the archive keeps with those records: only
  // the records this host wrote are read on from. None where the host's id
  // cannot be read (every record of the computer is then taken, as ever).
  std::optional<std::string> hostMark;
  // The private copies of the sources being written that the run reads:
  // one per database, shared by every step, and by every owner whose
  // sources name that database, until no later owner reads it.
  LiveDatabaseCopies copies;

  // Whether the caller asked the run to stop (RunOptions::cancel).
  bool stopRequested() const;
  // What a run stopped at a safe point throws.
  static VorpError cancelled();
  static bool isCancellation(const std::exception& e);
};

}  // namespace tessaly
