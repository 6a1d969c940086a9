/*
 * Answers the reading screens' questions by asking the app model, or its reading and sources
 * parts, at the moment of the call, so it keeps no copy that could go stale. Changes to the source
 * list, a run and the names are passed on as the interface's own signals. Name edits go the other
 * way: into the reading part's overrides, then to a save, then out as namesChanged.
 */
#include "app/model/AppModelReading.h"

#include "app/model/AppModel.h"

namespace penwold {

AppModelReading::AppModelReading(AppModel& app, QObject* parent) : ReadingServices(parent), app_(app) {
  connect(&app_, &AppModel::registryChanged, this, &ReadingServices::sourcesChanged);
  connect(&app_.sources(), &SourcesModel::isRunningChanged, this, &ReadingServices::isRunningChanged);
  connect(&app_.reading(), &ReadingModel::overridesChanged, this, &ReadingServices::namesChanged);
}

AppModelReading& AppModelReading::of(AppModel& app) {
  // The model's own child list is the registry of this instance: the one made below gets the model
  // as parent, so the next call finds it here.
  if (auto* shared = app.findChild<AppModelReading*>(QString(), Qt::FindDirectChildrenOnly)) return *shared;
  return *new AppModelReading(app, &app);
}

std::vector<std::string> AppModelReading::owners() const {
  return app_.owners();
}

bool AppModelReading::hasSources() const {
  return app_.registry() && !app_.registry()->sources.empty();
}

bool AppModelReading::isRunning() const {
  return app_.sources().isRunning();
}

std::string AppModelReading::archiveRoot() const {
  return app_.destinationRoot();
}

tessaly::ResolvedName AppModelReading::resolve(const std::string& handle) const {
  return app_.reading().resolver()->resolve(handle, std::nullopt);
}

// The closure holds the resolver current at this call and not this object, so a job running it
// never reaches into the model.
ReadingServices::NameResolver AppModelReading::nameResolver() const {
  // The resolver keeps its own lock, so it is shared with the job as it is.
  return [resolver = app_.reading().resolver()](const std::string& handle) {
    return resolver->resolve(handle, std::nullopt);
  };
}

void AppModelReading::setOwnName(const std::string& handle, const std::string& name) {
  // Edits a copy and hands it back whole; the save takes no argument, so the new set must be in
  // place before it.
  tessaly::ContactOverrides overrides = app_.reading().overrides();
  overrides.set(handle, name);
  app_.reading().setOverrides(std::move(overrides));
  app_.reading().saveContactOverrides();
  Q_EMIT namesChanged();
}

void AppModelReading::removeOwnName(const std::string& handle) {
  tessaly::ContactOverrides overrides = app_.reading().overrides();
  overrides.removeNameOf(handle);
  app_.reading().setOverrides(std::move(overrides));
  app_.reading().saveContactOverrides();
  Q_EMIT namesChanged();
}

void AppModelReading::goToSources() {
  app_.setRoute(Route::sources);
}

void AppModelReading::scanAll() {
  app_.sources().scanAll(std::nullopt, true, false);
}

void AppModelReading::reportError(const QString& text) {
  app_.setLastError(text.toStdString());
}

}  // namespace penwold
