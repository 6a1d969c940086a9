/*
 * Binds each callback to one AppModel, so a call reads or changes the model as it is at that
 * moment, not as it was when the struct was built.
 */
#include "app/model/BackupAppFacts.h"

#include "app/model/AppModel.h"

namespace penwold {

// The lambdas hold `app` by reference, so the model must outlive the returned struct and its
// copies.
BackupAppFacts BackupAppFacts::of(AppModel& app) {
  BackupAppFacts f;
  f.owners = [&app] { return app.owners(); };
  f.destinationRoot = [&app] { return app.destinationRoot(); };
  f.existingOwners = [&app] { return app.existingOwners(); };
  f.currentOwner = [&app] { return app.currentOwner().owner; };
  f.setLastError = [&app](std::optional<std::string> text) { app.setLastError(std::move(text)); };
  f.setArchiveOwner = [&app](const std::string& owner) { app.setArchiveOwner(owner); };
  f.refreshHousehold = [&app] { app.household().refreshHousehold(); };
  // `done` is only passed on; nothing here calls it.
  f.installSchedule = [&app](std::function<void(std::optional<std::string>)> done) {
    app.health().installSchedule(std::move(done));
  };
  f.scheduleInstalled = [&app] { return app.health().scheduleInstalled(); };
  f.outputArchive = [&app] { return app.outputArchive(); };
  return f;
}

}  // namespace penwold
