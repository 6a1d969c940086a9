#include "app/model/ReadingPartServices.h"

#include "app/model/AppState.h"
#include "app/model/ReadingModel.h"
#include "app/model/SourcesModel.h"

namespace penwold {

ReadingPartServices::ReadingPartServices(AppState& state, SourcesModel& sources, ReadingModel& reading, QObject* parent)
    : ReadingServices(parent), state_(state), sources_(sources), reading_(reading) {
  connect(&state_, &AppState::registryChanged, this, &ReadingServices::sourcesChanged);
  connect(&sources_, &SourcesModel::isRunningChanged, this, &ReadingServices::isRunningChanged);
  connect(&reading_, &ReadingModel::overridesChanged, this, &ReadingServices::namesChanged);
}

ReadingPartServices& ReadingPartServices::of(AppState& state, SourcesModel& sources, ReadingModel& reading) {
  if (auto* shared = state.findChild<ReadingPartServices*>(QString(), Qt::FindDirectChildrenOnly)) return *shared;
  return *new ReadingPartServices(state, sources, reading, &state);
}

std::vector<std::string> ReadingPartServices::owners() const {
  return state_.owners();
}

bool ReadingPartServices::hasSources() const {
  return state_.registry() && !state_.registry()->sources.empty();
}

bool ReadingPartServices::isRunning() const {
  return sources_.isRunning();
}

std::string ReadingPartServices::archiveRoot() const {
  return state_.destinationRoot();
}

tessaly::ResolvedName ReadingPartServices::resolve(const std::string& handle) const {
  return reading_.resolver()->resolve(handle, std::nullopt);
}

ReadingServices::NameResolver ReadingPartServices::nameResolver() const {
  // The resolver keeps its own lock, so it is shared with the job as it is.
  return
      [resolver = reading_.resolver()](const std::string& handle) { return resolver->resolve(handle, std::nullopt); };
}

void ReadingPartServices::setOwnName(const std::string& handle, const std::string& name) {
  tessaly::ContactOverrides overrides = reading_.overrides();
  overrides.set(handle, name);
  reading_.setOverrides(std::move(overrides));
  reading_.saveContactOverrides();
  Q_EMIT namesChanged();
}

void ReadingPartServices::removeOwnName(const std::string& handle) {
  tessaly::ContactOverrides overrides = reading_.overrides();
  overrides.removeNameOf(handle);
  reading_.setOverrides(std::move(overrides));
  reading_.saveContactOverrides();
  Q_EMIT namesChanged();
}

void ReadingPartServices::goToSources() {
  state_.setRoute(Route::sources);
}

void ReadingPartServices::scanAll() {
  sources_.scanAll(std::nullopt, true, false);
}

void ReadingPartServices::reportError(const QString& text) {
  state_.setLastError(text.toStdString());
}

}  // namespace penwold
