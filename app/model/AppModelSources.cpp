#include "app/model/AppModelSources.h"

#include <stdexcept>

#include "app/model/AppModel.h"

namespace penwold {

AppModelSources::AppModelSources(AppModel& app, QObject* parent) : SourcesServices(parent), app_(app) {
  for (auto signal : {&AppModel::registryChanged, &AppModel::isRunningChanged, &AppModel::isAnalyzingChanged,
                      &AppModel::pendingOwnerChoiceChanged, &AppModel::identicalGroupsChanged,
                      &AppModel::deletionChanged, &AppModel::duplicateFindingsChanged,
                      &AppModel::destinationRootChanged})
    connect(&app_, signal, this, &SourcesServices::changed);
  connect(&app_, &AppModel::deletionChanged, this, &SourcesServices::deletionChanged);
  connect(&app_, &AppModel::duplicateFindingsChanged, this, &SourcesServices::duplicateFindingsChanged);
  connect(&app_, &AppModel::isRunningChanged, this, &SourcesServices::isRunningChanged);
}

std::vector<tessaly::Source> AppModelSources::sources() const { return app_.registry()->sources; }
tessaly::SourceStatus AppModelSources::status(const tessaly::Source& s) const { return app_.registry()->status(s); }
bool AppModelSources::isRunning() const { return app_.isRunning(); }
bool AppModelSources::isAnalyzing() const { return app_.isAnalyzing(); }
std::optional<std::string> AppModelSources::pendingOwnerChoice() const { return app_.pendingOwnerChoice(); }
std::vector<std::vector<std::string>> AppModelSources::identicalGroups() const { return app_.identicalGroups(); }
std::optional<tessaly::DeletionSafetyReport> AppModelSources::deletion() const { return app_.deletion(); }
std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> AppModelSources::duplicateFindings() const {
  return app_.duplicateFindings();
}
bool AppModelSources::thisMacSource() const { return app_.thisMacSource(); }
bool AppModelSources::messagesDatabaseExists() const { return app_.messagesDatabaseExists(); }
std::vector<std::string> AppModelSources::existingOwners() const { return app_.existingOwners(); }
std::string AppModelSources::accountName() const {
  return app_.environment().user ? app_.environment().user->loginName() : std::string();
}
tessaly::TimePoint AppModelSources::now() const {
  return app_.environment().clock ? app_.environment().clock->now() : tessaly::TimePoint::now();
}
void AppModelSources::connectThisMac() { app_.connectThisMac(); }
void AppModelSources::scanAll() { app_.scanAll(std::nullopt, true, false); }
void AppModelSources::analyzeDeletion() { app_.analyzeDeletion(); }
void AppModelSources::analyzeDuplicates() { app_.analyzeDuplicates(); }
void AppModelSources::removeSource(const std::string& id) { app_.removeSource(id); }
void AppModelSources::exportDryRunScript(const std::string& path) { app_.exportDryRunScript(path); }
void AppModelSources::confirmArchiveOwner(const std::string& name) { app_.confirmArchiveOwner(name); }

void AppModelSources::addSource(const tessaly::Source& source) {
  try {
    app_.registry()->add(source);
  } catch (const std::invalid_argument& error) {
    app_.setLastError(std::string(error.what()));
    return;
  }
  app_.saveRegistry("add " + source.id);
  app_.announceRegistryChange();
}

void AppModelSources::goToHousehold() { app_.setRoute(Route::household); }
void AppModelSources::reportError(const QString& text) { app_.setLastError(text.toStdString()); }

}  // namespace penwold
