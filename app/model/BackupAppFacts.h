#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proof/OutputGuard.h"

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
  std::function<void(std::optional<std::string>)> setLastError;
  std::function<void(const std::string&)> setArchiveOwner;
  std::function<void()> refreshHousehold;
  // Installs the nightly run, the one way every screen does (the health
  // part's, off the main thread); `done` hears the failure's sentence, or
  // nothing, on the main thread.
  std::function<void(std::function<void(std::optional<std::string>)> done)> installSchedule;
  // Whether the nightly run is on disk now.
  std::function<bool()> scheduleInstalled;
  // What a file saved at a path the user chose must not replace (the
  // recovery key file); empty: the guard knows only the default source list.
  std::function<tessaly::OutputGuard::Archive()> outputArchive;

  static BackupAppFacts of(AppModel& app);
};

}  // namespace penwold
