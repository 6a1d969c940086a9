#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace penwold {

class AppModel;

// What the backup and household screens read of the application model, and
// the few things they ask of it. The screens built over an AppModel use it
// directly; a test hands in its own values and records the calls.
struct BackupAppFacts {
  std::function<std::vector<std::string>()> owners;
  std::function<std::string()> destinationRoot;
  std::function<std::vector<std::string>()> existingOwners;
  std::function<std::string()> currentOwner;
  std::function<std::string()> configDir;
  std::function<std::string()> machineID;
  std::function<void(std::optional<std::string>)> setLastError;
  std::function<void(const std::string&)> setArchiveOwner;
  std::function<void()> refreshHousehold;

  static BackupAppFacts of(AppModel& app);
};

}  // namespace penwold
