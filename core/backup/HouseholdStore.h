#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backup/Household.h"
#include "common/TimePoint.h"

namespace tessaly {

// household.json in the settings folder, and the run reports that every
// machine leaves in the archive root's "machines" folder. A household.json
// that exists but cannot be read is never overwritten: the caller passes the
// load's verdict to every later save.
namespace HouseholdStore {

class LoadResult {
 public:
  static LoadResult loaded(Household household) { return LoadResult(std::move(household)); }
  static LoadResult unreadable(std::string reason) { return LoadResult(Unreadable{std::move(reason)}); }
  static LoadResult absent() { return LoadResult(Absent{}); }

  std::optional<Household> household() const;
  std::optional<std::string> problem() const;
  bool isAbsent() const { return std::holds_alternative<Absent>(state_); }
  // True when a later save must be blocked.
  bool isUnreadable() const { return std::holds_alternative<Unreadable>(state_); }

  friend bool operator==(const LoadResult&, const LoadResult&) = default;

 private:
  struct Unreadable {
    std::string reason;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
  };
  template <typename T>
  explicit LoadResult(T state) : state_(std::move(state)) {}
  std::variant<Household, Unreadable, Absent> state_;
};

// One machine's last run as its status file reports it.
struct MachineReport {
  std::string machineID;
  std::string owner;
  TimePoint lastRunAt;
  int64_t messages = 0;
  // False when the run could read none of its sources: it still names the
  // owner, but archived nothing, so it is no run of that Mac's.
  bool readASource = true;

  friend bool operator==(const MachineReport&, const MachineReport&) = default;
};

std::string path(const std::string& configDir);
LoadResult load(const std::string& configDir);
// When `blocked`, refuses with the settings-file refusal and writes nothing;
// otherwise writes household.json atomically.
void save(const Household& household, const std::string& configDir, bool blocked);

// A locked read-change-write, so that no process's change is lost to
// another's: under the lock file beside household.json (the same kind of
// lock sources.json and the pending-anchors file use), reads the file as it
// is now (`fresh` when absent), applies `change` and writes the result,
// which it returns. When `blocked`, or when the file on disk cannot be
// read, refuses as save does and writes nothing.
Household update(const std::string& configDir, const std::function<void(Household&)>& change, bool blocked,
                 const Household& fresh);

// One report per status file whose sources name an owner: the owner with the
// most messages read from reachable sources (ties to the owner that sorts
// first), else the owner of the first source. Never throws.
std::vector<MachineReport> machineReports(const std::string& destinationRoot);

// The name a report's computer gets when the household knows no name for it:
// "Mac " and the first eight characters of its machine id.
std::string unnamedMachine(const std::string& machineID);

// A computer's name as the screens show it: the names given to a computer
// with none of its own ("This Mac", unnamedMachine) are stored as they are
// and shown in this platform's words; a name from its host or the user is
// shown as it stands.
std::string shownMachineName(const std::string& storedName, const std::string& machineID);

// Applies every report that is newer than what the household holds for that
// owner's Mac; returns how many it applied. A report that read no source is
// never the Mac's last run: it only adds a Mac the household does not know
// yet, as one that has not completed a run.
int merge(const std::vector<MachineReport>& reports, Household& household,
          const std::map<std::string, std::string>& displayNames);

}  // namespace HouseholdStore
}  // namespace tessaly
