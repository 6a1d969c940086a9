#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backup/Household.h"
#include "common/TimePoint.h"

namespace penwold {

class AppModel;

// What the "Your Macs" screen reads of the application model and asks of
// it. Built over an AppModel by the program; a test hands in its own.
struct HouseholdFacts {
  std::function<tessaly::Household()> household;
  std::function<std::optional<std::string>()> loadProblem;
  std::function<std::string()> machineID;
  std::function<bool()> hasSources;
  // Household.unlink of the owner, then the household saved.
  std::function<void(const std::string& owner)> unlink;
  std::function<void(const std::string& machineID, const std::string& name)> renameMac;
  std::function<void()> refresh;
  // Switches the main window to the sources route.
  std::function<void()> showSources;

  static HouseholdFacts of(AppModel& app);
};

}  // namespace penwold
