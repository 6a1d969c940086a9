/*
 * Holds the model's shared state and announces changes to it. The constructor stores the
 * environment and hooks first, then builds the notifier, the source registry and the contact
 * resolver, the latter two with nothing in them. The current route and the last error follow one
 * pattern: compare, store, then signal. Many of the other methods keep nothing and give a fixed
 * answer, such as an empty list, false or no value.
 */
#include "app/shell/AppModel.h"

namespace penwold {

// Delegates with empty hooks, so the setup is written in one constructor only.
AppModel::AppModel(AppEnvironment env, QObject* parent) : AppModel(std::move(env), Hooks{}, parent) {}

AppModel::AppModel(AppEnvironment env, Hooks hooks, QObject* parent)
    : QObject(parent), env_(std::move(env)), hooks_(std::move(hooks)) {
  // Reads the services from env_, not from the parameter, which has been moved from by now. The
  // model is the notifier's QObject parent and deletes it.
  notifier_ = new HealthNotifier(env_.notifications, env_.clock, env_.executor, this);
  // Starts with an empty list instead of a null pointer, so code reading the registry finds no
  // sources and needs no extra test.
  registry_ = std::make_shared<tessaly::SourceRegistry>(std::string(), std::vector<tessaly::Source>{});
  // Starts without overrides or directory entries and with contacts access not yet requested, so
  // building the model does not itself ask for permission.
  resolver_ = std::make_shared<tessaly::LayeredContactResolver>(tessaly::ContactOverrides{}, tessaly::ContactDirectory{},
                                                                tessaly::ContactsAuthorization::notRequested);
}

// Releases this model's hold on the onboarding model in the destructor body, while the other
// members still exist; left to member destruction, its turn would depend on the order of
// declaration.
AppModel::~AppModel() { onboarding_.reset(); }

// Setting the current route again is silent, so a slot that writes the same route back cannot
// start a loop. The new value is stored before the signal, so slots reading the route see it.
void AppModel::setRoute(Route route) {
  if (route_ == route) return;
  route_ = route;
  Q_EMIT routeChanged();
}
// Compares nothing, unlike the setters around it: each call signals, even if the registry is the
// same as before.
void AppModel::announceRegistryChange() { Q_EMIT registryChanged(); }
// The same text twice signals once, and clearing an already clear error signals nothing. To
// announce an equal error again it must be cleared in between: "x", none, "x" gives three signals.
// The move comes after the comparison, which still needs the text.
void AppModel::setLastError(std::optional<std::string> text) {
  if (lastError_ == text) return;
  lastError_ = std::move(text);
  Q_EMIT lastErrorChanged();
}
void AppModel::setDismissedFullDiskAccessPrompt(bool) {}
std::string AppModel::archiveOwner() const { return {}; }
void AppModel::setArchiveOwner(const std::string&) {}
void AppModel::setFilters(tessaly::FilterSet) {}
void AppModel::setAlertSettings(tessaly::HealthAlertSettings) {}
void AppModel::setOverrides(tessaly::ContactOverrides) {}
void AppModel::setHousehold(tessaly::Household) {}
// Gives null, so the result has to be tested before use.
OnboardingModel* AppModel::onboarding() { return nullptr; }
void AppModel::setOnboardingFactory(std::function<std::shared_ptr<OnboardingModel>(AppModel&)>) {}
void AppModel::reloadStatus() {}
void AppModel::checkFullDiskAccess() {}
void AppModel::setDestinationRoot(const std::string&) {}
bool AppModel::isStale() const { return true; }
void AppModel::checkHealth(bool) {}
void AppModel::probeFullDiskAccess() {}
tessaly::PermissionsSummary AppModel::permissionsSummary() const { return {}; }
void AppModel::loadHousehold() {}
void AppModel::reloadContacts() {}
void AppModel::applyContactsLoad(const tessaly::SystemContacts::LoadResult&) {}
ScheduleRequest AppModel::scheduleRequest() const { return {}; }
bool AppModel::scheduleInstalled() const { return false; }
void AppModel::installSchedule(std::function<void(std::optional<std::string>)>) {}
void AppModel::removeSchedule(std::function<void(std::optional<std::string>)>) {}
std::vector<std::string> AppModel::owners() const { return {}; }
std::vector<std::string> AppModel::existingOwners() const { return {}; }
tessaly::ArchiveIdentity AppModel::currentOwner() const { return {}; }
bool AppModel::thisMacSource() const { return false; }
bool AppModel::messagesDatabaseExists() const { return false; }
bool AppModel::connectThisMac() { return false; }
void AppModel::confirmArchiveOwner(const std::string&) {}
void AppModel::saveRegistry(const std::string&) {}
void AppModel::removeSource(const std::string&) {}
void AppModel::scanAll(std::optional<int64_t>, bool, bool) {}
void AppModel::scanImportedSource(const tessaly::Source&, std::function<void(ImportScanResult)>) {}
void AppModel::analyzeDuplicates() {}
// No value means there is no finding for the source, which is different from a finding that
// reports no duplicates.
std::optional<tessaly::DuplicateSourceAnalyzer::Finding> AppModel::duplicateFinding(const std::string&) const {
  return std::nullopt;
}
void AppModel::analyzeDeletion() {}
std::optional<tessaly::SourceDeletionReport> AppModel::deletionReport(const std::string&) const { return std::nullopt; }
void AppModel::exportDryRunScript(const std::string&) {}
void AppModel::refreshHousehold() {}
void AppModel::renameMac(const std::string&, const std::string&) {}
void AppModel::saveHousehold() {}
std::optional<std::string> AppModel::storePath(const std::string&) const { return std::nullopt; }
std::shared_ptr<tessaly::VorpStore> AppModel::openStore(const std::string&) { return nullptr; }
// The returned function can always be called, but what it gives is a null store, so callers test
// the result and not the function. It captures nothing and may therefore outlive the model.
std::function<std::shared_ptr<tessaly::VorpStore>()> AppModel::storeOpener(const std::string&) {
  return [] { return std::shared_ptr<tessaly::VorpStore>(); };
}
std::vector<tessaly::VorpStore::SearchHit> AppModel::search(const std::string&, const std::string&, int) { return {}; }
void AppModel::searchInBackground(const std::string&, const std::string&, int,
                                  std::function<void(std::vector<tessaly::VorpStore::SearchHit>)>) {}
std::optional<std::string> AppModel::attachmentURL(const std::string&, const tessaly::VorpStore::AttachmentRef&) const {
  return std::nullopt;
}
void AppModel::retryPendingAnchors(bool, std::function<void()>) {}
void AppModel::exportConversation(const std::string&, const std::string&, tessaly::ExportFormat, const std::string&,
                                  std::function<void(ExportOutcome)>) {}
// Answers with the explicit unknown state, which claims neither that a manifest exists nor that
// one is absent.
AppModel::ManifestState AppModel::manifestStateForOwner(const std::string&) const { return ManifestState::unknown(); }
void AppModel::refreshManifestState(const std::string&) {}
void AppModel::generateManifest(const std::string&) {}
void AppModel::verifyManifest(const std::string&) {}
void AppModel::previewFilters(const std::string&) {}
void AppModel::saveFilters() {}
void AppModel::saveAlertSettings() {}
void AppModel::requestContactsAccess() {}
void AppModel::saveContactOverrides() {}
std::string AppModel::registryProblemText(const std::string&, const std::string&) { return {}; }
std::string AppModel::householdProblemText(const std::string&, const std::string&) { return {}; }
// No value here means there is no text to show about the retry.
std::optional<std::string> AppModel::anchorRetryText(const AnchorQueue::RetryOutcome&) { return std::nullopt; }

}  // namespace penwold
