#pragma once

#include <set>
#include <string>

#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
#include "ingest/IngesterRegistry.h"
#include "records/Source.h"

namespace tessaly {

// What the filter rules keep out of a source as it holds it now: its
// messages read through its reader and decided as an archiving run decides
// them (by the sender's handle, the chat's name and the source).
namespace KeptOutMessages {

// The guids of the messages dated from `from` up to `before` (exclusive)
// that the rules keep out. The read starts near `from`, takes the rows in
// date order and stops past `before`. Without an enabled rule for the
// source nothing is kept out and nothing is read. Throws what the read
// throws.
std::set<std::string> between(const IngesterRegistry& ingesters, const Source& source, const FilterSet& filters,
                              TimePoint from, TimePoint before);

}  // namespace KeptOutMessages

}  // namespace tessaly
