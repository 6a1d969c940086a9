#include "app/model/AppModel.h"
#include "app/model/SealServerAnchorQueue.h"

#include <set>
#include <utility>

#include "app/model/ModelFields.h"
#include "common/Path.h"
#include "common/Uuid.h"
#include "platform/FileSystem.h"
#include "platform/HostName.h"
#include "platform/PlatformPaths.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "settings/SettingsLayout.h"

namespace penwold {

using tessaly::FileSystem::exists;
namespace Path = tessaly::Path;

namespace {

// The settings folder for a home folder: the XDG data folder when `home` is
// this process's own home (so the app and qxctl agree), else the default
// place under `home` (a test's temporary home).
std::string settingsFolderFor(const std::string& home) {
  if (home == tessaly::PlatformPaths::homeFolder()) return tessaly::PlatformPaths::settingsFolder();
  return Path::join(home, ".local/share/Tessaly");
}

// The lastError sentence for a source list that could not be read.
std::string registryProblemText(const std::string& registryPath, const std::string& reason) {
  return "Your source list at " + registryPath + " could not be read: " + reason + ". " +
         "Penwold is showing no sources and will NOT overwrite that file, " +
         "so your existing list is still on disk. Repair or move it, then restart.";
}

}  // namespace

// ---------------------------------------------------------------- life

AppModel::AppModel(AppEnvironment env, QObject* parent) : AppModel(std::move(env), Hooks{}, parent) {}

AppModel::AppModel(AppEnvironment env, Hooks hooks, QObject* parent)
    : QObject(parent), env_(std::move(env)), hooks_(std::move(hooks)), jobs_(env_.executor) {
  if (!hooks_.anchorQueue)
    hooks_.anchorQueue = [](const std::string& configDir) -> std::shared_ptr<ProofModel::AnchorQueue> {
      return std::make_shared<SealServerAnchorQueue>(
          configDir, std::make_shared<tessaly::SealAnchorClient>(tessaly::SealAnchorClient::productionBaseURL()));
    };
  if (!hooks_.engineProbe)
    hooks_.engineProbe = [schedule = env_.schedule](double timeout) { return schedule->probeEngine(timeout); };
  if (!hooks_.hostName) hooks_.hostName = [] { return tessaly::HostName::localizedName(); };
  if (!hooks_.generateMachineID) hooks_.generateMachineID = [] { return tessaly::Uuid::make(); };
  startUp();
}

AppModel::~AppModel() {
  // A run still going when the app ends stops at its next safe point, so
  // the application's wait for its workers is short.
  sources_->cancelRun();
  // The first-run model refers back to this one; it goes first.
  onboarding_.reset();
}

void AppModel::startUp() {
  // 1. Values at creation.
  home_ = env_.user->homeFolder();
  health_ = std::make_unique<HealthModel>(*this, hooks_.engineProbe);
  household_ = std::make_unique<HouseholdModel>(*this, hooks_.hostName(), hooks_.generateMachineID);
  reading_ = std::make_unique<ReadingModel>(*this);
  sources_ = std::make_unique<SourcesModel>(*this);

  // 2. The settings folder; a failure shows up in the reads and saves below.
  configDir_ = settingsFolderFor(home_);
  try {
    tessaly::FileSystem::createFolders(configDir_);
  } catch (const std::exception&) {
  }

  // 3. The source list. An unreadable file blocks every later save.
  auto [registry, outcome] = tessaly::SourceRegistry::loadOrReport(tessaly::SettingsLayout(configDir_).sourcesPath());
  registry_ = registry;
  registry_->writesBlockedReason = outcome.blocksWriting() ? outcome.problem() : std::nullopt;

  // 4. The deferred-anchor queue.
  proof_ = std::make_unique<ProofModel>(*this, hooks_.anchorQueue(configDir_));

  // 5. The archive root.
  const QVariant storedRoot = env_.defaults->value("destinationRoot");
  const std::string root = storedRoot.isValid() ? storedRoot.toString().toStdString() : std::string();
  destinationRoot_ = root.empty() ? Path::join(configDir_, "Vorp") : root;

  // 6.
  reloadStatus();
  health_->checkFullDiskAccess();

  // 7. Filter rules.
  sources_->loadFilters();

  // 8.
  reading_->loadContactOverrides();

  // 9.
  if (registry_->writesBlockedReason)
    setLastError(registryProblemText(registry_->path(), *registry_->writesBlockedReason));

  // 10.
  health_->loadAlertSettings();

  // 11., 12.
  household_->resolveMachineIdentity();
  household_->loadHousehold();

  // 13. After the constructor has returned, in this order.
  startUpTasks();
}

void AppModel::startUpTasks() {
  jobs_.post([this] { health_->notifier().refreshAuthorization([this] { health_->checkHealth(true); }); });
  jobs_.post([this] { proof_->retryPendingAnchors(false); });
  jobs_.post([this] { reading_->reloadContacts(); });
  jobs_.post([this] { health_->refreshSchedule(); });
}

// ---------------------------------------------------------------- published fields

void AppModel::reportEscaped(const std::optional<std::string>& escaped) {
  if (escaped) setLastError(*escaped);
}

void AppModel::setRoute(Route route) {
  if (assign(route_, route)) Q_EMIT routeChanged();
}

void AppModel::announceRegistryChange() {
  Q_EMIT registryChanged();
  health_->refreshAfterSourceChange();
}

void AppModel::saveRegistry(const std::string& action) {
  try {
    registry_->save();
  } catch (const std::exception& e) {
    setLastError("Could not save your source list (" + action +
                 "): " + thenSentence(errorText(e), "The change may be lost when you quit."));
  }
}

void AppModel::setLastError(std::optional<std::string> text) {
  if (assign(lastError_, std::move(text))) Q_EMIT lastErrorChanged();
}

std::string AppModel::archiveOwner() const {
  const QVariant value = env_.defaults->value("archiveOwner");
  return value.isValid() ? value.toString().toStdString() : std::string();
}

void AppModel::setArchiveOwner(const std::string& owner) {
  if (archiveOwner() == owner && env_.defaults->value("archiveOwner").isValid()) return;
  env_.defaults->setValue("archiveOwner", QString::fromStdString(owner));
  Q_EMIT archiveOwnerChanged();
}

void AppModel::setReport(std::optional<tessaly::CoverageReport> report) {
  // CoverageReport has no equality; every publication is announced.
  report_ = std::move(report);
  Q_EMIT reportChanged();
}

void AppModel::reloadStatus() {
  setReport(tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(destinationRoot_).statusPath()));
}

