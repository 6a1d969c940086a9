/*
 * Binds each function of the struct to a lambda that asks the AppModel at the moment of the call,
 * so a caller sees current values and not those from when of() ran. The lambdas hold the model by
 * reference, so it must outlive each copy of the facts.
 */
#include "app/model/HouseholdFacts.h"

#include "app/model/AppModel.h"
#include "app/model/Route.h"
#include "settings/SourceRegistry.h"

namespace penwold {

HouseholdFacts HouseholdFacts::of(AppModel& app) {
  HouseholdFacts f;
  f.household = [&app] { return app.household().household(); };
  f.loadProblem = [&app] { return app.household().householdLoadProblem(); };
  f.machineID = [&app] { return app.household().machineID(); };
  f.hasSources = [&app] { return app.registry() && !app.registry()->sources.empty(); };
  f.unlink = [&app](const std::string& owner) {
    app.household().updateHousehold([&](tessaly::Household& household) { household.unlink(owner); });
  };
  f.renameMac = [&app](const std::string& id, const std::string& name) { app.household().renameMac(id, name); };
  f.refresh = [&app] { app.household().refreshHousehold(); };
  f.showSources = [&app] { app.setRoute(Route::sources); };
  return f;
}

}  // namespace penwold
