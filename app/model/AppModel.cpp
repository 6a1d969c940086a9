#include "app/model/AppModel.h"
#include "app/model/ManifestHistory.h"
#include "app/model/SealServerAnchorQueue.h"

#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/HostName.h"
#include "platform/PlatformPaths.h"
#include "analysis/FullDiskAccessProbe.h"
#include "analysis/HealthAlertPolicy.h"
#include "analysis/ReportFormatter.h"
#include "analysis/SameFolderSources.h"
#include "analysis/VorpStatsReader.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/shell/AppVersion.h"
#include "backup/HouseholdStore.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "contacts/MapContactResolver.h"
#include "ingest/AttachmentStore.h"
#include "ingest/FilterAnalyzer.h"
#include "ingest/IngesterRegistry.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportTimeZone.h"
#include "proof/Sealer.h"
#include "records/VorpError.h"
#include "run/VorpEngine.h"
#include "settings/MachineIdentity.h"
#include "store/ReadOnlyDatabase.h"

namespace penwold {

using tessaly::FileSystem::exists;
namespace Path = tessaly::Path;

namespace {

constexpr const char* kThisMacSourceID = "local-messages";
constexpr double kStaleAfterSeconds = 172800;
constexpr double kEngineProbeTimeout = 20;
constexpr int64_t kVerifySample = 50;
constexpr int64_t kManifestCheckpointInterval = 1000;

// Stands in until the program wires the deferred-anchor queue: nothing
// waits, and an export says why its seal was not anchored.
class UnwiredAnchorQueue final : public AppModel::AnchorQueue {
 public:
  int64_t count() const override { return 0; }
  RetryOutcome retry(bool) override { return {}; }
  AnchorResult anchorOrDefer(const std::string&, const tessaly::SealFile& seal) override {
    return {seal, "seal anchoring is not available in this build"};
  }
};

std::string errorText(const std::exception& e) { return e.what(); }

// A search that could not answer. An index that misses committed rows says
// so in the archive's own sentence, which says what mends it.
std::string searchProblem(const std::string& owner, const std::exception& e) {
  const auto* error = dynamic_cast<const tessaly::VorpError*>(&e);
  if (error != nullptr && error->kind() == tessaly::VorpError::Kind::searchIndexIncomplete) return errorText(e);
  return "Could not search " + owner + "'s archive: " + errorText(e);
}

// A reason followed by a sentence of ours: one full stop between them, also
// when the reason already ends with one.
std::string thenSentence(const std::string& reason, const std::string& sentence) {
  const bool closed = !reason.empty() && (reason.back() == '.' || reason.back() == '!' || reason.back() == '?');
  return reason + (closed ? " " : ". ") + sentence;
}

// The settings folder for a home folder: the XDG data folder when `home` is
// this process's own home (so the app and qxctl agree), else the default
// place under `home` (a test's temporary home).
std::string settingsFolderFor(const std::string& home) {
  if (home == tessaly::PlatformPaths::homeFolder()) return tessaly::PlatformPaths::settingsFolder();
  return Path::join(home, ".local/share/Tessaly");
}

tessaly::IngesterRegistry appIngesters() { return tessaly::IngesterRegistry::standard(); }

// The engine of an in-app run or analysis. Runs resolve no names.
tessaly::VorpEngine makeEngine(std::shared_ptr<tessaly::SourceRegistry> registry, const std::string& root,
                               tessaly::FilterSet filters) {
  return tessaly::VorpEngine(std::move(registry), root, appIngesters(),
                             std::make_shared<tessaly::MapContactResolver>(), std::move(filters));
}

template <typename T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

// What a run takes from the main thread: its own copy of the source list (the
// screens' list is never touched by a worker), the root, the rules and the id.
struct AppModel::RunSetup {
  std::shared_ptr<tessaly::SourceRegistry> registry;
  std::string root;
  tessaly::FilterSet filters;
  std::optional<std::string> machineID;
};

// ---------------------------------------------------------------- life

AppModel::AppModel(AppEnvironment env, QObject* parent) : AppModel(std::move(env), Hooks{}, parent) {}

AppModel::AppModel(AppEnvironment env, Hooks hooks, QObject* parent)
    : QObject(parent), env_(std::move(env)), hooks_(std::move(hooks)), jobs_(env_.executor) {
  if (!hooks_.anchorQueue)
    hooks_.anchorQueue = [](const std::string& configDir) -> std::shared_ptr<AnchorQueue> {
      return std::make_shared<SealServerAnchorQueue>(
          configDir, std::make_shared<tessaly::SealAnchorClient>(tessaly::SealAnchorClient::productionBaseURL()));
    };
  if (!hooks_.engineProbe)
    hooks_.engineProbe = [home = env_.user->homeFolder()](double timeout) {
      return ScheduleInstaller::runEngineCheck(timeout, home);
    };
  if (!hooks_.hostName) hooks_.hostName = [] { return tessaly::HostName::localizedName(); };
  if (!hooks_.generateMachineID) hooks_.generateMachineID = [] { return tessaly::Uuid::make(); };
  startUp();
}

AppModel::~AppModel() {
  // A run still going when the app ends stops at its next safe point, so
  // the application's wait for its workers is short.
  cancelRun();
  // The first-run model refers back to this one; it goes first.
  onboarding_.reset();
}

void AppModel::startUp() {
  // 1. Values at creation.
  home_ = env_.user->homeFolder();
  household_.name = "Your Macs";
  resolver_ = std::make_shared<tessaly::LayeredContactResolver>(tessaly::ContactOverrides{}, tessaly::ContactDirectory{},
                                                                tessaly::ContactsAuthorization::notRequested);
  machineName_ = tessaly::MachineIdentity::displayName(hooks_.hostName());
  notifier_ = new HealthNotifier(env_.notifications, env_.clock, env_.executor, this);

  // 2. The settings folder; a failure shows up in the reads and saves below.
  configDir_ = settingsFolderFor(home_);
  try {
    tessaly::FileSystem::createFolders(configDir_);
  } catch (const std::exception&) {
  }

  // 3. The source list. An unreadable file blocks every later save.
  auto [registry, outcome] = tessaly::SourceRegistry::loadOrReport(Path::join(configDir_, "sources.json"));
  registry_ = registry;
  registry_->writesBlockedReason = outcome.blocksWriting() ? outcome.problem() : std::nullopt;
  registryLoadProblem_ = registry_->writesBlockedReason;

  // 4. The deferred-anchor queue.
  pendingAnchors_ = hooks_.anchorQueue(configDir_);
  if (!pendingAnchors_) pendingAnchors_ = std::make_shared<UnwiredAnchorQueue>();
  pendingAnchorCount_ = pendingAnchors_->count();

  // 5. The archive root.
  const QVariant storedRoot = env_.defaults->value("destinationRoot");
  const std::string root = storedRoot.isValid() ? storedRoot.toString().toStdString() : std::string();
  destinationRoot_ = root.empty() ? Path::join(configDir_, "Vorp") : root;

  // 6.
  reloadStatus();
  checkFullDiskAccess();

  // 7. Filter rules; an unreadable file is kept (saves refuse to replace it).
  const auto filters = tessaly::FilterSet::loadReporting(Path::join(configDir_, "filters.json"));
  filters_ = filters.value().value_or(tessaly::FilterSet{});
  filtersBlocked_ = filters.blocksWriting();
  filtersLoadProblem_ = filters.reason();
  if (filtersLoadProblem_) setLastError(filtersProblemText(*filtersLoadProblem_));

  // 8.
  loadContactOverrides();

  // 9.
  if (registryLoadProblem_)
    setLastError(registryProblemText(registry_->path(), *registryLoadProblem_));

  // 10.
  alertSettings_ = tessaly::HealthAlertSettings::load(Path::join(configDir_, "alerts.json"));

  // 11., 12.
  resolveMachineIdentity();
  loadHousehold();

  // 13. After the constructor has returned, in this order.
  startUpTasks();
}

void AppModel::startUpTasks() {
  jobs_.post([this] { notifier_->refreshAuthorization([this] { checkHealth(true); }); });
  jobs_.post([this] { retryPendingAnchors(false); });
  jobs_.post([this] { reloadContacts(); });
  jobs_.post([this] { refreshSchedule(); });
}

void AppModel::loadContactOverrides() {
  try {
    overrides_ = tessaly::ContactOverrides::load(Path::join(configDir_, "contacts-overrides.json"));
    resolver_->replaceOverrides(overrides_);
  } catch (const std::exception& e) {
    // The file stays as it is: saves refuse to replace names the user typed.
    overridesBlocked_ = true;
    setLastError("Could not load your saved contact names (" + errorText(e) +
                 "). Names you entered are not being applied.");
  }
}

void AppModel::resolveMachineIdentity() {
  try {
    machineID_ = tessaly::MachineIdentity::resolve(configDir_, hooks_.generateMachineID, env_.clock->now());
  } catch (const std::exception& e) {
    machineID_.clear();
    setLastError(errorText(e));
  }
}

// ---------------------------------------------------------------- setters

void AppModel::reportEscaped(const std::optional<std::string>& escaped) {
  if (escaped) setLastError(*escaped);
}

void AppModel::setRoute(Route route) {
  if (assign(route_, route)) Q_EMIT routeChanged();
}

void AppModel::announceRegistryChange() {
  Q_EMIT registryChanged();
  refreshAfterSourceChange();
}

// What a change of sources (one added or removed, a scan) makes out of date
// beyond the list: whether the live Messages database is there and readable,
// and the access verdict the health and settings screens show. A verdict
// never asked for stays so: the screen that shows one asks for it.
void AppModel::refreshAfterSourceChange() {
  checkFullDiskAccess();
  if (fdaVerdict_.kind == tessaly::FullDiskAccessProbe::Verdict::Kind::notChecked) return;
  if (isProbingFDA_) {
    probeAgain_ = true;  // the running probe may have looked before the change
    return;
  }
  probeFullDiskAccess();
}

void AppModel::setLastError(std::optional<std::string> text) {
  if (assign(lastError_, std::move(text))) Q_EMIT lastErrorChanged();
}

void AppModel::setDismissedFullDiskAccessPrompt(bool dismissed) {
  if (assign(dismissedFullDiskAccessPrompt_, dismissed)) Q_EMIT dismissedFullDiskAccessPromptChanged();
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

void AppModel::setFilters(tessaly::FilterSet filters) {
  if (assign(filters_, std::move(filters))) Q_EMIT filtersChanged();
}

void AppModel::setAlertSettings(tessaly::HealthAlertSettings settings) {
  if (assign(alertSettings_, settings)) Q_EMIT alertSettingsChanged();
}

void AppModel::setOverrides(tessaly::ContactOverrides overrides) {
  if (assign(overrides_, std::move(overrides))) Q_EMIT overridesChanged();
}

void AppModel::setHousehold(tessaly::Household household) {
  if (assign(household_, std::move(household))) Q_EMIT householdChanged();
}

void AppModel::setIsRunning(bool running) {
  if (assign(isRunning_, running)) Q_EMIT isRunningChanged();
}

void AppModel::setIsManifesting(bool manifesting) {
  if (assign(isManifesting_, manifesting)) Q_EMIT isManifestingChanged();
}

void AppModel::setPendingAnchorCount(int64_t count) {
  if (assign(pendingAnchorCount_, count)) Q_EMIT pendingAnchorCountChanged();
}

void AppModel::setReport(std::optional<tessaly::CoverageReport> report) {
  // CoverageReport has no equality; every publication is announced.
  report_ = std::move(report);
  Q_EMIT reportChanged();
}

void AppModel::setHasFullDiskAccess(bool granted) {
  if (assign(hasFullDiskAccess_, granted)) Q_EMIT hasFullDiskAccessChanged();
}

void AppModel::setPendingOwnerChoice(std::optional<std::string> owner) {
  if (assign(pendingOwnerChoice_, std::move(owner))) Q_EMIT pendingOwnerChoiceChanged();
}

void AppModel::setFilterResults(std::optional<tessaly::FilterPreview> preview,
                                std::vector<tessaly::FilterSuggestion> suggestions) {
  if (assign(filterPreview_, std::move(preview))) Q_EMIT filterPreviewChanged();
  if (assign(filterSuggestions_, std::move(suggestions))) Q_EMIT filterSuggestionsChanged();
}

void AppModel::setHouseholdLoadProblem(std::optional<std::string> problem) {
  if (assign(householdLoadProblem_, std::move(problem))) Q_EMIT householdLoadProblemChanged();
}

void AppModel::setManifestState(const std::string& owner, ManifestState state) {
  auto it = manifestState_.find(owner);
  if (it != manifestState_.end() && it->second == state) return;
  manifestState_[owner] = std::move(state);
  Q_EMIT manifestStateChanged();
}

// ---------------------------------------------------------------- onboarding

OnboardingModel* AppModel::onboarding() {
  if (!onboarding_ && hooks_.onboardingFactory) onboarding_ = hooks_.onboardingFactory(*this);
  return onboarding_.get();
}

void AppModel::setOnboardingFactory(std::function<std::shared_ptr<OnboardingModel>(AppModel&)> factory) {
  hooks_.onboardingFactory = std::move(factory);
}

// ---------------------------------------------------------------- state and health

std::string AppModel::liveMessagesDatabase() const { return home_ + "/Library/Messages/chat.db"; }

void AppModel::reloadStatus() {
  setReport(tessaly::VorpEngine::readStatus(Path::join(destinationRoot_, "STATUS.json")));
}

void AppModel::checkFullDiskAccess() {
  const std::string path = liveMessagesDatabase();
  bool granted = false;
  if (exists(path)) {
    try {
      tessaly::ReadOnlyDatabase database(path);
      granted = true;
    } catch (const std::exception&) {
      granted = false;
    }
  }
  setHasFullDiskAccess(granted);
  if (hasFullDiskAccess_) setDismissedFullDiskAccessPrompt(false);
}

void AppModel::setDestinationRoot(const std::string& path) {
  if (assign(destinationRoot_, path)) Q_EMIT destinationRootChanged();
  env_.defaults->setValue("destinationRoot", QString::fromStdString(path));
  reloadStatus();
  // An installed schedule names the root in its arguments: install it again,
  // so the nightly run does not keep writing to the old one.
  if (scheduleInstalled()) {
    installSchedule([this](std::optional<std::string> problem) {
      if (problem) setLastError(*problem);
    });
  }
}

bool AppModel::isStale() const {
  return tessaly::VorpEngine::isStale(report_, kStaleAfterSeconds, env_.clock->now());
}

void AppModel::checkHealth(bool notify) {
  const bool installed = scheduleInstalled();
  // The default folder that no run ever made is no missing drive: nothing is
  // archived yet, which the Health panel says with its "No run yet" state. A
  // folder the user chose elsewhere is on a drive that may be gone.
  const bool everArchived =
      report_ || std::any_of(registry_->sources.begin(), registry_->sources.end(),
                             [](const tessaly::Source& s) { return s.lastIngestedAt.has_value(); });
  const bool chosenRoot = destinationRoot_ != Path::join(configDir_, "Vorp");
  const bool destinationExists = exists(destinationRoot_) || (!everArchived && !chosenRoot);
  std::vector<tessaly::HealthAlert> alerts = tessaly::HealthAlertPolicy{alertSettings_}.alerts(
      report_, installed, destinationRoot_, destinationExists, env_.clock->now());
  if (assign(activeAlerts_, alerts)) Q_EMIT activeAlertsChanged();
  if (notify && !alerts.empty()) jobs_.post([this, alerts] { notifier_->postAlerts(alerts); });
}

void AppModel::probeFullDiskAccess() {
  if (isProbingFDA_) return;
  isProbingFDA_ = true;
  Q_EMIT isProbingFDAChanged();
  const std::string path = liveMessagesDatabase();
  const bool databaseExists = exists(path);
  auto probe = hooks_.engineProbe;
  // The app's own count runs with the engine's probe off the main thread: a
  // count over a large database would stall the window.
  using Verdict = tessaly::FullDiskAccessProbe::Verdict;
  jobs_.start<Verdict>(
      Jobs::Lane::work,
      [path, databaseExists, probe](const JobToken&) {
        const std::optional<int64_t> appMessages = tessaly::FullDiskAccessProbe::appContextMessageCount(path);
        const auto outcome = probe(kEngineProbeTimeout);
        return tessaly::FullDiskAccessProbe::verdict(appMessages, databaseExists, outcome);
      },
      [this](Verdict verdict) {
        if (assign(fdaVerdict_, std::move(verdict))) Q_EMIT fdaVerdictChanged();
      },
      [this](const std::optional<std::string>& escaped) {
        isProbingFDA_ = false;
        Q_EMIT isProbingFDAChanged();
        reportEscaped(escaped);
        if (std::exchange(probeAgain_, false)) probeFullDiskAccess();
      });
}

tessaly::PermissionsSummary AppModel::permissionsSummary() const {
  tessaly::PermissionsSummary summary;
  summary.scheduleInstalled = scheduleInstalled();
  summary.fda = fdaVerdict_;
  summary.contacts = contactsAuthorization_;
  switch (notifier_->authorization()) {
    case HealthNotifier::Authorization::authorized:
    case HealthNotifier::Authorization::provisional:
      summary.notificationsAllowed = true;
      break;
    case HealthNotifier::Authorization::denied:
      summary.notificationsAllowed = false;
      break;
    case HealthNotifier::Authorization::notDetermined:
    case HealthNotifier::Authorization::unavailable:
      summary.notificationsAllowed = std::nullopt;
      break;
  }
  return summary;
}

void AppModel::loadHousehold() {
  const tessaly::HouseholdStore::LoadResult result = tessaly::HouseholdStore::load(configDir_);
  if (const auto household = result.household()) {
    setHouseholdLoadProblem(std::nullopt);
    setHousehold(*household);
  } else if (result.isUnreadable()) {
    const std::string reason = result.problem().value_or("");
    setHouseholdLoadProblem(reason);
    setLastError(householdProblemText(tessaly::HouseholdStore::path(configDir_), reason));
  } else {
    setHouseholdLoadProblem(std::nullopt);
  }
}

void AppModel::reloadContacts() {
  const std::string folder = Path::join(configDir_, "Contacts");
  using LoadResult = tessaly::SystemContacts::LoadResult;
  jobs_.start<LoadResult>(
      Jobs::Lane::work, [folder](const JobToken&) { return tessaly::SystemContacts::load(folder); },
      [this](LoadResult result) { applyContactsLoad(result); }, [this](const auto& escaped) { reportEscaped(escaped); });
}

void AppModel::applyContactsLoad(const tessaly::SystemContacts::LoadResult& result) {
  resolver_->replaceDirectory(result.directory, result.authorization);
  if (assign(contactsAuthorization_, result.authorization)) Q_EMIT contactsAuthorizationChanged();
  if (assign(contactsLoadedCount_, result.directory.entryCount())) Q_EMIT contactsLoadedCountChanged();
  if (assign(contactsScanned_, result.contactsScanned)) Q_EMIT contactsScannedChanged();
  if (result.error) setLastError("Contacts is available but could not be read: " + *result.error);
}

// ---------------------------------------------------------------- schedule

ScheduleRequest AppModel::scheduleRequest() const {
  ScheduleRequest request;
  request.registryPath = Path::join(configDir_, "sources.json");
  request.archiveRoot = destinationRoot_;
  request.filtersPath = Path::join(configDir_, "filters.json");
  request.machineID = machineID_;
  request.hour = 3;
  request.minute = 30;
  return request;
}

bool AppModel::scheduleInstalled() const { return env_.schedule && env_.schedule->isInstalled(); }

void AppModel::installSchedule(std::function<void(std::optional<std::string>)> done) {
  const ScheduleRequest request = scheduleRequest();
  std::shared_ptr<ScheduleBackend> backend = env_.schedule;
  jobs_.start<std::optional<std::string>>(
      Jobs::Lane::work,
      [backend, request](const JobToken&) -> std::optional<std::string> {
        try {
          if (!backend) throw std::runtime_error("no schedule backend");
          backend->install(request);
        } catch (const std::exception& e) {
          return errorText(e);
        }
        return std::nullopt;
      },
      [done](std::optional<std::string> problem) {
        if (done) done(problem);
      });
}

void AppModel::refreshSchedule() {
  const ScheduleRequest request = scheduleRequest();
  std::shared_ptr<ScheduleBackend> backend = env_.schedule;
  if (!backend) return;
  jobs_.start<std::optional<std::string>>(
      Jobs::Lane::work,
      [backend, request](const JobToken&) -> std::optional<std::string> {
        try {
          if (!backend->isCurrent(request)) backend->install(request);
        } catch (const std::exception& e) {
          return errorText(e);
        }
        return std::nullopt;
      },
      [this](std::optional<std::string> problem) {
        if (problem) setLastError(*problem);
      });
}

void AppModel::removeSchedule(std::function<void(std::optional<std::string>)> done) {
  std::shared_ptr<ScheduleBackend> backend = env_.schedule;
  jobs_.start<std::optional<std::string>>(
      Jobs::Lane::work,
      [backend](const JobToken&) -> std::optional<std::string> {
        try {
          if (backend) backend->remove();
        } catch (const std::exception& e) {
          return errorText(e);
        }
        return std::nullopt;
      },
      [done](std::optional<std::string> problem) {
        if (done) done(problem);
      });
}

// ---------------------------------------------------------------- owners and this Mac

std::vector<std::string> AppModel::owners() const {
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  return {owners.begin(), owners.end()};
}

std::vector<std::string> AppModel::existingOwners() const {
  std::set<std::string> owners;
  for (const tessaly::Source& s : registry_->sources) owners.insert(s.owner);
  std::error_code error;
  for (std::filesystem::directory_iterator it(destinationRoot_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (exists(Path::join(Path::join(destinationRoot_, name), "vorp.db"))) owners.insert(name);
  }
  return {owners.begin(), owners.end()};
}

tessaly::ArchiveIdentity AppModel::currentOwner() const {
  const std::string chosen = archiveOwner();
  return tessaly::ArchiveIdentity::resolve(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen),
                                           env_.user->loginName(), env_.user->fullName(), existingOwners());
}

bool AppModel::thisMacSource() const { return registry_->source(kThisMacSourceID).has_value(); }

bool AppModel::messagesDatabaseExists() const { return exists(Path::join(home_ + "/Library/Messages", "chat.db")); }

bool AppModel::connectThisMac() {
  if (!messagesDatabaseExists()) {
    setLastError(
        "No Messages database found at " + home_ + "/Library/Messages" + ". " +
        tessaly::PlatformWords::text("If you have never used Messages on this Mac, there is nothing to connect."));
    return false;
  }
  if (!thisMacSource()) {
    // The folder may be registered already under another id or through
    // another path: a second registration would only pass for its own copy.
    tessaly::Source live;
    live.path = home_ + "/Library/Messages";
    live.format = tessaly::SourceFormat::liveChatDB;
    if (const auto already = tessaly::SameFolderSources::registeredAs(registry_->sources, live)) {
      setLastError(tessaly::PlatformWords::text("This Mac's Messages folder is already registered as \"" +
                                                already->id + "\" (" + already->path + "), so nothing was added."));
      return false;
    }
  }
  const std::vector<std::string> existing = existingOwners();
  const tessaly::ArchiveIdentity identity = currentOwner();
  if (identity.needsConfirmation(existing)) {
    std::string joined;
    for (const std::string& owner : existing) joined += (joined.empty() ? "" : ", ") + owner;
    setPendingOwnerChoice(identity.owner);
    setLastError(tessaly::PlatformWords::text("This Mac would archive as \"" + identity.owner +
                                              "\", but this destination already holds: " + joined +
                                              ". Choose which archive this Mac belongs to, or confirm a new one, " +
                                              "so your history is not split across two."));
    return false;
  }
  if (!thisMacSource()) {
    tessaly::Source source;
    source.id = kThisMacSourceID;
    source.owner = identity.owner;
    source.path = home_ + "/Library/Messages";
    source.format = tessaly::SourceFormat::liveChatDB;
    source.label = tessaly::Source::thisMacLabel;
    registry_->add(source);
    saveRegistry(std::string("add ") + kThisMacSourceID);
    announceRegistryChange();
  }
  checkFullDiskAccess();
  if (hasFullDiskAccess_) {
    scanAll(std::nullopt, true, false);
  } else {
    setLastError(tessaly::PlatformWords::text(
        "Connected, but macOS is blocking access to your messages. Grant Full Disk Access, then press Scan All."));
  }
  return true;
}

void AppModel::confirmArchiveOwner(const std::string& name) {
  const std::string owner = tessaly::ArchiveIdentity::normalize(name);
  if (owner.empty()) {
    setLastError("An archive name cannot be blank.");
    return;
  }
  // The name becomes a folder under the archive root: "." and ".." cannot.
  try {
    tessaly::ArchiveIdentity::ownerFolderName(owner);
  } catch (const std::exception&) {
    setLastError("\"" + owner + "\" cannot be an archive name.");
    return;
  }
  setArchiveOwner(owner);
  setPendingOwnerChoice(std::nullopt);
  setLastError(std::nullopt);
  connectThisMac();
}

// ---------------------------------------------------------------- source list

void AppModel::saveRegistry(const std::string& action) {
  try {
    registry_->save();
  } catch (const std::exception& e) {
    setLastError("Could not save your source list (" + action + "): " +
                 thenSentence(errorText(e), "The change may be lost when you quit."));
  }
}

void AppModel::removeSource(const std::string& id) {
  registry_->remove(id);
  saveRegistry("remove " + id);
  announceRegistryChange();
}

// ---------------------------------------------------------------- runs

void AppModel::finishRun(const std::shared_ptr<tessaly::SourceRegistry>& worked, const tessaly::CoverageReport* report,
                         const std::optional<std::string>& failure) {
  // The run saved its watermarks through its own copy of the list; carry
  // them into the screens' list (a watermark only ever rises), also after a
  // failure, since owners finished before it were saved.
  bool changed = false;
  for (const tessaly::Source& done : worked->sources) {
    const auto mine = registry_->source(done.id);
    if (!mine || !done.lastIngestedAt || mine->lastIngestedAt == done.lastIngestedAt) continue;
    registry_->updateWatermark(done.id, done.lastIngestedWatermark, done.lastIngestedRowID, *done.lastIngestedAt);
    changed = true;
  }
  if (changed) Q_EMIT registryChanged();
  if (report) {
    setReport(*report);
    setIsRunning(false);
    recordRunInHousehold(*report);
  } else {
    setLastError(failure);
    setIsRunning(false);
  }
  checkHealth(true);
  refreshAfterSourceChange();
}

void AppModel::scanAll(std::optional<int64_t> limitPerSource, bool copyAttachments, bool fullVerification,
                       bool fullRescan) {
  if (isRunning_) return;
  setIsRunning(true);
  setLastError(unreadableFiltersWarning());
  RunSetup setup{std::make_shared<tessaly::SourceRegistry>(*registry_), destinationRoot_, filters_,
                 machineID_.empty() ? std::nullopt : std::optional<std::string>(machineID_)};
  tessaly::VorpEngine::RunOptions options;
  options.limitPerSource = limitPerSource;
  options.fullRescan = fullRescan;
  options.copyAttachments = copyAttachments;
  options.verifySampleLimit = fullVerification ? std::nullopt : std::optional<int64_t>(kVerifySample);
  options.persist = true;
  options.machineID = setup.machineID;
  options.cancel = runCancel_ = std::make_shared<std::atomic<bool>>(false);
  jobs_.start<tessaly::CoverageReport>(
      Jobs::Lane::work,
      [setup, options](const JobToken&) { return makeEngine(setup.registry, setup.root, setup.filters).run(options); },
      [this, setup](tessaly::CoverageReport report) { finishRun(setup.registry, &report, std::nullopt); },
      [this, setup](const std::optional<std::string>& escaped) {
        if (escaped) finishRun(setup.registry, nullptr, *escaped);
      });
}

void AppModel::scanImportedSource(const tessaly::Source& source, std::function<void(ImportScanResult)> completion) {
  if (isRunning_) {
    if (completion) completion({false, 0, std::nullopt, "A scan is already running. Wait for it to finish."});
    return;
  }
  setIsRunning(true);
  setLastError(unreadableFiltersWarning());
  RunSetup setup{std::make_shared<tessaly::SourceRegistry>(*registry_), destinationRoot_, filters_,
                 machineID_.empty() ? std::nullopt : std::optional<std::string>(machineID_)};
  tessaly::VorpEngine::RunOptions options;
  options.copyAttachments = true;
  options.verifySampleLimit = kVerifySample;
  options.persist = true;
  options.machineID = setup.machineID;
  options.cancel = runCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> archive;
  try {
    archive = Path::join(tessaly::ArchiveIdentity::ownerFolder(setup.root, source.owner), "vorp.db");
  } catch (const std::exception&) {
  }
  const std::string sourceID = source.id;
  const std::string owner = source.owner;
  struct Imported {
    tessaly::CoverageReport report;
    ImportScanResult counted;
    std::optional<std::string> countProblem;
  };
  jobs_.start<Imported>(Jobs::Lane::work, [setup, options, archive, sourceID, owner](const JobToken&) {
    tessaly::CoverageReport report = makeEngine(setup.registry, setup.root, setup.filters).run(options);
    // How much of the archive came from the source, and how much only from it.
    ImportScanResult counted{true, 0, std::nullopt, {}};
    std::optional<std::string> countProblem;
    if (archive && exists(*archive)) {
      try {
        tessaly::VorpStore store(*archive, tessaly::VorpStore::OpenMode::inspect);
        for (const auto& entry : store.sourceContents()) {
          if (entry.sourceID != sourceID) continue;
          counted.messages = entry.messages;
          counted.uniqueToSource = entry.uniqueToSource;
          break;
        }
      } catch (const std::exception& e) {
        countProblem = "Could not count the messages imported into " + owner + "'s archive: " + errorText(e);
      }
    }
    return Imported{std::move(report), counted, countProblem};
  }, [this, setup, completion](Imported done) {
    finishRun(setup.registry, &done.report, std::nullopt);
    if (done.countProblem) setLastError(done.countProblem);
    startDuplicateAnalysis();
    if (completion) completion(done.counted);
  }, [this, setup, completion](const std::optional<std::string>& escaped) {
    if (!escaped) return;
    finishRun(setup.registry, nullptr, *escaped);
    if (completion) completion({false, 0, std::nullopt, *escaped});
  });
}

void AppModel::cancelRun() {
  if (isRunning_ && runCancel_) runCancel_->store(true);
}

void AppModel::recordRunInHousehold(const tessaly::CoverageReport& report) {
  if (machineID_.empty()) return;
  const std::string owner = currentOwner().owner;
  if (owner.empty()) return;
  const std::string machineID = machineID_;
  const std::string machineName = machineName_;
  updateHousehold([&](tessaly::Household& updated) {
    updated.recordRun(owner, machineID, machineName, report.generatedAt, report.newThisRun);
    if (!updated.host()) {
      for (tessaly::Household::Member& member : updated.members) {
        if (member.owner != owner) continue;
        member.role = tessaly::Household::Role::host;
        break;
      }
    }
  });
}

// ---------------------------------------------------------------- analyses

void AppModel::analyzeDuplicates() { startDuplicateAnalysis(); }

void AppModel::startDuplicateAnalysis() {
  const std::string root = destinationRoot_;
  const std::vector<std::string> ownerList = owners();
  const std::vector<tessaly::Source> sources = registry_->sources;
  struct Compared {
    std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings;
    SourceGroups groups;
    std::optional<std::string> problem;
  };
  jobs_.start<Compared>(Jobs::Lane::work, [root, ownerList, sources](const JobToken&) {
    // A folder registered under several ids is one source: listed once,
    // never its own copy.
    const tessaly::SameFolderSources folders(sources);
    std::vector<tessaly::DuplicateSourceAnalyzer::SourceContent> contents;
    std::vector<tessaly::DuplicateSourceAnalyzer::Overlap> overlaps;
    std::optional<std::string> problem;
    for (const std::string& owner : ownerList) {
      std::string path;
      try {
        path = Path::join(tessaly::ArchiveIdentity::ownerFolder(root, owner), "vorp.db");
      } catch (const std::exception&) {
        continue;
      }
      if (!exists(path)) continue;
      try {
        tessaly::VorpStore store(path, tessaly::VorpStore::OpenMode::inspect);
        folders.contentsAndOverlaps(store, contents, overlaps);
      } catch (const std::exception& e) {
        // The owner is left out; the user hears why instead of seeing
        // "no duplicates".
        problem = "Could not compare the sources in " + owner + "'s archive: " + errorText(e);
      }
    }
    const tessaly::DuplicateSourceAnalyzer analyzer;
    auto findings = analyzer.analyze(contents, overlaps);
    auto groups = analyzer.identicalGroups(findings);
    return Compared{std::move(findings), std::move(groups), problem};
  }, [this](Compared compared) {
    applyDuplicates(std::move(compared.findings), std::move(compared.groups));
    if (compared.problem) setLastError(compared.problem);
  }, [this](const auto& escaped) { reportEscaped(escaped); });
}

void AppModel::applyDuplicates(std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings, SourceGroups groups) {
  DuplicateFindings byID;
  // Two owners' archives may report one source id; the first finding stays.
  for (auto& finding : findings) byID.emplace(finding.sourceID, std::move(finding));
  if (assign(duplicateFindings_, std::move(byID))) Q_EMIT duplicateFindingsChanged();
  if (assign(identicalGroups_, std::move(groups))) Q_EMIT identicalGroupsChanged();
}

std::optional<tessaly::DuplicateSourceAnalyzer::Finding> AppModel::duplicateFinding(const std::string& sourceID) const {
  const auto it = duplicateFindings_.find(sourceID);
  if (it == duplicateFindings_.end()) return std::nullopt;
  return it->second;
}

void AppModel::analyzeDeletion() {
  if (isAnalyzing_) return;
  isAnalyzing_ = true;
  Q_EMIT isAnalyzingChanged();
  auto registry = std::make_shared<tessaly::SourceRegistry>(*registry_);
  const std::string root = destinationRoot_;
  const tessaly::TimePoint now = env_.clock->now();
  struct Analysis {
    std::vector<tessaly::OwnerCoverage> coverage;
    std::optional<tessaly::DeletionSafetyReport> deletion;
    std::optional<std::string> problem;
  };
  jobs_.start<Analysis>(Jobs::Lane::work, [registry, root, now](const JobToken&) {
    const tessaly::VorpEngine engine = makeEngine(registry, root, tessaly::FilterSet{});
    std::vector<tessaly::OwnerCoverage> coverage;
    std::optional<tessaly::DeletionSafetyReport> deletion;
    std::optional<std::string> problem;
    try {
      coverage = engine.coverage(now);
    } catch (const std::exception& e) {
      problem = "Could not work out the archive's coverage: " + errorText(e);
    }
    try {
      deletion = engine.deletionSafety(false);
    } catch (const std::exception& e) {
      problem = "Could not check which sources are safe to delete: " + errorText(e);
    }
    return Analysis{std::move(coverage), std::move(deletion), problem};
  }, [this](Analysis analysis) {
    if (assign(coverage_, std::move(analysis.coverage))) Q_EMIT coverageChanged();
    if (assign(deletion_, std::move(analysis.deletion))) Q_EMIT deletionChanged();
    if (analysis.problem) setLastError(analysis.problem);
  }, [this](const std::optional<std::string>& escaped) {
    isAnalyzing_ = false;
    Q_EMIT isAnalyzingChanged();
    reportEscaped(escaped);
  });
}

std::optional<tessaly::SourceDeletionReport> AppModel::deletionReport(const std::string& sourceID) const {
  if (!deletion_) return std::nullopt;
  // A folder registered under several ids is listed once, under its first.
  for (const auto& source : deletion_->sources)
    if (source.sourceID == sourceID ||
        std::find(source.sameFolderIDs.begin(), source.sameFolderIDs.end(), sourceID) != source.sameFolderIDs.end())
      return source;
  return std::nullopt;
}

void AppModel::exportDryRunScript(const std::string& path) {
  if (!deletion_) {
    setLastError("Run Check Safety first \u2014 there is no deletion report to export yet.");
    return;
  }
  if (const std::optional<std::string> refused = tessaly::OutputGuard::refusal(path, outputArchive())) {
    setLastError(*refused);
    return;
  }
  try {
    tessaly::FileSystem::writeAtomically(path, tessaly::ReportFormatter::deletionDryRunScript(*deletion_));
  } catch (const std::exception& e) {
    setLastError("Could not write the dry-run script: " + errorText(e));
  }
}

// ---------------------------------------------------------------- household

void AppModel::refreshHousehold() {
  loadHousehold();
  const std::string root = destinationRoot_;
  std::map<std::string, std::string> names;
  for (const auto& member : household_.members)
    for (const auto& mac : member.macs) names.emplace(mac.machineID, mac.displayName);
  if (!machineID_.empty()) names[machineID_] = machineName_;
  using Reports = decltype(tessaly::HouseholdStore::machineReports(root));
  jobs_.start<Reports>(
      Jobs::Lane::work, [root](const JobToken&) { return tessaly::HouseholdStore::machineReports(root); },
      [this, names](Reports reports) {
        tessaly::Household copy = household_;
        if (tessaly::HouseholdStore::merge(reports, copy, names) == 0) return;
        updateHousehold([&](tessaly::Household& h) { tessaly::HouseholdStore::merge(reports, h, names); });
      },
      [this](const auto& escaped) { reportEscaped(escaped); });
}

void AppModel::renameMac(const std::string& machineID, const std::string& name) {
  const std::string trimmed = tessaly::UnicodeText::trimmed(name);
  if (trimmed.empty()) {
    setLastError(tessaly::PlatformWords::text("A Mac's name cannot be blank."));
    return;
  }
  updateHousehold([&](tessaly::Household& updated) {
    for (auto& member : updated.members)
      for (auto& mac : member.macs)
        if (mac.machineID == machineID) mac.displayName = trimmed;
  });
}

void AppModel::updateHousehold(const std::function<void(tessaly::Household&)>& change) {
  // Applied to household.json as it is now, under its lock, so a change
  // another process made meanwhile is kept rather than overwritten.
  try {
    setHousehold(tessaly::HouseholdStore::update(configDir_, change, householdLoadProblem_.has_value(), household_));
  } catch (const std::exception& e) {
    tessaly::Household local = household_;
    change(local);
    setHousehold(std::move(local));
    setLastError("Could not save your household: " + thenSentence(errorText(e), "The change may be lost when you quit."));
  }
}

// ---------------------------------------------------------------- archive access

std::optional<std::string> AppModel::ownerFolder(const std::string& owner) const {
  try {
    return tessaly::ArchiveIdentity::ownerFolder(destinationRoot_, owner);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> AppModel::storePath(const std::string& owner) const {
  const auto folder = ownerFolder(owner);
  if (!folder) return std::nullopt;
  return Path::join(*folder, "vorp.db");
}

std::function<std::shared_ptr<tessaly::VorpStore>()> AppModel::storeOpener(const std::string& owner) {
  const std::optional<std::string> path = storePath(owner);
  // The opener may run on a worker: its failure reaches lastError through a
  // sink made here, on the main thread.
  const auto report = jobs_.sink<std::string>([this](const std::string& text) { setLastError(text); });
  return [report, path, owner]() -> std::shared_ptr<tessaly::VorpStore> {
    if (!path || !exists(*path)) return nullptr;
    try {
      return std::make_shared<tessaly::VorpStore>(*path, tessaly::VorpStore::OpenMode::inspect);
    } catch (const std::exception& e) {
      report("Could not open " + owner + "'s archive: " + errorText(e) + ". The vorp file exists but is not readable.");
      return nullptr;
    }
  };
}

std::shared_ptr<tessaly::VorpStore> AppModel::openStore(const std::string& owner) { return storeOpener(owner)(); }

std::vector<tessaly::VorpStore::SearchHit> AppModel::search(const std::string& query, const std::string& owner,
                                                            int limit) {
  std::shared_ptr<tessaly::VorpStore> store = openStore(owner);
  if (!store) return {};
  try {
    return store->search(query, owner, std::nullopt, std::nullopt, std::nullopt, limit);
  } catch (const std::exception& e) {
    setLastError(searchProblem(owner, e));
    return {};
  }
}

void AppModel::searchInBackground(const std::string& query, const std::string& owner, int limit,
                                  std::function<void(std::vector<tessaly::VorpStore::SearchHit>)> done) {
  const uint64_t generation = ++searchGeneration_;
  searchArchive(query, owner, limit, [this, generation, done](SearchAnswer answer) {
    if (generation != searchGeneration_) return;  // a newer search replaced this one
    if (answer.problem) setLastError(answer.problem);
    if (done) done(std::move(answer.hits));
  });
}

void AppModel::searchArchive(const std::string& query, const std::string& owner, int limit,
                             std::function<void(SearchAnswer)> done) {
  auto open = storeOpener(owner);
  jobs_.start<SearchAnswer>(
      Jobs::Lane::read,
      [open, query, owner, limit](const JobToken&) {
        SearchAnswer answer;
        // A missing archive is no hits and a count of 0; the opener reports
        // an unreadable one itself.
        const std::shared_ptr<tessaly::VorpStore> store = open();
        if (!store) return answer;
        try {
          answer.hits = store->search(query, owner, std::nullopt, std::nullopt, std::nullopt, limit);
          answer.count = store->searchCount(query, owner);
        } catch (const std::exception& e) {
          answer.hits.clear();
          answer.count = 0;
          answer.problem = searchProblem(owner, e);
        }
        return answer;
      },
      [done](SearchAnswer answer) {
        if (done) done(std::move(answer));
      },
      [done](const std::optional<std::string>& escaped) {
        if (escaped && done) done(SearchAnswer{{}, 0, escaped});
      });
}

std::optional<std::string> AppModel::attachmentURL(const std::string& owner,
                                                   const tessaly::VorpStore::AttachmentRef& attachment) const {
  if (!attachment.hasBytes()) return std::nullopt;
  const auto folder = ownerFolder(owner);
  if (!folder) return std::nullopt;
  try {
    const std::string path = tessaly::AttachmentStore(Path::join(*folder, "attachments")).objectPath(*attachment.contentHash);
    if (exists(path)) return path;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- anchors and export

std::optional<std::string> AppModel::anchorRetryText(const AnchorQueue::RetryOutcome& outcome) {
  if (outcome.throttled) return std::to_string(outcome.remaining) + " waiting; checked recently.";
  if (outcome.attempted != 0 || outcome.dropped != 0)
    return "Anchored " + std::to_string(outcome.anchored) + " of " + std::to_string(outcome.attempted) + "; " +
           std::to_string(outcome.remaining) + " still waiting.";
  return std::nullopt;
}

void AppModel::retryPendingAnchors(bool force, std::function<void()> done) {
  // One pass at a time, whoever asks (start-up, the Health panel): a second
  // pass would send the same seals to the server again.
  if (isRetryingAnchors_) {
    if (done) done();
    return;
  }
  isRetryingAnchors_ = true;
  std::shared_ptr<AnchorQueue> queue = pendingAnchors_;
  using Retried = std::pair<AnchorQueue::RetryOutcome, int64_t>;
  jobs_.start<Retried>(
      Jobs::Lane::work,
      [queue, force](const JobToken&) {
        const AnchorQueue::RetryOutcome outcome = queue->retry(force);
        return Retried{outcome, queue->count()};
      },
      [this](Retried retried) {
        isRetryingAnchors_ = false;
        setPendingAnchorCount(retried.second);
        if (assign(lastAnchorRetry_, anchorRetryText(retried.first))) Q_EMIT lastAnchorRetryChanged();
      },
      [this, done](const auto& escaped) {
        isRetryingAnchors_ = false;
        reportEscaped(escaped);
        if (done) done();
      });
}

void AppModel::exportConversation(const std::string& owner, const std::string& conversationKey,
                                  tessaly::ExportFormat format, const std::string& destinationPath,
                                  std::function<void(ExportOutcome)> done,
                                  std::function<void(const ExportProgress&)> progress) {
  const std::string root = destinationRoot_;
  const std::optional<std::string> folder = ownerFolder(owner);
  if (!folder) {
    if (done) done({std::nullopt, "\"" + owner + "\" does not name an archive."});
    return;
  }
  const std::string storeFile = Path::join(*folder, "vorp.db");
  const std::string attachments = Path::join(*folder, "attachments");
  std::shared_ptr<const tessaly::ContactResolver> resolver = resolver_;
  // The app names itself in what it exports, not the engine.
  const std::string version = AppVersion::current();
  const tessaly::ExportTimeZone zone = tessaly::ExportTimeZone::current();
  std::shared_ptr<AnchorQueue> queue = pendingAnchors_;
  std::shared_ptr<Clock> clock = env_.clock;
  const tessaly::OutputGuard::Archive guarded = outputArchive();
  // Reports cross to the main thread only when the stage changes or the
  // count has moved a step (a hundredth of the whole, at least 500
  // messages): a report per message would flood the window's queue.
  std::function<void(const ExportProgress&)> told;
  if (progress) {
    told = [shown = jobs_.sink<ExportProgress>(std::move(progress)), last = ExportProgress{}, started = false](
               const ExportProgress& now) mutable {
      const int64_t step = std::max<int64_t>(500, now.total / 100);
      if (started && now.stage == last.stage && now.messages != now.total && now.messages - last.messages < step)
        return;
      started = true;
      last = now;
      shown(now);
    };
  }
  using Exported = std::pair<ExportOutcome, int64_t>;
  jobs_.start<Exported>(Jobs::Lane::work, [=](const JobToken&) {
    ExportOutcome outcome;
    int64_t count = 0;
    // The export and its seal never land on the archive, a source list or
    // anything else this system stores, whatever the dialog was given.
    if (std::optional<std::string> refused = tessaly::OutputGuard::exportRefusal(destinationPath, guarded)) {
      outcome.error = std::move(*refused);
      return Exported{std::move(outcome), count};
    }
    try {
      // Looking only: an owner without an archive fails here instead of
      // getting an empty one made for the export.
      auto store = std::make_shared<tessaly::VorpStore>(storeFile, tessaly::VorpStore::OpenMode::inspect);
      tessaly::ConversationExporter exporter(store, owner, attachments, resolver, zone);
      exporter.pageSize = 2000;
      exporter.progress = told;
      const auto written = exporter.write(conversationKey, format, destinationPath, clock->now(), version);
      const std::optional<std::string> head = tessaly::Sealer::manifestHead(root, owner);
      const tessaly::SealFile seal = tessaly::Sealer::seal(destinationPath, written.bytes, format, written.exported,
                                                           head, version, clock->now());
      // The seal server is reached from here too, so a server that does not
      // answer never holds up the window.
      AnchorQueue::AnchorResult anchored = queue->anchorOrDefer(tessaly::SealFile::path(destinationPath), seal);
      outcome.result = ExportResult{destinationPath, std::move(anchored.seal), std::move(anchored.problem)};
      count = queue->count();
    } catch (const std::exception& e) {
      outcome.error = errorText(e);
    }
    return Exported{std::move(outcome), count};
  }, [this, done](Exported exported) {
    if (exported.first.succeeded()) setPendingAnchorCount(exported.second);
    if (done) done(std::move(exported.first));
  }, [done](const std::optional<std::string>& escaped) {
    if (escaped && done) done({std::nullopt, *escaped});
  });
}

tessaly::OutputGuard::Archive AppModel::outputArchive() const {
  return {destinationRoot_, owners(), {Path::join(configDir_, "sources.json")}};
}

// ---------------------------------------------------------------- manifests

AppModel::ManifestState AppModel::manifestStateForOwner(const std::string& owner) const {
  const auto it = manifestState_.find(owner);
  return it == manifestState_.end() ? ManifestState::unknown() : it->second;
}

void AppModel::refreshManifestState(const std::string& owner) {
  // Read off the main thread, and only the fields shown: a manifest of a
  // million messages is tens of megabytes, and parsing it whole froze the
  // window on every visit to Health.
  const std::string root = destinationRoot_;
  const uint64_t generation = ++manifestReads_[owner];
  using Read = std::variant<std::optional<tessaly::VorpManifest::Summary>, std::string>;
  jobs_.start<Read>(
      Jobs::Lane::read,
      [root, owner](const JobToken&) -> Read {
        try {
          return tessaly::VorpManifest::readSummary(tessaly::VorpManifest::path(root, owner));
        } catch (const std::exception& e) {
          return errorText(e);
        }
      },
      [this, root, owner, generation](Read read) {
        // A later read for this owner, or another archive root, answers instead.
        if (root != destinationRoot_ || generation != manifestReads_[owner]) return;
        if (const auto* error = std::get_if<std::string>(&read)) {
          setManifestState(owner, ManifestState::unreadable(*error));
          return;
        }
        const auto& manifest = std::get<std::optional<tessaly::VorpManifest::Summary>>(read);
        // A BROKEN verdict is evidence: it stays while the manifest it was
        // found against is still the one on disk (same generatedAt and chain
        // head).
        const ManifestState shown = manifestStateForOwner(owner);
        if (const auto* verified = shown.asVerified();
            verified && verified->result.verdict == tessaly::VorpManifest::VerificationResult::Verdict::broken &&
            manifest && manifest->generatedAt == verified->generatedAt) {
          const auto head = verifiedHeads_.find(destinationRoot_ + '\n' + owner);
          if (head == verifiedHeads_.end() || head->second == manifest->chainHead) return;
        }
        if (!manifest) {
          setManifestState(owner, ManifestState::notGenerated());
        } else {
          setManifestState(owner,
                           ManifestState::present(manifest->generatedAt, manifest->messageCount, manifest->chainHead));
        }
      });
}

void AppModel::generateManifest(const std::string& owner) { writeManifest(owner, false); }

void AppModel::replaceManifest(const std::string& owner) { writeManifest(owner, true); }

bool AppModel::hasManifestFile(const std::string& owner) const {
  return exists(tessaly::VorpManifest::path(destinationRoot_, owner));
}

void AppModel::writeManifest(const std::string& owner, bool keepEarlier) {
  if (isManifesting_) return;
  const std::optional<std::string> path = storePath(owner);
  if (!path || !exists(*path)) {
    setLastError("There is no archive for " + owner + " yet, so there is nothing to seal.");
    return;
  }
  setIsManifesting(true);
  const std::string root = destinationRoot_;
  std::shared_ptr<Clock> clock = env_.clock;
  using Written = std::variant<tessaly::VorpManifest::File, std::string>;
  jobs_.start<Written>(
      Jobs::Lane::work,
      [root, owner, storeFile = *path, clock, keepEarlier](const JobToken&) -> Written {
        if (keepEarlier) {
          // A new "Generate" never destroys the only evidence of what the
          // archive held when it was sealed before.
          try {
            ManifestHistory::keepEarlier(root, owner, clock->now());
          } catch (const std::exception& e) {
            return "Could not keep the earlier manifest, so it was not replaced: " + errorText(e);
          }
        }
        try {
          tessaly::VorpStore store(storeFile, tessaly::VorpStore::OpenMode::inspect);
          auto manifest = tessaly::VorpManifest::generate(store, owner, clock->now(), kManifestCheckpointInterval);
          tessaly::VorpManifest::write(manifest, tessaly::VorpManifest::path(root, owner));
          return manifest;
        } catch (const std::exception& e) {
          return "Could not write the manifest: " + errorText(e);
        }
      },
      [this, owner](Written written) {
        if (const auto* manifest = std::get_if<tessaly::VorpManifest::File>(&written))
          setManifestState(owner,
                           ManifestState::present(manifest->generatedAt, manifest->messageCount, manifest->chainHead));
        else
          setLastError(std::get<std::string>(written));
      },
      [this](const std::optional<std::string>& escaped) {
        setIsManifesting(false);
        reportEscaped(escaped);
      });
}

void AppModel::verifyManifest(const std::string& owner) {
  if (isManifesting_) return;
  const std::optional<std::string> path = storePath(owner);
  const std::string root = destinationRoot_;
  // The chain head the verdict will be found against, so that a later
  // refresh knows whether a BROKEN verdict is about the manifest on disk.
  const std::string key = root + '\n' + owner;
  const ManifestState shown = manifestStateForOwner(owner);
  if (const auto* present = shown.asPresent())
    verifiedHeads_[key] = present->chainHead;
  else
    verifiedHeads_.erase(key);
  setIsManifesting(true);
  jobs_.start<ManifestState>(Jobs::Lane::work, [root, owner, path](const JobToken&) {
    ManifestState state;
    try {
      const auto manifest = tessaly::VorpManifest::read(tessaly::VorpManifest::path(root, owner));
      if (!manifest) {
        state = ManifestState::notGenerated();
      } else {
        if (!path) throw std::invalid_argument("\"" + owner + "\" does not name an archive");
        tessaly::VorpStore store(*path, tessaly::VorpStore::OpenMode::inspect);
        state = ManifestState::verified(tessaly::VorpManifest::verify(store, *manifest), manifest->generatedAt);
      }
    } catch (const std::exception& e) {
      state = ManifestState::unreadable(errorText(e));
    }
    return state;
  }, [this, owner](ManifestState state) { setManifestState(owner, std::move(state)); },
  [this](const std::optional<std::string>& escaped) {
    setIsManifesting(false);
    reportEscaped(escaped);
  });
}

// ---------------------------------------------------------------- filters, contacts, settings

void AppModel::previewFilters(const std::string& owner) {
  const uint64_t generation = ++previewGeneration_;
  const std::optional<std::string> path = owner.empty() ? std::nullopt : storePath(owner);
  if (!path || !exists(*path)) {
    setFilterResults(std::nullopt, {});
    return;
  }
  const tessaly::FilterSet rules = filters_;
  struct Previewed {
    std::optional<tessaly::FilterPreview> preview;
    std::vector<tessaly::FilterSuggestion> suggestions;
    std::optional<std::string> problem;
  };
  jobs_.start<Previewed>(
      Jobs::Lane::read,
      [owner, storeFile = *path, rules](const JobToken&) {
        try {
          std::vector<tessaly::VorpStore::ConversationProfile> profiles;
          {
            tessaly::VorpStore store(storeFile, tessaly::VorpStore::OpenMode::inspect);
            profiles = store.conversationProfiles(owner);
          }
          const tessaly::FilterAnalyzer analyzer;
          return Previewed{analyzer.preview(rules, profiles, std::nullopt), analyzer.suggestions(profiles), {}};
        } catch (const std::exception& e) {
          return Previewed{std::nullopt, {}, "Could not read " + owner + "'s archive to preview filters: " + errorText(e)};
        }
      },
      [this, generation](Previewed previewed) {
        if (generation != previewGeneration_) return;  // the owner or the rules changed since
        if (previewed.problem) setLastError(previewed.problem);
        setFilterResults(std::move(previewed.preview), std::move(previewed.suggestions));
      },
      [this](const auto& escaped) { reportEscaped(escaped); });
}

std::string AppModel::filtersProblemText(const std::string& reason) const {
  return "Your filter rules at " + Path::join(configDir_, "filters.json") + " could not be read (" + reason +
         "). Scans archive without filter rules until that file is repaired or moved aside.";
}

std::optional<std::string> AppModel::unreadableFiltersWarning() const {
  // The rules a scan uses are the ones read at start-up: none when that read
  // failed, so every scan says so until the app is restarted.
  if (!filtersLoadProblem_) return std::nullopt;
  return filtersProblemText(*filtersLoadProblem_);
}

void AppModel::saveFilters() {
  try {
    filters_.save(Path::join(configDir_, "filters.json"), filtersBlocked_);
  } catch (const std::exception& e) {
    setLastError("Could not save your filters: " + errorText(e));
  }
}

void AppModel::saveAlertSettings() {
  try {
    alertSettings_.save(Path::join(configDir_, "alerts.json"));
  } catch (const std::exception& e) {
    setLastError("Could not save your notification settings: " + errorText(e));
  }
  checkHealth(false);
}

void AppModel::requestContactsAccess() {
  const std::string folder = Path::join(configDir_, "Contacts");
  jobs_.start<tessaly::ContactsAuthorization>(
      Jobs::Lane::work, [folder](const JobToken&) { return tessaly::SystemContacts::requestAccess(folder); },
      [this](tessaly::ContactsAuthorization answer) {
        if (answer == tessaly::ContactsAuthorization::authorized) {
          reloadContacts();
          return;
        }
        if (assign(contactsAuthorization_, answer)) Q_EMIT contactsAuthorizationChanged();
        resolver_->replaceDirectory(tessaly::ContactDirectory{}, answer);
      },
      [this](const auto& escaped) { reportEscaped(escaped); });
}

void AppModel::measureArchiveSize() {
  if (isMeasuringArchive_) return;
  isMeasuringArchive_ = true;
  Q_EMIT isMeasuringArchiveChanged();
  const std::string owner = currentOwner().owner;
  // The archive's own folder; an owner that names none ("." or "..") has no
  // size to measure.
  const std::optional<std::string> folder = ownerFolder(owner);
  const std::optional<int64_t> messages =
      report_ ? std::optional<int64_t>(report_->totalUniqueMessages) : std::nullopt;
  jobs_.start<tessaly::VorpStats>(
      Jobs::Lane::work,
      [owner, folder, messages](const JobToken&) {
        return tessaly::VorpStats{owner, folder ? tessaly::VorpStatsReader::directoryBytes(*folder) : std::nullopt,
                                  messages};
      },
      [this](tessaly::VorpStats stats) {
        if (assign(archiveStats_, std::optional<tessaly::VorpStats>(std::move(stats)))) Q_EMIT archiveStatsChanged();
      },
      [this](const std::optional<std::string>& escaped) {
        isMeasuringArchive_ = false;
        Q_EMIT isMeasuringArchiveChanged();
        reportEscaped(escaped);
      });
}

void AppModel::saveContactOverrides() {
  resolver_->replaceOverrides(overrides_);
  try {
    overrides_.save(Path::join(configDir_, "contacts-overrides.json"), overridesBlocked_);
  } catch (const std::exception& e) {
    setLastError("Could not save the name you entered: " + errorText(e) + ". It will be lost when you quit.");
  }
}

// ---------------------------------------------------------------- texts

std::string AppModel::registryProblemText(const std::string& registryPath, const std::string& reason) {
  return "Your source list at " + registryPath + " could not be read: " + reason + ". " +
         "Penwold is showing no sources and will NOT overwrite that file, " +
         "so your existing list is still on disk. Repair or move it, then restart.";
}

std::string AppModel::householdProblemText(const std::string& householdPath, const std::string& reason) {
  return "Your household file at " + householdPath + " could not be read (" + reason + "). " +
         "It is NOT being overwritten, so the file is still on disk. " + "Repair or move it aside, then restart.";
}

}  // namespace penwold
