#pragma once

#include <functional>
#include <string>
#include <vector>

namespace penwold {

class AppModel;

// What the backup screens read of the application model: the owners of the
// registered sources and the archive root. The screens built over an
// AppModel read it there; a test hands in fixed values.
struct BackupAppFacts {
  std::function<std::vector<std::string>()> owners;
  std::function<std::string()> destinationRoot;

  static BackupAppFacts of(const AppModel& app);
};

}  // namespace penwold
