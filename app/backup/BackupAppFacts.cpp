/*
 * Wraps a model in two getters that read it at each call, so the model must outlive them.
 */
#include "app/backup/BackupAppFacts.h"

#include "app/shell/AppModel.h"

namespace penwold {

BackupAppFacts BackupAppFacts::of(const AppModel& app) {
  return {[&app] { return app.owners(); }, [&app] { return app.destinationRoot(); }};
}

}  // namespace penwold
