#include "app/model/AppModel.h"
#include "app/model/SealServerAnchorQueue.h"

#include <utility>

#include "backup/HouseholdStore.h"
#include "common/Uuid.h"
#include "platform/HostName.h"
#include "settings/ArchiveLayout.h"

namespace penwold {

namespace {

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
    : QObject(parent), state_(std::move(env)), hooks_(std::move(hooks)), jobs_(state_.environment().executor) {
  if (!hooks_.anchorQueue)
    hooks_.anchorQueue = [](const std::string& configDir) -> std::shared_ptr<ProofModel::AnchorQueue> {
      return std::make_shared<SealServerAnchorQueue>(
          configDir, std::make_shared<tessaly::SealAnchorClient>(tessaly::SealAnchorClient::productionBaseURL()));
    };
  if (!hooks_.engineProbe)
    hooks_.engineProbe = [schedule = state_.environment().schedule](double timeout) {
      return schedule->probeEngine(timeout);
    };
  if (!hooks_.hostName) hooks_.hostName = [] { return tessaly::HostName::localizedName(); };
  if (!hooks_.generateMachineID) hooks_.generateMachineID = [] { return tessaly::Uuid::make(); };
  // The screens hear the shared state's changes from this model, and before
  // any part does.
  connect(&state_, &AppState::routeChanged, this, &AppModel::routeChanged);
  connect(&state_, &AppState::registryChanged, this, &AppModel::registryChanged);
  connect(&state_, &AppState::destinationRootChanged, this, &AppModel::destinationRootChanged);
  connect(&state_, &AppState::reportChanged, this, &AppModel::reportChanged);
  connect(&state_, &AppState::lastErrorChanged, this, &AppModel::lastErrorChanged);
  connect(&state_, &AppState::archiveOwnerChanged, this, &AppModel::archiveOwnerChanged);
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
  health_ = std::make_unique<HealthModel>(
      state_, hooks_.engineProbe,
      HealthModel::Peers{[this] { return household_->machineID(); },
                         [this] { return reading_->contactsAuthorization(); },
                         [this](const std::string& fileID) {
                           // The household's name for it, else the one given to a computer with none.
                           for (const auto& member : household_->household().members)
                             for (const auto& mac : member.macs)
                               if (tessaly::ArchiveLayout::machineFileName(mac.machineID) == fileID)
                                 return tessaly::HouseholdStore::shownMachineName(mac.displayName, mac.machineID);
                           return tessaly::HouseholdStore::shownMachineName(
                               tessaly::HouseholdStore::unnamedMachine(fileID), fileID);
                         },
                         [this] {
                           if (household_) household_->lookAgainAtMachineIdentity();
                         }});
  household_ = std::make_unique<HouseholdModel>(state_, hooks_.hostName(), hooks_.generateMachineID);
  reading_ = std::make_unique<ReadingModel>(state_);
  SourcesModel::Peers sourcesPeers;
  sourcesPeers.checkFullDiskAccess = [this] {
    health_->checkFullDiskAccess();
    return health_->hasFullDiskAccess();
  };
  sourcesPeers.machineID = [this] { return household_->machineID(); };
  sources_ = std::make_unique<SourcesModel>(state_, std::move(sourcesPeers));
  wireParts();

  // 2. The settings folder; a failure shows up in the reads and saves below.
  state_.openSettingsFolder();

  // 3. The source list. An unreadable file blocks every later save. Whether
  // this computer's folder is in it under another id or path is looked at
  // in the background.
  state_.loadRegistry();
  sources_->lookForThisMacFolder();

  // 4. The deferred-anchor queue.
  proof_ = std::make_unique<ProofModel>(state_, hooks_.anchorQueue(state_.configDir()),
                                        [this] { return reading_->resolver(); });

  // 5. The archive root.
  state_.restoreDestinationRoot();

  // 6.
  reloadStatus();
  health_->checkFullDiskAccess();

  // 7. Filter rules.
  sources_->loadFilters();

  // 8.
  reading_->loadContactOverrides();

  // 9.
  const auto& registry = state_.registry();
  if (registry->writesBlockedReason)
    setLastError(registryProblemText(registry->path(), *registry->writesBlockedReason));

  // 10.
  health_->loadAlertSettings();

  // 11., 12.
  household_->resolveMachineIdentity();
  household_->loadHousehold();
  // An id this computer takes while the app is open (a night parted it from
  // a copy of it) is the one its nightly run is installed with from then
  // on: the run and the app name one computer.
  connect(household_.get(), &HouseholdModel::machineIDChanged, health_.get(), &HealthModel::refreshSchedule);
  // An app left open across nights looks again when a night wrote.
  health_->watchReports();

  // 13. After the constructor has returned, in this order.
  startUpTasks();
}

// What one part's change asks of the others.
void AppModel::wireParts() {
  // A source added or removed changes what health checks.
  connect(&state_, &AppState::registryEdited, health_.get(), &HealthModel::refreshAfterSourceChange);
  // The files health is judged from are the root's and this computer's.
  connect(&state_, &AppState::destinationRootChanged, health_.get(), &HealthModel::watchReports);
  connect(household_.get(), &HouseholdModel::machineIDChanged, health_.get(), &HealthModel::watchReports);
  // A finished run goes into the household's record, then health looks
  // again: at the alerts (notifying) and at access to the sources.
  connect(sources_.get(), &SourcesModel::runFinished, this,
          [this](const std::optional<tessaly::CoverageReport>& report) {
            if (report) household_->recordRun(*report);
            // Access first: the check that follows sees the run's report
            // and leaves the count to the probe this starts.
            health_->refreshAfterSourceChange();
            health_->checkHealth(true);
          });
}

void AppModel::startUpTasks() {
  jobs_.post([this] { health_->notifier().refreshAuthorization([this] { health_->checkHealth(true); }); });
  jobs_.post([this] { proof_->retryPendingAnchors(false); });
  jobs_.post([this] { reading_->reloadContacts(); });
  jobs_.post([this] { health_->refreshSchedule(); });
}

// ---------------------------------------------------------------- published fields

void AppModel::setLastError(std::optional<std::string> text) {
  state_.setLastError(std::move(text));
}

void AppModel::setReport(std::optional<tessaly::CoverageReport> report) {
  state_.setReport(std::move(report));
}

void AppModel::setDestinationRoot(const std::string& path) {
  chooseDestinationRoot(path, [this](std::optional<std::string> problem) {
    if (problem) setLastError(health_->scheduleNotMoved(false, *problem).bannerText());
  });
}

void AppModel::chooseDestinationRoot(const std::string& path,
                                     std::function<void(std::optional<std::string> problem)> scheduleMoved) {
  state_.setDestinationRoot(path);
  // An installed schedule names the root in its arguments: install it again,
  // so the nightly run does not keep writing to the old one.
  if (health_->scheduleInstalled()) {
    health_->installSchedule([scheduleMoved = std::move(scheduleMoved)](std::optional<std::string> problem) {
      if (scheduleMoved) scheduleMoved(std::move(problem));
    });
  } else if (scheduleMoved) {
    scheduleMoved(std::nullopt);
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

}  // namespace penwold
