#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
#include "records/Source.h"

namespace tessaly {

// What the filter rules keep out of a source as it holds it now: its
// messages read from its Messages database and decided as an archiving run
// decides them (by the sender's handle, the chat's name and the source).
namespace KeptOutMessages {

// The messages the source holds dated from `from` up to `before`
// (exclusive), by guid, each with whether the rules keep it out (a guid the
// source lists twice is kept out only when every row of it is). Read from
// the source's Messages database as the archiving read opens it; a source
// without one holds none. Throws what the read throws.
std::map<std::string, bool> between(const Source& source, const FilterSet& filters, TimePoint from,
                                    TimePoint before);

// A span of time from `from` up to `before` (exclusive).
struct Window {
  TimePoint from;
  TimePoint before;
};

// For each of `windows`, in their order, what between() gives of it, all
// found in one pass through the source's message table. Throws what the
// read throws.
std::vector<std::map<std::string, bool>> within(const Source& source, const FilterSet& filters,
                                                const std::vector<Window>& windows);

// The messages of the source that the rules kept out of earlier reads
// (`guids`), decided again with the handle and the chat's name the source
// gives each now: a renamed group or a handle row pointed elsewhere may pass
// the same rules. Each guid is looked up on the source's guid key; a guid
// the source no longer holds is in neither list. Throws what opening or
// reading the source's Messages database throws. Those that now pass are
// not archived by this: the caller's read brings them in.
struct Redecided {
  std::vector<std::string> stillKeptOut;
  std::vector<std::string> nowPassing;
};
Redecided redecide(const Source& source, const FilterSet& filters, const std::vector<std::string>& guids);

// How many kept-out messages redecide() has looked up in this process (for
// tests and benchmarks).
int64_t lookUpsMade();

// What decides the messages the rules kept out of the source up to the
// message ROWID `upTo`, as one digest: the rules' recorded form (`rules`,
// FilterSet::appliedRules), the source's chats (names and members) and
// handles, how many messages it holds up to that ROWID (a deleted one
// changes it) and a checksum of their links to chats (a message moved to
// another chat changes it). While it is the one recorded with the last decision, that
// decision stands and no kept-out message is looked up again; a message
// above `upTo` is decided by the read that takes it. A handful of short
// reads of small tables, two counts and one pass over the links, each on a
// connection of its own at once (the links in a few stretches at once).
// Absent for a source without a Messages database. Throws what opening or reading it throws.
std::optional<std::string> basis(const Source& source, const std::string& rules, int64_t upTo);

}  // namespace KeptOutMessages

}  // namespace tessaly