void AppModel::setDestinationRoot(const std::string& path) {
  if (assign(destinationRoot_, path)) Q_EMIT destinationRootChanged();
  env_.defaults->setValue("destinationRoot", QString::fromStdString(path));
  reloadStatus();
  // An installed schedule names the root in its arguments: install it again,
  // so the nightly run does not keep writing to the old one.
  if (health_->scheduleInstalled()) {
    health_->installSchedule([this](std::optional<std::string> problem) {
      if (problem) setLastError(*problem);
    });
  }
}

// ---------------------------------------------------------------- onboarding

OnboardingModel* AppModel::onboarding() {
  if (!onboarding_ && hooks_.onboardingFactory) onboarding_ = hooks_.onboardingFactory(*this);
  return onboarding_.get();
}

void AppModel::setOnboardingFactory(std::function<std::shared_ptr<OnboardingModel>(AppModel&)> factory) {
  hooks_.onboardingFactory = std::move(factory);
}

// ---------------------------------------------------------------- owners and their archives

std::vector<std::string> AppModel::owners() const {
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  return {owners.begin(), owners.end()};
}

std::vector<std::string> AppModel::existingOwners() const {
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  for (const std::string& name : tessaly::ArchiveLayout(destinationRoot_).storeFolderNames()) owners.insert(name);
  return {owners.begin(), owners.end()};
}

tessaly::ArchiveIdentity AppModel::currentOwner() const {
  const std::string chosen = archiveOwner();
  return tessaly::ArchiveIdentity::resolve(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen),
                                           env_.user->loginName(), env_.user->fullName(), existingOwners());
}

std::optional<std::string> AppModel::ownerFolder(const std::string& owner) const {
  try {
    return tessaly::ArchiveLayout(destinationRoot_).ownerFolder(owner);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> AppModel::storePath(const std::string& owner) const {
  const auto folder = ownerFolder(owner);
  if (!folder) return std::nullopt;
  return Path::join(*folder, std::string(tessaly::ArchiveLayout::storeName));
}

tessaly::OutputGuard::Archive AppModel::outputArchive() const {
  return {destinationRoot_, owners(), {tessaly::SettingsLayout(configDir_).sourcesPath()}};
}

}  // namespace penwold
