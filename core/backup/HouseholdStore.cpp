/*
 * Keeps the household in household.json in the config folder and brings in what other machines
 * report. load keeps an absent file apart from an unreadable one; update holds a lock file over
 * its whole read, change and write, so that concurrent updates do not lose each other's changes,
 * while save takes no lock of its own. machineReports condenses the machine statuses under a
 * destination into reports, and merge applies them to a household in memory only, leaving the
 * saving to its caller.
 */
#include "backup/HouseholdStore.h"

#include <algorithm>

#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "platform/FileSystem.h"
#include "run/VorpEngine.h"
#include "settings/ConfigFile.h"
#include "settings/MachineIdentity.h"

namespace tessaly::HouseholdStore {
namespace {

// Every holder only reads and writes one small file while it has the lock.
constexpr double kLockWaitSeconds = 10;

// Counts come from status files other machines wrote; a sum that would
// overflow stays at the largest count instead.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // The one caller passes only values of 0 or more, so a sum can overflow only upwards and the
  // largest count is the right place to stop.
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

// Credits the machine to the owner with the most messages over its reachable sources: with 5 and 4
// for "ann" and 7 for "ben", "ann" wins by 9 to 7.
std::optional<std::string> reportOwner(const CoverageReport& report) {
  if (report.sources.empty()) return std::nullopt;
  std::map<std::string, int64_t> sums;  // ascending owner order breaks ties
  for (const SourceCoverage& s : report.sources) {
    if (!s.reachable) continue;
    // A new owner starts at 0, so one whose reachable sources hold no messages is still a
    // candidate.
    int64_t& sum = sums[s.owner];
    sum = saturatingAdd(sum, std::max<int64_t>(s.messagesIngested, 0));
  }
  // No source was reachable: the first one's owner stands in, so the machine can still be listed
  // as set up.
  if (sums.empty()) return report.sources.front().owner;
  auto best = sums.begin();
  for (auto it = sums.begin(); it != sums.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

// Shows a Mac whose only report read nothing as set up but never run, so
// its silence is seen rather than called archived.
void addMacWithoutRun(Household& household, const std::string& owner, const std::string& machineID,
                      const std::string& name) {
  auto member = std::find_if(household.members.begin(), household.members.end(),
                             [&](const Household::Member& m) { return m.owner == owner; });
  if (member == household.members.end()) {
    household.members.push_back(
        Household::Member{owner, HouseholdRoles::capitalized(owner), Household::Role::member, {}});
    // push_back invalidates the end iterator found above, so the new member is looked up afresh.
    member = household.members.end() - 1;
  }
  // Added without a check for duplicates: merge comes here only after finding no such Mac under
  // this owner.
  member->macs.push_back(ContributingMac{machineID, name, owner, std::nullopt, 0});
}

}  // namespace

std::optional<Household> LoadResult::household() const {
  if (const auto* h = std::get_if<Household>(&state_)) return *h;
  return std::nullopt;
}

std::optional<std::string> LoadResult::problem() const {
  if (const auto* u = std::get_if<Unreadable>(&state_)) return u->reason;
  return std::nullopt;
}

std::string path(const std::string& configDir) {
  return Path::join(configDir, "household.json");
}

LoadResult load(const std::string& configDir) {
  const ConfigFile::LoadOutcome<Household> outcome = ConfigFile::load<Household>(path(configDir));
  if (outcome.isAbsent()) return LoadResult::absent();
  if (outcome.isUnreadable()) return LoadResult::unreadable(*outcome.reason());
  return LoadResult::loaded(*outcome.value());
}

void save(const Household& household, const std::string& configDir, bool blocked) {
  ConfigFile::save(household, path(configDir), blocked);
}

Household update(const std::string& configDir, const std::function<void(Household&)>& change, bool blocked,
                 const Household& fresh) {
  if (blocked) ConfigFile::refuseBlockedSave(path(configDir));
  // Comes before the lock because the lock file lies in this folder. An empty configDir names no
  // folder to create.
  if (!configDir.empty()) FileSystem::createFolders(configDir, FileSystem::privateFolderMode);
  const FileSystem::FileLock lock =
      FileSystem::FileLock::acquire(path(configDir) + ".lock", kLockWaitSeconds, FileSystem::privateFileMode);
  // Read only once the lock is held; a copy loaded earlier could miss another process's change and
  // then overwrite it.
  const ConfigFile::LoadOutcome<Household> outcome = ConfigFile::load<Household>(path(configDir));
  // An unreadable file also yields `fresh`, so `change` still runs, but the save below then throws
  // and the caller gets no household back. If `change` throws, the file stays as it was.
  Household household = outcome.isAbsent() ? fresh : outcome.value().value_or(fresh);
  change(household);
  // Refuses (throws) when the file on disk could not be read.
  ConfigFile::save(household, path(configDir), outcome.blocksWriting());
  return household;
}

std::vector<MachineReport> machineReports(const std::string& destinationRoot) {
  // Declared outside the try, so reports gathered before a failure are still returned.
  std::vector<MachineReport> reports;
  try {
    for (const auto& [machineID, report] : VorpEngine::machineStatuses(destinationRoot)) {
      const std::optional<std::string> owner = reportOwner(report);
      if (!owner || owner->empty()) continue;
      // One source that was reached without an error is enough for the report to count as a run.
      const bool readASource = std::any_of(report.sources.begin(), report.sources.end(),
                                           [](const SourceCoverage& s) { return s.reachable && !s.error; });
      reports.push_back(MachineReport{machineID, *owner, report.generatedAt, report.newThisRun, readASource});
    }
  } catch (const std::exception&) {
    // The household screen shows what could be read; a folder that vanished
    // meanwhile is no reason to show nothing.
  }
  return reports;
}

std::string unnamedMachine(const std::string& machineID) {
  return "Mac " + UnicodeText::graphemePrefix(machineID, 8);
}

std::string shownMachineName(const std::string& storedName, const std::string& machineID) {
  if (storedName == MachineIdentity::displayName("")) return PlatformWords::text(storedName);
  // Compares with the exact text unnamedMachine builds, so a change to its wording would stop
  // placeholders stored earlier from being recognised. For the ID "1a2b3c4d5e", the stored "Mac
  // 1a2b3c4d" is shown as "Computer 1a2b3c4d"; other names are returned as stored.
  if (storedName == unnamedMachine(machineID)) return "Computer " + UnicodeText::graphemePrefix(machineID, 8);
  return storedName;
}

int merge(const std::vector<MachineReport>& reports, Household& household,
          const std::map<std::string, std::string>& displayNames) {
  int applied = 0;
  for (const MachineReport& report : reports) {
    // Points into household.members, which the calls below may reallocate, so it is used only up
    // to the copying of the name.
    const ContributingMac* known = nullptr;
    for (const Household::Member& m : household.members) {
      if (m.owner != report.owner) continue;
      for (const ContributingMac& mac : m.macs) {
        if (mac.machineID == report.machineID) {
          known = &mac;
          break;
        }
      }
      // Stops at the first member with this owner, the same one recordRun and addMacWithoutRun
      // will pick.
      break;
    }
    // A known Mac is left alone when the report read nothing, which would add no news, or is not
    // newer than the stored run. Equal times are skipped as well, so merging the same reports
    // again applies none. A known Mac that has never run accepts any report that read a source.
    if (known && (!report.readASource || (known->lastRunAt && *known->lastRunAt >= report.lastRunAt))) continue;

    // A name given by the caller comes first, then the one already stored, and the placeholder
    // only for a Mac not seen before.
    std::string name;
    if (auto it = displayNames.find(report.machineID); it != displayNames.end()) {
      name = it->second;
    } else if (known) {
      name = known->displayName;
    } else {
      name = unnamedMachine(report.machineID);
    }
    if (report.readASource) {
      household.recordRun(report.owner, report.machineID, name, report.lastRunAt, report.messages);
    } else {
      addMacWithoutRun(household, report.owner, report.machineID, name);
    }
    ++applied;
  }
  return applied;
}

}  // namespace tessaly::HouseholdStore
