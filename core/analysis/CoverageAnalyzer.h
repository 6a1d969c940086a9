#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/OwnerCoverage.h"
#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
#include "ingest/KeptOutMessages.h"
#include "records/CoverageGap.h"
#include "records/DateRange.h"
#include "records/Source.h"
#include "store/VorpStore.h"

namespace tessaly {

// Turns an owner's active days into a coverage timeline: runs of days with
// messages (covered periods) and the silences of at least gapThresholdDays
// between them and after the last one (gaps), each gap classified by the
// source date ranges that span it. Pure: reads nothing, writes nothing.
//
// Day distances are elapsed seconds / 86400, truncated toward zero; no
// calendar takes part, except that the covering-source texts show dates in
// the machine's local time zone.
struct CoverageAnalyzer {
  // One UTC calendar day with messages, as the store reports it.
  using ActiveDayCount = VorpStore::ActiveDay;

  // From this many whole days a silence is a gap; positive. The system uses 30.
  int64_t gapThresholdDays = 30;

  // For each window (from its `from` up to its `before`, exclusive), the
  // messages that the owner's sources hold dated in it and that the archive
  // lacks, by guid, each with whether the filter rules keep it out. Asked
  // once, of every gap that a source spans after a complete read.
  using Window = KeptOutMessages::Window;
  using MissingMessages =
      std::function<std::vector<std::map<std::string, bool>>(const std::vector<Window>& windows)>;

  // What `sources` hold now in each of `windows` and `store` lacks, as a
  // MissingMessages answer, decided by `filters`: a message is kept out
  // only when every source that holds it keeps it out. Each source is read
  // once for all the windows. A source that cannot be read adds none; a
  // store that cannot be read gives none, and the windows are then judged
  // by the sources' ranges.
  static std::vector<std::map<std::string, bool>> missingFrom(VorpStore& store, const std::vector<Source>& sources,
                                                              const FilterSet& filters,
                                                              const std::vector<Window>& windows);

  // The fixed note sentences.
  static const char* const quietNote;
  static const char* const unscannedNote;
  static const char* const uncoveredNote;
  static const char* const uncoveredDeclaredNote;
  static const char* const trailingNote;
  // The note of a window in which the sources hold `count` messages that the
  // filter rules keep out.
  static std::string keptOutNote(int64_t count);
  // The note of a window in which the sources hold `count` messages that
  // pass the filter rules but are not in the archive.
  static std::string notArchivedNote(int64_t count);

  // An owner's coverage from its active days (ascending, one per day) and its
  // total message count (dated or not). sourceRanges are the date ranges of
  // the sources that hold the owner's messages, in the caller's order;
  // readWasComplete says the sources were read without a row limit (spanned
  // gaps are then quiet, else unscanned). With `missing`, a window spanned
  // after a complete read in which any of the owner's sources (spanning it
  // or not) holds messages the archive lacks says how many and why
  // (CoverageGap::keptOut for those the rules keep out,
  // CoverageGap::notArchived for the rest), not quiet.
  OwnerCoverage coverage(const std::string& owner, const std::vector<ActiveDayCount>& days, int64_t totalMessages,
                         const std::vector<DateRange>& sourceRanges, TimePoint now, bool readWasComplete,
                         const MissingMessages& missing = {}) const;

  // The same over the owner's store: its active days and message count. A
  // failing store read ends it with that read's error.
  OwnerCoverage coverage(const std::string& owner, VorpStore& store, const std::vector<DateRange>& sourceRanges,
                         TimePoint now, bool readWasComplete, const MissingMessages& missing = {}) const;

  // Only the gaps of coverage(owner, store, ...), with the same failures.
  std::vector<CoverageGap> gaps(const std::string& owner, VorpStore& store, const std::vector<DateRange>& sourceRanges,
                                TimePoint now, bool readWasComplete) const;

  // The declared-range variant: gaps between (and after) the periods the
  // archive is known to cover, given as ranges in any order. All gaps
  // between ranges are uncovered; no ranges give no gaps.
  std::vector<CoverageGap> gaps(const std::string& owner, const std::vector<DateRange>& ranges, TimePoint now) const;

  // "yyyy-MM-dd" of the local calendar day that holds t.
  static std::string localDay(TimePoint t);
};

}  // namespace tessaly
