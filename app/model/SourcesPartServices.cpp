/*
 * Stands between the sources screens and two longer-lived objects: AppState, for the registry,
 * environment, route and last error, and SourcesModel, for scans, analyses and findings. Calls go
 * down to one of the two, and their signals come back up as the interface's own. It keeps no data
 * itself, so a getter answers with what the object behind it holds at that moment. Work started
 * here reports back through those signals, after which the screen reads the getters again.
 */
#include "app/model/SourcesPartServices.h"

#include <stdexcept>

#include "app/model/AppState.h"
#include "app/model/SourcesModel.h"

namespace penwold {

SourcesPartServices::SourcesPartServices(AppState& state, SourcesModel& sources, QObject* parent)
    : SourcesServices(parent), state_(state), sources_(sources) {
  // These signals collapse into changed(), which carries no detail. The braced list compiles only
  // while its signals share one pointer type, so a signal with other parameters needs its own
  // connect.
  for (auto signal : {&AppState::registryChanged, &AppState::destinationRootChanged})
    connect(&state_, signal, this, &SourcesServices::changed);
  for (auto signal :
       {&SourcesModel::isRunningChanged, &SourcesModel::isAnalyzingChanged, &SourcesModel::pendingOwnerChoiceChanged,
        &SourcesModel::identicalGroupsChanged, &SourcesModel::deletionChanged, &SourcesModel::duplicateFindingsChanged,
        &SourcesModel::thisMacFolderChanged})
    connect(&sources_, signal, this, &SourcesServices::changed);
  // Qt runs connections in the order they were made, so for the first three of these changed()
  // goes out before the specific signal. findingsDropped and statusesLooked do not raise changed()
  // at all.
  connect(&sources_, &SourcesModel::deletionChanged, this, &SourcesServices::deletionChanged);
  connect(&sources_, &SourcesModel::duplicateFindingsChanged, this, &SourcesServices::duplicateFindingsChanged);
  connect(&sources_, &SourcesModel::isRunningChanged, this, &SourcesServices::isRunningChanged);
  connect(&sources_, &SourcesModel::findingsDropped, this, &SourcesServices::findingsDropped);
  connect(&sources_, &SourcesModel::sourceStatusesLooked, this, &SourcesServices::statusesLooked);
}

// Returned by value: a list the caller holds does not follow later registry changes.
std::vector<tessaly::Source> SourcesPartServices::sources() const {
  return state_.registry()->sources;
}
// Asks the registry during the call, unlike lookedStatuses(), which hands back what an earlier
// lookAtStatuses() gathered.
tessaly::SourceStatus SourcesPartServices::status(const tessaly::Source& s) const {
  return state_.registry()->status(s);
}
bool SourcesPartServices::isRunning() const {
  return sources_.isRunning();
}
bool SourcesPartServices::isAnalyzing() const {
  return sources_.isAnalyzing();
}
std::optional<std::string> SourcesPartServices::pendingOwnerChoice() const {
  return sources_.pendingOwnerChoice();
}
std::vector<std::vector<std::string>> SourcesPartServices::identicalGroups() const {
  return sources_.identicalGroups();
}
std::optional<tessaly::DeletionSafetyReport> SourcesPartServices::deletion() const {
  return sources_.deletion();
}
// Replaces the interface's default, which would count a report as current merely because one
// exists.
bool SourcesPartServices::deletionCurrent() const {
  return sources_.deletionCurrent();
}
std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> SourcesPartServices::duplicateFindings() const {
  return sources_.duplicateFindings();
}
bool SourcesPartServices::thisMacSource() const {
  // Registered under another id counts too: connecting it again could only
  // be refused.
  return sources_.thisMacFolderSource().has_value();
}
bool SourcesPartServices::messagesDatabaseExists() const {
  return sources_.messagesDatabaseExists();
}
std::vector<std::string> SourcesPartServices::existingOwners() const {
  return state_.existingOwners();
}
// Empty when the environment has no user, so callers must cope with a blank name.
std::string SourcesPartServices::accountName() const {
  return state_.environment().user ? state_.environment().user->loginName() : std::string();
}
tessaly::TimePoint SourcesPartServices::now() const {
  return state_.environment().clock ? state_.environment().clock->now() : tessaly::TimePoint::now();
}
void SourcesPartServices::connectThisMac() {
  sources_.connectThisMac();
}
void SourcesPartServices::scanAll() {
  sources_.scanAll(std::nullopt, true, false);
}
void SourcesPartServices::analyzeDeletion() {
  sources_.analyzeDeletion();
}
void SourcesPartServices::recheckDeletion() {
  sources_.recheckDeletionBasis();
}
void SourcesPartServices::lookAtStatuses() {
  sources_.lookAtSourceStatuses();
}
std::map<std::string, tessaly::SourceStatus> SourcesPartServices::lookedStatuses() const {
  return sources_.sourceStatuses();
}
void SourcesPartServices::analyzeDuplicates() {
  sources_.analyzeDuplicates();
}
void SourcesPartServices::removeSource(const std::string& id) {
  sources_.removeSource(id);
}
bool SourcesPartServices::exportDryRunScript(const std::string& path) {
  return sources_.exportDryRunScript(path);
}
void SourcesPartServices::confirmArchiveOwner(const std::string& name) {
  sources_.confirmArchiveOwner(name);
}

// Only std::invalid_argument counts as a refusal: its text becomes the last error, and nothing is
// saved or announced. Any other exception passes to the caller. The announcement comes last so
// that whoever reacts to it finds the registry already changed.
void SourcesPartServices::addSource(const tessaly::Source& source) {
  try {
    state_.registry()->add(source);
  } catch (const std::invalid_argument& error) {
    state_.setLastError(std::string(error.what()));
    return;
  }
  state_.saveRegistry("add " + source.id);
  state_.announceRegistryChange();
}

void SourcesPartServices::goToHousehold() {
  state_.setRoute(Route::household);
}
// Ends in the same last error as a refusal in addSource(), converted to UTF-8.
void SourcesPartServices::reportError(const QString& text) {
  state_.setLastError(text.toStdString());
}

}  // namespace penwold
