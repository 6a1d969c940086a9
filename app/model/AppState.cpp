/*
 * Holds the state the app's model parts share and signals its changes. Start-up runs in order:
 * openSettingsFolder names the folder that loadRegistry and restoreDestinationRoot build their
 * paths from, and registry_ stays null until loadRegistry has run, so saves and owner lists need
 * it first. A new archive root flows from setDestinationRoot through reloadStatus and applyStatus
 * to setReport. The owner queries compute their answers on each call from the registry, the stored
 * defaults and the archive folder.
 */
#include "app/model/AppState.h"

#include <set>
#include <utility>

#include "app/model/ModelFields.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "settings/SettingsLayout.h"

namespace penwold {

namespace Path = tessaly::Path;

namespace {

// The settings folder for a home folder: the XDG data folder when `home` is
// this process's own home (so the app and qxctl agree), else the default
// place under `home` (a test's temporary home).
std::string settingsFolderFor(const std::string& home) {
  // The two folders are compared as text. A test home of /tmp/h differs from the process's own and
  // gives /tmp/h/.local/share/Tessaly.
  if (home == tessaly::PlatformPaths::homeFolder()) return tessaly::PlatformPaths::settingsFolder();
  return Path::join(home, ".local/share/Tessaly");
}

}  // namespace

// home_ is read through env_, not through the moved-from parameter. This works because the class
// declares env_ before home_, and members are initialised in declaration order.
AppState::AppState(AppEnvironment env, QObject* parent)
    : QObject(parent), env_(std::move(env)), home_(env_.user->homeFolder()) {}

// ---------------------------------------------------------------- start-up

void AppState::openSettingsFolder() {
  configDir_ = settingsFolderFor(home_);
  try {
    tessaly::FileSystem::createFolders(configDir_);
  } catch (const std::exception&) {
  }
}

void AppState::loadRegistry() {
  auto [registry, outcome] = tessaly::SourceRegistry::loadOrReport(tessaly::SettingsLayout(configDir_).sourcesPath());
  registry_ = registry;
  // The reason is taken only from an outcome that blocks writing; with any other outcome the field
  // is cleared, even if there is a problem to report.
  registry_->writesBlockedReason = outcome.blocksWriting() ? outcome.problem() : std::nullopt;
}

void AppState::restoreDestinationRoot() {
  const QVariant storedRoot = env_.defaults->value("destinationRoot");
  // An unset value and a stored empty string both lead to the default root.
  const std::string root = storedRoot.isValid() ? storedRoot.toString().toStdString() : std::string();
  destinationRoot_ = root.empty() ? tessaly::SettingsLayout(configDir_).defaultArchiveRoot() : root;
}

// ---------------------------------------------------------------- published fields

void AppState::setRoute(Route route) {
  if (assign(route_, route)) Q_EMIT routeChanged();
}

void AppState::announceRegistryChange() {
  Q_EMIT registryChanged();
  Q_EMIT registryEdited();
}

void AppState::saveRegistry(const std::string& action) {
  try {
    // Nothing is rolled back when the save throws: the caller's change stays in registry_ for this
    // run, and the error warns that it may not outlast it.
    registry_->save();
  } catch (const std::exception& e) {
    setLastError("Could not save your source list (" + action +
                 "): " + thenSentence(errorText(e), "The change may be lost when you quit."));
  }
}

void AppState::setDestinationRoot(const std::string& path) {
  // The root is set before reloadStatus, which reads the status from destinationRoot_. Choosing
  // the same folder again emits no destinationRootChanged, but still stores the path and re-reads
  // the status.
  if (assign(destinationRoot_, path)) Q_EMIT destinationRootChanged();
  env_.defaults->setValue("destinationRoot", QString::fromStdString(path));
  reloadStatus();
}

void AppState::setReport(std::optional<tessaly::CoverageReport> report) {
  // CoverageReport has no equality; every publication is announced.
  report_ = std::move(report);
  // Remembers which folder the report belongs to, so applyStatus can tell a report of the current
  // root from one left by an earlier root.
  reportRoot_ = destinationRoot_;
  Q_EMIT reportChanged();
}

void AppState::reloadStatus() {
  applyStatus(tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(destinationRoot_).statusPath()),
              tessaly::FileSystem::isFolder(destinationRoot_));
}

void AppState::applyStatus(std::optional<tessaly::CoverageReport> status, bool rootReachable) {
  // A drive that is away says nothing of the archive's last run: the report
  // last read from this folder stays until the folder is back.
  if (!rootReachable && report_ && reportRoot_ == destinationRoot_) return;
  // After a switch from /a to an unreachable /b, reportRoot_ is still /a, so the old report is
  // replaced even if `status` is none. Otherwise /b would be shown with the report of /a.
  setReport(std::move(status));
}

void AppState::setLastError(std::optional<std::string> text) {
  if (assign(lastError_, std::move(text))) Q_EMIT lastErrorChanged();
}

void AppState::reportEscaped(const std::optional<std::string>& escaped) {
  // None leaves an earlier error standing; a job that ends well does not clear it.
  if (escaped) setLastError(*escaped);
}

std::string AppState::archiveOwner() const {
  const QVariant value = env_.defaults->value("archiveOwner");
  return value.isValid() ? value.toString().toStdString() : std::string();
}

void AppState::setArchiveOwner(const std::string& owner) {
  // archiveOwner() gives "" both for an unset default and for a stored empty one. The validity
  // check tells them apart, so a first explicit "" is still stored and announced.
  if (archiveOwner() == owner && env_.defaults->value("archiveOwner").isValid()) return;
  env_.defaults->setValue("archiveOwner", QString::fromStdString(owner));
  Q_EMIT archiveOwnerChanged();
}

// ---------------------------------------------------------------- owners and their archives

std::vector<std::string> AppState::owners() const {
  // The set drops duplicates and sorts: sources owned by b, a and b give a, b.
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  return {owners.begin(), owners.end()};
}

std::vector<std::string> AppState::existingOwners() const {
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  for (const std::string& name : tessaly::ArchiveLayout(destinationRoot_).storeFolderNames()) owners.insert(name);
  return {owners.begin(), owners.end()};
}

tessaly::ArchiveIdentity AppState::currentOwner() const {
  // An empty choice is passed on as none, so resolve works from the login name, the full name and
  // the existing owners instead of an owner called "".
  const std::string chosen = archiveOwner();
  return tessaly::ArchiveIdentity::resolve(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen),
                                           env_.user->loginName(), env_.user->fullName(), existingOwners());
}

std::optional<std::string> AppState::ownerFolder(const std::string& owner) const {
  try {
    return tessaly::ArchiveLayout(destinationRoot_).ownerFolder(owner);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> AppState::storePath(const std::string& owner) const {
  const auto folder = ownerFolder(owner);
  if (!folder) return std::nullopt;
  return Path::join(*folder, std::string(tessaly::ArchiveLayout::storeName));
}

tessaly::OutputGuard::Archive AppState::outputArchive() const {
  return {destinationRoot_, owners(), {tessaly::SettingsLayout(configDir_).sourcesPath()}};
}

}  // namespace penwold
