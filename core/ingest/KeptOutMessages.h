#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
// not archived by this: the caller's read brings them in. `records`: of
// those still kept out, what decided each (record()), where the source
// holds it in one row.
struct Redecided {
  std::vector<std::string> stillKeptOut;
  std::vector<std::string> nowPassing;
  std::map<std::string, std::string> records = {};
};
Redecided redecide(const Source& source, const FilterSet& filters, const std::vector<std::string>& guids);

// How many kept-out messages redecide() has looked up in this process (for
// tests and benchmarks).
int64_t lookUpsMade();

// What decided a kept-out message, as the archive keeps it beside its guid:
// the message's ROWID and its handle's ROWID in the source (which a row
// keeps), and a digest of the sender's handle and the chat's name it was
// decided by (inputs()). A later night asks only whether those ROWIDs still
// give the same handle and chat name (changedSince()); a message whose
// handle is no integer has none.
std::string record(int64_t rowID, std::optional<int64_t> handleRowID, uint64_t inputs);

// The message ROWID a record (record()) names; absent for any other text.
std::optional<int64_t> rowIDOf(const std::string& record);

// The digest of what a message is decided by: its sender's handle and its
// chat's name (the source is the same for all of a source's messages).
uint64_t inputs(const std::optional<std::string>& handle, const std::optional<std::string>& chatName);

// The records of messages a read kept out, by guid, from what decided each
// in that read (`inputs`, absent for a guid the read met in more than one
// row): each guid's ROWID and handle's ROWID taken from `known` (records of
// the same guids made this night) or else looked up on the source's guid
// key (not counted by lookUpsMade()). A guid that is not found in exactly
// one row has none. Throws what the read throws.
std::map<std::string, std::string> records(const Source& source,
                                           const std::map<std::string, std::optional<uint64_t>>& inputs,
                                           const std::map<std::string, std::string>& known);

// A kept-out message as the archive remembers it: its guid and, where
// known, what decided it (record()).
struct Remembered {
  std::string guid;
  std::optional<std::string> record;
};

// Of the remembered kept-out messages, those a change of the source since
// their decision can reach: to decide again, each whose record is unknown or
// whose row now gives another handle or chat name (its own handle changed,
// a chat renamed, a handle row changed or made again, the message moved to
// another chat or out of every chat); gone, each whose row is no longer
// there (deleted, or trimmed by Messages), which decides nothing. Everything
// else the source holds (new messages, new handles and chats, members, rows
// deleted elsewhere) reaches none of them. Short reads of the chat and
// handle tables, one pass over the links (in a few stretches at once, each
// on a connection of its own) and one over the messages' handles beside it,
// and one look at the row of each message that pass did not find. A source
// without a Messages database gives every one to decide again. Throws what
// opening or reading it throws.
struct Changed {
  std::vector<std::string> toDecide;
  std::vector<std::string> gone;
};
Changed changedSince(const Source& source, const std::vector<Remembered>& remembered);

// How many records changedSince() has compared in this process (for tests
// and benchmarks).
int64_t recordsCompared();

