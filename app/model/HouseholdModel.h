#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "app/model/Jobs.h"
#include "backup/Household.h"
#include "records/CoverageReport.h"

namespace penwold {

class AppState;

// The household screen's record (household.json: the members, their Macs and
// their runs) and this computer's identity in it. Part of AppModel (see there
// for the rules every part follows).
class HouseholdModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::string machineID READ machineID NOTIFY machineIDChanged)
  Q_PROPERTY(std::string machineName READ machineName NOTIFY machineNameChanged)
  Q_PROPERTY(tessaly::Household household READ household WRITE setHousehold NOTIFY householdChanged)
  Q_PROPERTY(
      std::optional<std::string> householdLoadProblem READ householdLoadProblem NOTIFY householdLoadProblemChanged)

 public:
  // The computer's shown name, and a maker of new machine ids.
  HouseholdModel(AppState& state, const std::string& hostName, std::function<std::string()> generateMachineID);
  ~HouseholdModel() override;

  // Start-up: this computer's machine id (made once and kept in the settings
  // folder), then household.json.
  void resolveMachineIdentity();
  void loadHousehold();
  // Takes this computer's id again from the settings folder, where a night
  // may have changed it (its identity file turned out to be a copy of
  // another computer's); mints none. An id that cannot be read now leaves
  // the one held.
  void lookAgainAtMachineIdentity();

  const std::string& machineID() const { return machineID_; }
  const std::string& machineName() const { return machineName_; }

  const tessaly::Household& household() const { return household_; }
  // The household screens change the record through updateHousehold().
  void setHousehold(tessaly::Household household);
  const std::optional<std::string>& householdLoadProblem() const { return householdLoadProblem_; }

  // Re-reads household.json, then merges in the runs other computers
  // reported under the archive root.
  void refreshHousehold();
  void renameMac(const std::string& machineID, const std::string& name);
  // Applies the change to household.json as it is on disk (a locked
  // read-change-write) and shows the result; when it cannot be saved, to
  // the record shown, with the error.
  void updateHousehold(const std::function<void(tessaly::Household&)>& change);
  // Records a finished run of this computer for the current owner, who
  // becomes the host when the household has none.
  void recordRun(const tessaly::CoverageReport& report);

  // The lastError sentence for a household.json that could not be read.
  static std::string householdProblemText(const std::string& householdPath, const std::string& reason);

 Q_SIGNALS:
  void machineIDChanged();
  void machineNameChanged();
  void householdChanged();
  void householdLoadProblemChanged();

 private:
  void setHouseholdLoadProblem(std::optional<std::string> problem);
  void setMachineID(std::string machineID);

  AppState& state_;
  std::function<std::string()> generateMachineID_;
  std::string machineID_;
  std::string machineName_;
  tessaly::Household household_;
  std::optional<std::string> householdLoadProblem_;

  // Declared last, so it goes first and no job's step reaches a
  // half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold
