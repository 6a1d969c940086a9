#include "run/ReadPlan.h"

#include <algorithm>

namespace tessaly {
namespace {

std::optional<int64_t> larger(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

ReadPlan planRead(const std::map<std::string, VorpStore::SourceProgress>& recorded, const std::string& sourceID,
                  bool limited, const FilterSet& filters, bool recordedElsewhere) {
  const auto at = recorded.find(sourceID);
  if (at == recorded.end() && recordedElsewhere)
    return {ReadFrom(), "the archive holds no record of this computer's reads of this source"};
  if (at == recorded.end()) return {ReadFrom(), "the archive holds no record of this source"};
  const VorpStore::SourceProgress& record = at->second;
  // A read position passed the rows the rules kept out as it passed every
  // other row: once the rules may let in what they kept out, the source is
  // read from the start (the merge collapses what the archive holds).
  if (!record.filterRules)
    return {ReadFrom(), "the archive did not record which filter rules its last read of this source went by"};
  if (filters.mayLetInWhatKeptOut(*record.filterRules, sourceID))
    return {ReadFrom(), "the filter rules changed since its last read and may now archive messages they kept out"};
  // Rules applied, but the archive did not yet remember what they kept out:
  // without that, a kept-out message whose conversation changes could never
  // be decided again.
  if (record.keptOutUnknown && *record.filterRules != FilterSet{}.appliedRules(sourceID))
    return {ReadFrom(),
            "the archive did not record which messages the filter rules kept out of its last read of this source"};
  if (record.rowIDWatermark && *record.rowIDWatermark != 0) {
    if (!record.rowIDGuid) return {ReadFrom(), "the archive's record of this source names no message to check it by"};
    ReadFrom start(record.dateWatermark, record.rowIDWatermark, record.rowIDGuid);
    start.earlierRows = record.earlierRows;
    start.rowDigest = record.rowDigest;
    return {start, std::nullopt};
  }
  if (record.rowIDWatermark) return {};  // it held no message: everything in it now is new
  // No position in its table can be kept (it may hand a deleted message's
  // ROWID to a new one): every read goes through the whole table. A limited
  // one goes on from where the last one stopped, and starts again at the
  // top once a read reaches the end, so that repeated limited runs take
  // every row, back-dated ones too.
  if (limited && record.dateWatermark) return {ReadFrom(record.dateWatermark), std::nullopt};
  return {ReadFrom(), "its message table may reuse row numbers, so the archive cannot keep its place in it"};
}

VorpStore::SourceProgress progressAfter(const std::string& sourceID, const ReadPlan& plan, const IngestStats& stats,
                                        bool limited, const FilterSet& filters) {
  VorpStore::SourceProgress next{sourceID, std::nullopt, stats.rowIDWatermark, stats.rowIDGuid,
                                 filters.appliedRules(sourceID)};
  next.earlierRows = stats.earlierRows;
  next.rowDigest = stats.rowDigest;
  if (stats.rowIDWatermark) {
    // A read on from both watermarks keeps the date one, unless it read
    // past it; a whole read starts afresh. Not capped at the run's start as
    // the list's is: a message that comes in later lies above the ROWID one.
    const bool readOn = plan.start.afterRowID && !stats.readWhole;
    next.dateWatermark = larger(readOn ? plan.start.afterDate : std::nullopt, stats.resumeWatermark);
  } else if (limited && stats.stoppedAtLimit) {
    next.dateWatermark = larger(plan.start.afterDate, stats.resumeWatermark);
  }
  return next;
}

}  // namespace tessaly
