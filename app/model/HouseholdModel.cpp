/*
 * Keeps the household in memory in step with the household file and with what the machines report.
 * Edits go through updateHousehold, which has the store apply them and then publishes what the
 * store returned; loading runs from the file straight to the setters. The setters emit only when
 * assign reports a difference. Recording a run needs machineID_, so resolveMachineIdentity or
 * lookAgainAtMachineIdentity has to have set it first.
 */
#include "app/model/HouseholdModel.h"

#include <map>
#include <utility>

#include "app/model/AppState.h"
#include "app/model/ModelFields.h"
#include "backup/HouseholdStore.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "settings/MachineIdentity.h"

namespace penwold {

HouseholdModel::HouseholdModel(AppState& state, const std::string& hostName,
                               std::function<std::string()> generateMachineID)
    : state_(state),
      generateMachineID_(std::move(generateMachineID)),
      machineName_(tessaly::MachineIdentity::displayName(hostName)),
      jobs_(state.environment().executor) {
  household_.name = "Your Macs";
}

HouseholdModel::~HouseholdModel() = default;

void HouseholdModel::resolveMachineIdentity() {
  try {
    setMachineID(
        tessaly::MachineIdentity::resolve(state_.configDir(), generateMachineID_, state_.environment().clock->now()));
  } catch (const std::exception& e) {
    // An empty id stands for an unknown machine: recordRun then does nothing, and refreshHousehold
    // adds no name for this one.
    setMachineID({});
    state_.setLastError(errorText(e));
  }
}

void HouseholdModel::lookAgainAtMachineIdentity() {
  // With no id stored, the one already held stays.
  if (auto stored = tessaly::MachineIdentity::stored(state_.configDir())) setMachineID(std::move(*stored));
}

void HouseholdModel::setMachineID(std::string machineID) {
  if (assign(machineID_, std::move(machineID))) Q_EMIT machineIDChanged();
}

void HouseholdModel::setHousehold(tessaly::Household household) {
  if (assign(household_, std::move(household))) Q_EMIT householdChanged();
}

void HouseholdModel::setHouseholdLoadProblem(std::optional<std::string> problem) {
  if (assign(householdLoadProblem_, std::move(problem))) Q_EMIT householdLoadProblemChanged();
}

void HouseholdModel::loadHousehold() {
  const std::string& configDir = state_.configDir();
  const tessaly::HouseholdStore::LoadResult result = tessaly::HouseholdStore::load(configDir);
  if (const auto household = result.household()) {
    setHouseholdLoadProblem(std::nullopt);
    setHousehold(*household);
  } else if (result.isUnreadable()) {
    const std::string reason = result.problem().value_or("");
    setHouseholdLoadProblem(reason);
    state_.setLastError(householdProblemText(tessaly::HouseholdStore::path(configDir), reason));
  } else {
    // Neither loaded nor unreadable: an earlier problem is cleared, but the household in memory is
    // kept.
    setHouseholdLoadProblem(std::nullopt);
  }
}

void HouseholdModel::refreshHousehold() {
  lookAgainAtMachineIdentity();
  loadHousehold();
  const std::string root = state_.destinationRoot();
  // Built after the two reads above, since it draws on both the id and the loaded household.
  // emplace keeps the first name found for an id, while the assignment after the loop overrides
  // what the household holds for this machine.
  std::map<std::string, std::string> names;
  for (const auto& member : household_.members)
    for (const auto& mac : member.macs) names.emplace(mac.machineID, mac.displayName);
  if (!machineID_.empty()) names[machineID_] = machineName_;
  using Reports = decltype(tessaly::HouseholdStore::machineReports(root));
  jobs_.start<Reports>(
      Jobs::Lane::work, [root](const JobToken&) { return tessaly::HouseholdStore::machineReports(root); },
      [this, names](Reports reports) {
        // A trial merge on a copy: zero means the reports bring nothing new, so no update is
        // started. Otherwise the merge is done again inside updateHousehold, on the household
        // handed over there, which can differ from this copy.
        tessaly::Household copy = household_;
        if (tessaly::HouseholdStore::merge(reports, copy, names) == 0) return;
        updateHousehold([&](tessaly::Household& h) { tessaly::HouseholdStore::merge(reports, h, names); });
      },
      [this](const auto& escaped) { state_.reportEscaped(escaped); });
}

void HouseholdModel::renameMac(const std::string& machineID, const std::string& name) {
  const std::string trimmed = tessaly::UnicodeText::trimmed(name);
  if (trimmed.empty()) {
    state_.setLastError(tessaly::PlatformWords::text("A Mac's name cannot be blank."));
    return;
  }
  // Both loops run to the end, so the name changes wherever the id appears; an id found nowhere
  // changes no name.
  updateHousehold([&](tessaly::Household& updated) {
    for (auto& member : updated.members)
      for (auto& mac : member.macs)
        if (mac.machineID == machineID) mac.displayName = trimmed;
  });
}

void HouseholdModel::updateHousehold(const std::function<void(tessaly::Household&)>& change) {
  // Applied to household.json as it is now, under its lock, so a change
  // another process made meanwhile is kept rather than overwritten.
  try {
    setHousehold(
        tessaly::HouseholdStore::update(state_.configDir(), change, householdLoadProblem_.has_value(), household_));
  } catch (const std::exception& e) {
    // The change is applied in memory all the same, so it shows until the program quits. It may
    // already have run on another household object before the failure, so a change passed in must
    // give the right result when it is run a second time.
    tessaly::Household local = household_;
    change(local);
    setHousehold(std::move(local));
    state_.setLastError("Could not save your household: " +
                        thenSentence(errorText(e), "The change may be lost when you quit."));
  }
}

void HouseholdModel::recordRun(const tessaly::CoverageReport& report) {
  if (machineID_.empty()) return;
  const std::string owner = state_.currentOwner().owner;
  if (owner.empty()) return;
  const std::string machineID = machineID_;
  const std::string machineName = machineName_;
  updateHousehold([&](tessaly::Household& updated) {
    updated.recordRun(owner, machineID, machineName, report.generatedAt, report.newThisRun);
    // While there is no host, the owner of the recorded run becomes one: if A and B are both
    // members and B runs first, B takes the role, and a later run by A leaves it there.
    if (!updated.host()) {
      for (tessaly::Household::Member& member : updated.members) {
        if (member.owner != owner) continue;
        member.role = tessaly::Household::Role::host;
        break;
      }
    }
  });
}

std::string HouseholdModel::householdProblemText(const std::string& householdPath, const std::string& reason) {
  return "Your household file at " + householdPath + " could not be read (" + reason + "). " +
         "It is NOT being overwritten, so the file is still on disk. " + "Repair or move it aside, then restart.";
}

}  // namespace penwold
