#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// This machine's stable id (machine.json in the settings folder), minted on
// first use. An existing machine.json that cannot be read is never replaced:
// a new id would make this machine look like a stranger to the household.
//
// The file also keeps a mark of the host that made it (derived from the
// system's machine id, never that id itself), so that a copy of the home
// folder on another computer is not taken for this one: there the id is
// another computer's, whose records in a shared archive are its own, and
// this computer mints an id of its own. "This computer" is decided here
// only; the run's records, its machines/ report and the deletion advice ask
// it. Where the host's id cannot be read, the file's id is taken as ever.
namespace MachineIdentity {

struct Record {
  std::string machineID;
  TimePoint createdAt;
  // The mark of the host that made the file (hostMark); absent in files
  // older builds wrote, and where the host's id could not be read.
  std::optional<std::string> madeOnHost;
  // The ids of the other computers whose copies of this file it replaced
  // (a unit copied with the home folder may still pass one).
  std::vector<std::string> replacedIDs;

  friend bool operator==(const Record&, const Record&) = default;
};

// What a caller is told of this computer's id.
struct ThisComputer {
  std::string machineID;
  // One line, when an id found (in the file, or given) was another
  // computer's and this computer took its own instead.
  std::optional<std::string> notice;
  // The mark this host gives `machineID` (hostMark), which the archive keeps
  // with this computer's records; none where the host's id cannot be read.
  std::optional<std::string> hostMark;
};

// The mark that ties `machineID` to the host of id `hostID`: hex
// HMAC-SHA256 keyed with the host's id, so the file names no host id.
std::string hostMark(const std::string& hostID, const std::string& machineID);

// configDir joined with "machine.json".
std::string path(const std::string& configDir);

// The settings folder a source list at `listPath` names: the folder it lies
// in, the working folder (".") for a path without a folder part, and none
// ("") only for a list kept in no file (an empty path).
std::string folderOfList(const std::string& listPath);

// The stored id; when there is none (no file, or an empty id) calls `generate`
// once, writes the new record stamped `now` and returns the new id. An
// unreadable file throws VorpError (sqlite) naming the file and the reason,
// without calling `generate`; a failed write throws the write's error.
// A file made on another host (its mark is not this host's) is that host's:
// a new id is minted as for a missing file and written in its place.
// Reads the host's id from the system.
std::string resolve(const std::string& configDir, const std::function<std::string()>& generate, TimePoint now);

// The same with the host's id given (none: it cannot be read, and no file is
// judged by its host). A file without a mark is this host's and gains it.
ThisComputer resolveOn(const std::optional<std::string>& hostID, const std::string& configDir,
                       const std::function<std::string()>& generate, TimePoint now);

// The id an archiving run keeps its records and report under. `given` (a
// run's --machine-id) stands, unless this computer's identity file says it
// is another computer's: the id of a file made on another host (which is
// then replaced by a new id of this computer's own), or one such a file was
// replaced for (a unit copied with the home folder); then this computer's
// own id serves. Without a given id, this computer's own (minted on first
// use). An empty `configDir` (a source list kept in no file) names no
// computer: the given id, or "". An identity file that cannot be read, or a
// new id that cannot be written, throws as resolve does: the run fails
// rather than archive under an id that is not this computer's.
ThisComputer forRun(const std::optional<std::string>& given, const std::string& configDir,
                    const std::optional<std::string>& hostID, const std::function<std::string()>& generate,
                    TimePoint now);

// Whether the archive keeps records of computer `machineID` that another
// host wrote: records marked with a mark other than `mark`.
using KeptByAnotherHost = std::function<bool(const std::string& machineID, const std::string& mark)>;

// `self` (as forRun decided it), unless the archive says its id is another
// host's: two computers whose identity files were copied before the files
// were marked both hold the id, and the one whose mark the archive does not
// keep is the other computer. It then archives under the id of its own file
// (where that is its own and not taken too), else takes a new one (written
// with the taken id in `replacedIDs`), and the notice says so in one line.
// Nothing changes where the host's id cannot be read or `configDir` is
// empty. Throws as forRun does.
ThisComputer apart(ThisComputer self, const std::string& configDir, const std::optional<std::string>& hostID,
                   const std::function<std::string()>& generate, TimePoint now, const KeptByAnotherHost& kept);

// The stored id, without minting one: none when there is no file, it is
// empty, it cannot be read, or it was made on another host.
std::optional<std::string> stored(const std::string& configDir);
std::optional<std::string> storedOn(const std::optional<std::string>& hostID, const std::string& configDir);

// The host name without surrounding white space, or "This Mac" when nothing
// remains.
std::string displayName(const std::string& host);

}  // namespace MachineIdentity

template <>
struct JsonCodec<MachineIdentity::Record> {
  static Json encode(const MachineIdentity::Record& record, DateForm form);
  static MachineIdentity::Record decode(const Json& j, DateForm form);
};

}  // namespace tessaly