// What every kept-out decision up to the message ROWID `upTo` reads, as
// figures a night compares before it opens any record: the messages up to
// there with their handles' ROWIDs, their links to chats, and the handle
// and chat rows those name (by ROWID up to the highest named: a handle or
// chat made later holds none of these messages). A deleted message, a
// moved link, a handle or chat renamed or made again changes it; a new
// message above `upTo`, a new sender, a member joining do not. Sums are
// kept apart so that a read that moved the position adds only what it
// passed (extended()).
struct Gate {
  int64_t upTo = 0;
  uint64_t rows = 0;
  uint64_t rowSum = 0;
  uint64_t links = 0;
  uint64_t linkSum = 0;
  int64_t highestHandle = 0;  // named by the rows; INT64_MAX: a name that is no integer
  int64_t highestChat = 0;    // named by the links
  // The handle and chat tables, each row with its ROWID ("absent" rows
  // where the table is not there).
  std::vector<std::pair<int64_t, std::string>> handles;
  std::vector<std::pair<int64_t, std::string>> chats;
  // Each of those rows' values folded by a digest, in the same order (what
  // their stretches are summed from; made once with the rows).
  std::vector<uint64_t> handleFolds;
  std::vector<uint64_t> chatFolds;
  // The same rows and links summed apart by stretches of 2^messageBits
  // message ROWIDs (the key: ROWID >> messageBits; -1: a ROWID that is no
  // integer in range), so that where the gate changed, only the messages of
  // the stretches that changed need be compared.
  int messageBits = 0;
  std::map<int64_t, uint64_t> messageBuckets;
};
// What a walk for the gate met, kept for comparing the records where it did
// not hold: each message's ROWID with its handle's ROWID (kNoHandle: NULL),
// each link's message and chat. `exact`: every value an integer (or NULL),
// as the comparison takes them; `linksWalked`: the links table was walked.
struct Walk {
  static constexpr int64_t kNoHandle = INT64_MIN;
  std::vector<std::pair<int64_t, int64_t>> rows;
  std::vector<std::pair<int64_t, int64_t>> links;
  bool exact = true;
  bool linksWalked = false;
};
// The gate of the source up to `upTo`: the messages and links walked whole,
// each on a connection of its own at once (the links in a few stretches).
// With `walk`, what the walk met is kept there. Absent for a source without
// a Messages database. Throws what opening or reading it throws.
std::optional<Gate> gate(const Source& source, int64_t upTo, Walk* walk = nullptr);
// How many gates gate() has walked in this process (for tests and
// benchmarks).
int64_t gatesWalked();
// `earlier` carried to `upTo`: only the rows and links between the two are
// read, along the tables' keys, and added (or, below its own position, taken
// out again: the newest rows deleted). Absent as gate() is.
std::optional<Gate> extended(const Source& source, const Gate& earlier, int64_t upTo);

// What the records of kept-out messages were made under, as the archive
// keeps it with the read position: the form of the records, and one digest
// of the rules' recorded form (`rules`, FilterSet::appliedRules) with the
// gate. While the digest is the one recorded, no decision can have changed
// and no record is opened; otherwise each record says whether its message
// is decided again (changedSince()). Rules the read position kept were
// never eased (the read is whole otherwise), so the records stand under
// rules that only keep out more.
// `files`, where known (filesNow()), names the files the gate was taken
// from: a later night over the very same files, under the same rules, has
// nothing to compare (madeOver()).
std::string basis(const std::string& rules, const Gate& gate, const std::optional<std::string>& files);
// Whether a recorded basis holds for the gate now under these rules, over
// whichever files it was taken from.
bool holds(const std::string& recordedBasis, const std::string& rules, const Gate& gate);
// The source's Messages database as the archiving read takes it now, as one
// text: the identity of the files its private copy was taken from, or of
// the file read in place (device, inode, size, modification and
// status-change times). Absent where it cannot be told.
std::optional<std::string> filesNow(const Source& source);
// Whether a recorded basis was made, under these rules, over the very files
// `files` names: then no decision can have changed.
bool madeOver(const std::string& recordedBasis, const std::string& rules, const std::string& files);
// Where a recorded basis no longer holds for the gate now, what changed:
// the stretches of message ROWIDs (at messageBits), of handle ROWIDs and of
// chat ROWIDs whose rows differ. Absent where the basis cannot tell
// (taken under other rules or up to another position, or of an earlier
// form): then every record is compared.
struct Reach {
  int64_t upTo = 0;
  int messageBits = 0;
  std::set<int64_t> messages;
  int handleBits = 0;
  std::set<int64_t> handles;
  int chatBits = 0;
  std::set<int64_t> chats;
};
std::optional<Reach> reach(const std::string& recordedBasis, const std::string& rules, const Gate& gate);
// changedSince() over what the gate's walk met, comparing only the records
// `reach` reaches (every one where it is absent): those of messages in the
// stretches that changed, or sent by a handle, or in a chat, whose row
// changed. The rest are unchanged and not counted by recordsCompared().
// Where the walk cannot stand for the comparison, as changedSince().
Changed changedSince(const Source& source, const std::vector<Remembered>& remembered, const Walk& walk,
                     const std::optional<Reach>& reach);
// Whether changedSince() with `reach` may compare the message of a record
// (or decide it again: one that does not read), so that only those need be
// loaded: where only stretches of messages changed, those whose ROWIDs lie
// in them; where a handle or chat changed, every one.
bool mayReach(const Reach& reach, std::optional<std::string_view> record);
// Whether a recorded basis names records of the form this build reads
// (an earlier build's basis does not: every kept-out message is then
// decided again once).
bool recordsReadable(const std::string& recordedBasis);

}  // namespace KeptOutMessages

}  // namespace tessaly
