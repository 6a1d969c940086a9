#pragma once

#include <map>
#include <optional>
#include <string>

#include "ingest/FilterSet.h"
#include "ingest/IngestStats.h"
#include "ingest/ReadFrom.h"
#include "store/VorpStore.h"

namespace tessaly {

// Where a persisting read of a source starts, and why it is a whole one.
struct ReadPlan {
  ReadFrom start;
  std::optional<std::string> wholeBecause;
};

// A source is read from its watermarks only when the archive recorded them
// under rules that kept out at least what `filters` keep out, and the reader
// finds the message recorded at the ROWID watermark still there (else it
// reads whole and says why). `recorded` are this computer's records alone:
// another computer's position is in another copy of the database, and a
// record that names no computer may be either's. `recordedElsewhere`: the
// archive holds such a record of the source (said as why it is read whole).
ReadPlan planRead(const std::map<std::string, VorpStore::SourceProgress>& recorded, const std::string& sourceID,
                  bool limited, const FilterSet& filters, bool recordedElsewhere = false);

// The archive's record after a read that went by `plan` under `filters`.
VorpStore::SourceProgress progressAfter(const std::string& sourceID, const ReadPlan& plan, const IngestStats& stats,
                                        bool limited, const FilterSet& filters);

}  // namespace tessaly
