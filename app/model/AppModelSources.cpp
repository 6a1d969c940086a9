/*
 * Answers the sources screens from the app model: the list and each source's status come from the
 * shared registry, runs, analyses and findings from the sources part. Answers are returned by
 * value, so a caller's copy stays as it was when the model moves on. Changes from both places are
 * merged into one changed() signal, after which a screen asks again for what it shows. Commands
 * are passed straight on, except adding a source, which is put together here.
 */
#include "app/model/AppModelSources.h"

#include <stdexcept>

#include "app/model/AppModel.h"

namespace penwold {

AppModelSources::AppModelSources(AppModel& app, QObject* parent) : SourcesServices(parent), app_(app) {
  for (auto signal : {&AppModel::registryChanged, &AppModel::destinationRootChanged})
    connect(&app_, signal, this, &SourcesServices::changed);
  for (auto signal :
       {&SourcesModel::isRunningChanged, &SourcesModel::isAnalyzingChanged, &SourcesModel::pendingOwnerChoiceChanged,
        &SourcesModel::identicalGroupsChanged, &SourcesModel::deletionChanged, &SourcesModel::duplicateFindingsChanged})
    connect(&app_.sources(), signal, this, &SourcesServices::changed);
  // These three signals are also connected to changed() above. Qt calls connections in the order
  // they were made, so one deletionChanged from the sources part gives changed() first and
  // deletionChanged() second.
  connect(&app_.sources(), &SourcesModel::deletionChanged, this, &SourcesServices::deletionChanged);
  connect(&app_.sources(), &SourcesModel::duplicateFindingsChanged, this, &SourcesServices::duplicateFindingsChanged);
  connect(&app_.sources(), &SourcesModel::isRunningChanged, this, &SourcesServices::isRunningChanged);
}

std::vector<tessaly::Source> AppModelSources::sources() const { return app_.registry()->sources; }
tessaly::SourceStatus AppModelSources::status(const tessaly::Source& s) const { return app_.registry()->status(s); }
bool AppModelSources::isRunning() const {
  return app_.sources().isRunning();
}
bool AppModelSources::isAnalyzing() const {
  return app_.sources().isAnalyzing();
}
std::optional<std::string> AppModelSources::pendingOwnerChoice() const {
  return app_.sources().pendingOwnerChoice();
}
std::vector<std::vector<std::string>> AppModelSources::identicalGroups() const {
  return app_.sources().identicalGroups();
}
std::optional<tessaly::DeletionSafetyReport> AppModelSources::deletion() const {
  return app_.sources().deletion();
}
std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> AppModelSources::duplicateFindings() const {
  return app_.sources().duplicateFindings();
}
bool AppModelSources::thisMacSource() const {
  // Registered under another id counts too: connecting it again could only
  // be refused.
  return app_.sources().thisMacFolderSource().has_value();
}
bool AppModelSources::messagesDatabaseExists() const {
  return app_.sources().messagesDatabaseExists();
}
std::vector<std::string> AppModelSources::existingOwners() const { return app_.existingOwners(); }
std::string AppModelSources::accountName() const {
  return app_.environment().user ? app_.environment().user->loginName() : std::string();
}
tessaly::TimePoint AppModelSources::now() const {
  // An injected clock decides the time, so a test can fix it; without one the system's time is
  // used.
  return app_.environment().clock ? app_.environment().clock->now() : tessaly::TimePoint::now();
}
void AppModelSources::connectThisMac() {
  app_.sources().connectThisMac();
}
void AppModelSources::scanAll() {
  // Passes the same arguments as AppModelReading::scanAll, so a scan started from either set of
  // screens runs alike.
  app_.sources().scanAll(std::nullopt, true, false);
}
void AppModelSources::analyzeDeletion() {
  app_.sources().analyzeDeletion();
}
void AppModelSources::analyzeDuplicates() {
  app_.sources().analyzeDuplicates();
}
void AppModelSources::removeSource(const std::string& id) {
  app_.sources().removeSource(id);
}
bool AppModelSources::exportDryRunScript(const std::string& path) {
  return app_.sources().exportDryRunScript(path);
}
void AppModelSources::confirmArchiveOwner(const std::string& name) {
  app_.sources().confirmArchiveOwner(name);
}

void AppModelSources::addSource(const tessaly::Source& source) {
  try {
    app_.registry()->add(source);
  } catch (const std::invalid_argument& error) {
    // A refused source ends here: the reason goes to lastError, and nothing is saved or announced.
    // Only std::invalid_argument is taken as a refusal.
    app_.setLastError(std::string(error.what()));
    return;
  }
  // The source is already in the shared list, so the announcement follows even when the save fails
  // and leaves its error. For the id "phone" that error names the action "add phone".
  app_.saveRegistry("add " + source.id);
  app_.announceRegistryChange();
}

void AppModelSources::goToHousehold() { app_.setRoute(Route::household); }
void AppModelSources::reportError(const QString& text) { app_.setLastError(text.toStdString()); }

}  // namespace penwold
