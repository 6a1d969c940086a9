#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/DuplicateSourceAnalyzer.h"
#include "analysis/FullDiskAccessProbe.h"
#include "analysis/HealthAlert.h"
#include "analysis/HealthAlertSettings.h"
#include "analysis/OwnerCoverage.h"
#include "analysis/PermissionsSummary.h"
#include "analysis/VorpStats.h"
#include "analysis/SourceDeletionReport.h"
#include "app/ports/AppEnvironment.h"
#include "app/model/HealthNotifier.h"
#include "app/model/Jobs.h"
#include "app/shell/Route.h"
#include "backup/Household.h"
#include "common/TimePoint.h"
#include "contacts/ContactOverrides.h"
#include "contacts/ContactsAuthorization.h"
#include "contacts/LayeredContactResolver.h"
#include "contacts/SystemContacts.h"
#include "ingest/FilterPreview.h"
#include "ingest/FilterSet.h"
#include "ingest/FilterSuggestion.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportFormat.h"
#include "proof/OutputGuard.h"
#include "proof/SealFile.h"
#include "proof/VorpManifest.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "settings/ArchiveIdentity.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"

namespace penwold {

class OnboardingModel;

// The app's one central model. Everything the screens show about the archive
// lives here (sources, archive root, last run report, coverage, deletion
// verdicts, filters, health alerts, manifests, contacts, household, the Full
// Disk Access verdict); every published field is a property with a change
// signal. Lives on the main thread and is changed only there; blocking work
// (runs, analyses, searches, exports, manifests, probes) goes through the
// executor and publishes back on the main thread, each result dropped when
// a newer request of its kind replaced it. Never lets a failure escape to
// the screens: a problem becomes one sentence in lastError (the latest
// replaces the earlier) or a dedicated field.
class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(penwold::Route route READ route WRITE setRoute NOTIFY routeChanged)
  Q_PROPERTY(std::shared_ptr<tessaly::SourceRegistry> registry READ registry NOTIFY registryChanged)
  Q_PROPERTY(std::string destinationRoot READ destinationRoot WRITE setDestinationRoot NOTIFY destinationRootChanged)
  Q_PROPERTY(std::optional<tessaly::CoverageReport> report READ report NOTIFY reportChanged)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
  Q_PROPERTY(std::optional<std::string> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
  Q_PROPERTY(std::vector<tessaly::OwnerCoverage> coverage READ coverage NOTIFY coverageChanged)
  Q_PROPERTY(std::optional<tessaly::DeletionSafetyReport> deletion READ deletion NOTIFY deletionChanged)
  Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY isAnalyzingChanged)
  Q_PROPERTY(qint64 pendingAnchorCount READ pendingAnchorCount NOTIFY pendingAnchorCountChanged)
  Q_PROPERTY(std::optional<std::string> lastAnchorRetry READ lastAnchorRetry NOTIFY lastAnchorRetryChanged)
  Q_PROPERTY(std::optional<std::string> registryLoadProblem READ registryLoadProblem NOTIFY registryLoadProblemChanged)
  Q_PROPERTY(std::optional<std::string> pendingOwnerChoice READ pendingOwnerChoice NOTIFY pendingOwnerChoiceChanged)
  Q_PROPERTY(bool dismissedFullDiskAccessPrompt READ dismissedFullDiskAccessPrompt WRITE
                 setDismissedFullDiskAccessPrompt NOTIFY dismissedFullDiskAccessPromptChanged)
  Q_PROPERTY(std::string archiveOwner READ archiveOwner WRITE setArchiveOwner NOTIFY archiveOwnerChanged)
  Q_PROPERTY(tessaly::FilterSet filters READ filters WRITE setFilters NOTIFY filtersChanged)
  Q_PROPERTY(std::optional<tessaly::FilterPreview> filterPreview READ filterPreview NOTIFY filterPreviewChanged)
  Q_PROPERTY(std::vector<tessaly::FilterSuggestion> filterSuggestions READ filterSuggestions NOTIFY
                 filterSuggestionsChanged)
  Q_PROPERTY(penwold::AppModel::DuplicateFindings duplicateFindings READ duplicateFindings NOTIFY
                 duplicateFindingsChanged)
  Q_PROPERTY(penwold::AppModel::SourceGroups identicalGroups READ identicalGroups NOTIFY identicalGroupsChanged)
  Q_PROPERTY(tessaly::HealthAlertSettings alertSettings READ alertSettings WRITE setAlertSettings NOTIFY
                 alertSettingsChanged)
  Q_PROPERTY(std::vector<tessaly::HealthAlert> activeAlerts READ activeAlerts NOTIFY activeAlertsChanged)
  Q_PROPERTY(penwold::AppModel::ManifestStates manifestState READ manifestState NOTIFY manifestStateChanged)
  Q_PROPERTY(bool isManifesting READ isManifesting NOTIFY isManifestingChanged)
  Q_PROPERTY(tessaly::ContactsAuthorization contactsAuthorization READ contactsAuthorization NOTIFY
                 contactsAuthorizationChanged)
  Q_PROPERTY(qint64 contactsLoadedCount READ contactsLoadedCount NOTIFY contactsLoadedCountChanged)
  Q_PROPERTY(qint64 contactsScanned READ contactsScanned NOTIFY contactsScannedChanged)
  Q_PROPERTY(tessaly::ContactOverrides overrides READ overrides WRITE setOverrides NOTIFY overridesChanged)
  Q_PROPERTY(std::string machineID READ machineID NOTIFY machineIDChanged)
  Q_PROPERTY(std::string machineName READ machineName NOTIFY machineNameChanged)
  Q_PROPERTY(tessaly::Household household READ household WRITE setHousehold NOTIFY householdChanged)
  Q_PROPERTY(
      std::optional<std::string> householdLoadProblem READ householdLoadProblem NOTIFY householdLoadProblemChanged)
  Q_PROPERTY(tessaly::FullDiskAccessProbe::Verdict fdaVerdict READ fdaVerdict NOTIFY fdaVerdictChanged)
  Q_PROPERTY(bool isProbingFDA READ isProbingFDA NOTIFY isProbingFDAChanged)
  Q_PROPERTY(std::optional<tessaly::VorpStats> archiveStats READ archiveStats NOTIFY archiveStatsChanged)
  Q_PROPERTY(bool isMeasuringArchive READ isMeasuringArchive NOTIFY isMeasuringArchiveChanged)

 public:
  // ---- nested types ----

  using DuplicateFindings = std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding>;
  using SourceGroups = std::vector<std::vector<std::string>>;

  // One owner's manifest as the proof screens show it. Equal when case and
  // payload are equal.
  struct ManifestState {
    struct Present {
      tessaly::TimePoint generatedAt;
      int64_t messageCount = 0;
      std::string chainHead;
      friend bool operator==(const Present&, const Present&) = default;
    };
    struct Verified {
      tessaly::VorpManifest::VerificationResult result;
      tessaly::TimePoint generatedAt;
      friend bool operator==(const Verified&, const Verified&) = default;
    };
    struct Unreadable {
      std::string reason;
      friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    struct Unknown {
      friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    struct NotGenerated {
      friend bool operator==(const NotGenerated&, const NotGenerated&) = default;
    };
    std::variant<Unknown, NotGenerated, Present, Verified, Unreadable> value;

    static ManifestState present(tessaly::TimePoint generatedAt, int64_t messageCount, std::string chainHead) {
      return {Present{generatedAt, messageCount, std::move(chainHead)}};
    }
    static ManifestState verified(tessaly::VorpManifest::VerificationResult result, tessaly::TimePoint generatedAt) {
      return {Verified{std::move(result), generatedAt}};
    }
    static ManifestState unreadable(std::string reason) { return {Unreadable{std::move(reason)}}; }
    static ManifestState unknown() { return {Unknown{}}; }
    static ManifestState notGenerated() { return {NotGenerated{}}; }

    bool isUnknown() const { return std::holds_alternative<Unknown>(value); }
    bool isNotGenerated() const { return std::holds_alternative<NotGenerated>(value); }
    const Present* asPresent() const { return std::get_if<Present>(&value); }
    const Verified* asVerified() const { return std::get_if<Verified>(&value); }
    const Unreadable* asUnreadable() const { return std::get_if<Unreadable>(&value); }
    friend bool operator==(const ManifestState&, const ManifestState&) = default;
  };
  using ManifestStates = std::map<std::string, ManifestState>;

  // What an export hands back: the written file, the seal after the
  // anchoring attempt (with its anchor when anchoring succeeded) and why it
  // was not anchored now (absent when it was).
  struct ExportResult {
    std::string exportPath;
    tessaly::SealFile seal;
    std::optional<std::string> anchorProblem;
  };
  // An export either gives its result or fails with the failure's text.
  struct ExportOutcome {
    std::optional<ExportResult> result;
    std::string error;  // when result is absent
    bool succeeded() const { return result.has_value(); }
  };

  // A search's answer: the newest hits up to the limit, the number of all
  // matches, and why the search failed (then no hits and a count of 0).
  struct SearchAnswer {
    std::vector<tessaly::VorpStore::SearchHit> hits;
    int64_t count = 0;
    std::optional<std::string> problem;
  };

  // The phone import's answer: success with the messages the archive holds
  // from the imported source and how many only it holds, or failure with a
  // text.
  struct ImportScanResult {
    bool succeeded = false;
    int64_t messages = 0;
    std::optional<int64_t> uniqueToSource;
    std::string failure;  // when not succeeded
  };

  // The deferred-anchor queue (pending-anchors.json in the settings folder)
  // with its seal-server client, as this model uses it. Every call blocks on
  // files or the network, so the model makes them through the executor; an
  // implementation is safe to call from any one thread at a time.
  class AnchorQueue {
   public:
    struct RetryOutcome {
      int64_t attempted = 0;
      int64_t anchored = 0;
      int64_t dropped = 0;
      int64_t remaining = 0;
      bool throttled = false;
      friend bool operator==(const RetryOutcome&, const RetryOutcome&) = default;
    };
    struct AnchorResult {
      tessaly::SealFile seal;
      std::optional<std::string> problem;  // absent when the seal was anchored
    };
    virtual ~AnchorQueue() = default;
    // Seals waiting. Never throws.
    virtual int64_t count() const = 0;
    // One retry pass (throttled unless forced). Never throws.
    virtual RetryOutcome retry(bool force) = 0;
    // Anchors the seal at sealPath now, or queues it and says why. Never throws.
    virtual AnchorResult anchorOrDefer(const std::string& sealPath, const tessaly::SealFile& seal) = 0;
  };

  // The parts the program wires in and tests replace. Each one left empty
  // gets the program's default (see AppModel.cpp).
  struct Hooks {
    // The deferred-anchor queue for a settings folder. Default: none wired
    // yet, so nothing is queued and exports report that anchoring is not
    // available.
    std::function<std::shared_ptr<AnchorQueue>(const std::string& configDir)> anchorQueue;
    // The engine's Full Disk Access probe with a timeout in seconds. Default:
    // EngineProbe::run on the engine ScheduleInstaller locates.
    std::function<tessaly::FullDiskAccessProbe::ScheduledOutcome(double timeoutSeconds)> engineProbe;
    // Makes the first-run model on first use of onboarding().
    std::function<std::shared_ptr<OnboardingModel>(AppModel&)> onboardingFactory;
    // The computer's shown name. Default: HostName::localizedName.
    std::function<std::string()> hostName;
    // A new machine id. Default: a random UUID's text.
    std::function<std::string()> generateMachineID;
  };

  // ---- life ----

  // Runs the start-up: settings folder, source list, anchor queue, archive
  // root, status, Full Disk Access, filters, contact names, alert settings,
  // machine identity, household, then queues the three start-up tasks
  // (health with notifications, anchor retry, contacts).
  explicit AppModel(AppEnvironment env, QObject* parent = nullptr);
  AppModel(AppEnvironment env, Hooks hooks, QObject* parent = nullptr);
  ~AppModel() override;

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  const AppEnvironment& environment() const { return env_; }

  // ---- published fields ----

  Route route() const { return route_; }
  void setRoute(Route route);

  // The shared source list. Screens that change it in place call
  // announceRegistryChange() afterwards.
  const std::shared_ptr<tessaly::SourceRegistry>& registry() const { return registry_; }
  // Announces the change and refreshes what it affects (see
  // refreshAfterSourceChange).
  void announceRegistryChange();

  const std::string& destinationRoot() const { return destinationRoot_; }
  const std::optional<tessaly::CoverageReport>& report() const { return report_; }
  bool isRunning() const { return isRunning_; }

  const std::optional<std::string>& lastError() const { return lastError_; }
  // Screens report their own problems here; the error banner clears it.
  void setLastError(std::optional<std::string> text);

  bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
  const std::vector<tessaly::OwnerCoverage>& coverage() const { return coverage_; }
  const std::optional<tessaly::DeletionSafetyReport>& deletion() const { return deletion_; }
  bool isAnalyzing() const { return isAnalyzing_; }
  qint64 pendingAnchorCount() const { return pendingAnchorCount_; }
  const std::optional<std::string>& lastAnchorRetry() const { return lastAnchorRetry_; }
  const std::optional<std::string>& registryLoadProblem() const { return registryLoadProblem_; }
  const std::optional<std::string>& pendingOwnerChoice() const { return pendingOwnerChoice_; }

  bool dismissedFullDiskAccessPrompt() const { return dismissedFullDiskAccessPrompt_; }
  void setDismissedFullDiskAccessPrompt(bool dismissed);

  // The per-user default "archiveOwner" ("" when unset).
  std::string archiveOwner() const;
  void setArchiveOwner(const std::string& owner);

  const tessaly::FilterSet& filters() const { return filters_; }
  // The screens change the rules, then call saveFilters().
  void setFilters(tessaly::FilterSet filters);
  const std::optional<tessaly::FilterPreview>& filterPreview() const { return filterPreview_; }
  const std::vector<tessaly::FilterSuggestion>& filterSuggestions() const { return filterSuggestions_; }

  const DuplicateFindings& duplicateFindings() const { return duplicateFindings_; }
  const SourceGroups& identicalGroups() const { return identicalGroups_; }

  const tessaly::HealthAlertSettings& alertSettings() const { return alertSettings_; }
  // The privacy tab changes the settings, then calls saveAlertSettings().
  void setAlertSettings(tessaly::HealthAlertSettings settings);
  const std::vector<tessaly::HealthAlert>& activeAlerts() const { return activeAlerts_; }

  const ManifestStates& manifestState() const { return manifestState_; }
  bool isManifesting() const { return isManifesting_; }

  tessaly::ContactsAuthorization contactsAuthorization() const { return contactsAuthorization_; }
  qint64 contactsLoadedCount() const { return contactsLoadedCount_; }
  qint64 contactsScanned() const { return contactsScanned_; }

  const tessaly::ContactOverrides& overrides() const { return overrides_; }
  // The rename sheet changes the names, then calls saveContactOverrides().
  void setOverrides(tessaly::ContactOverrides overrides);

  const std::string& machineID() const { return machineID_; }
  const std::string& machineName() const { return machineName_; }

  const tessaly::Household& household() const { return household_; }
  // The household screens change the record through updateHousehold().
  void setHousehold(tessaly::Household household);
  const std::optional<std::string>& householdLoadProblem() const { return householdLoadProblem_; }

  const tessaly::FullDiskAccessProbe::Verdict& fdaVerdict() const { return fdaVerdict_; }
  bool isProbingFDA() const { return isProbingFDA_; }

  // The current owner's archive measured on request (the settings' archive
  // tab): its size on disk and message count; none before the first
  // measurement.
  const std::optional<tessaly::VorpStats>& archiveStats() const { return archiveStats_; }
  bool isMeasuringArchive() const { return isMeasuringArchive_; }

  // ---- fields that are not published ----

  // The settings folder ($XDG_DATA_HOME/Tessaly, default
  // ~/.local/share/Tessaly under the user's home folder).
  const std::string& configDir() const { return configDir_; }
  // The home folder every other path starts from.
  const std::string& homeFolder() const { return home_; }
  HealthNotifier& notifier() const { return *notifier_; }
  // Resolves handles to names for the screens and exports; safe from any
  // thread (it keeps its own lock).
  const std::shared_ptr<tessaly::LayeredContactResolver>& resolver() const { return resolver_; }
  AnchorQueue& pendingAnchors() const { return *pendingAnchors_; }

  // The first-run model, made on first use through the onboarding factory
  // (Hooks::onboardingFactory or setOnboardingFactory) and kept for this
  // model's life; nullptr while no factory is wired.
  OnboardingModel* onboarding();
  void setOnboardingFactory(std::function<std::shared_ptr<OnboardingModel>(AppModel&)> factory);

  // ---- state, start-up and health ----

  // Re-reads STATUS.json of the archive root into report.
  void reloadStatus();
  // Re-tests whether the app itself can open the live Messages database.
  void checkFullDiskAccess();
  // Publishes and stores the new archive root, re-reads its status, and
  // re-installs an installed schedule so the nightly run writes there too.
  void setDestinationRoot(const std::string& path);
  // No report, or one older than 48 hours.
  bool isStale() const;
  // Recomputes activeAlerts; with notify, hands a non-empty list to the
  // notifier.
  void checkHealth(bool notify);
  // The app's own read set against the engine's probe; the verdict lands in
  // fdaVerdict. One probe at a time; a request meanwhile is dropped.
  void probeFullDiskAccess();
  tessaly::PermissionsSummary permissionsSummary() const;
  // Re-reads household.json.
  void loadHousehold();
  // Loads the address book in the background and applies it.
  void reloadContacts();
  // Hands a contacts load to the resolver and publishes its counts.
  void applyContactsLoad(const tessaly::SystemContacts::LoadResult& result);

  // ---- the nightly schedule ----

  // The arguments the schedule is installed with now.
  ScheduleRequest scheduleRequest() const;
  bool scheduleInstalled() const;
  // Install or remove through the schedule backend off the main thread;
  // `done` receives the failure's sentence, or nothing on success.
  void installSchedule(std::function<void(std::optional<std::string>)> done = {});
  // Installs an installed schedule again, off the main thread, when what it
  // carries is no longer what scheduleRequest() says (a moved engine, a unit
  // an earlier version wrote); a failure goes to lastError. Run at start-up.
  void refreshSchedule();
  void removeSchedule(std::function<void(std::optional<std::string>)> done = {});

  // ---- sources, runs, analysis and household ----

  // Distinct owners of the registered sources, ascending.
  std::vector<std::string> owners() const;
  // Those owners plus every folder under the archive root holding a vorp.db.
  std::vector<std::string> existingOwners() const;
  tessaly::ArchiveIdentity currentOwner() const;
  bool thisMacSource() const;
  bool messagesDatabaseExists() const;
  bool connectThisMac();
  void confirmArchiveOwner(const std::string& name);

  // `action` names the change ("add <id>", "remove <id>").
  void saveRegistry(const std::string& action);
  void removeSource(const std::string& id);

  // fullRescan reads every source from its beginning (a new, empty
  // archive root would otherwise receive only messages newer than the
  // sources' read marks).
  void scanAll(std::optional<int64_t> limitPerSource = std::nullopt, bool copyAttachments = true,
               bool fullVerification = false, bool fullRescan = false);
  void scanImportedSource(const tessaly::Source& source, std::function<void(ImportScanResult)> completion);
  // Asks the run in progress to stop at its next safe point (between two
  // rows or two copied files, never inside a commit); isRunning turns false
  // once it has. What it archived so far stays. Nothing when no run goes.
  void cancelRun();

  void analyzeDuplicates();
  std::optional<tessaly::DuplicateSourceAnalyzer::Finding> duplicateFinding(const std::string& sourceID) const;
  void analyzeDeletion();
  std::optional<tessaly::SourceDeletionReport> deletionReport(const std::string& sourceID) const;
  // Writes the dry-run script of the last deletion report; a path the output
  // guard refuses leaves lastError with the guard's sentence.
  void exportDryRunScript(const std::string& path);

  void refreshHousehold();
  void renameMac(const std::string& machineID, const std::string& name);
  // Applies the change to household.json as it is on disk (a locked
  // read-change-write) and shows the result; when it cannot be saved, to
  // the record shown, with the error.
  void updateHousehold(const std::function<void(tessaly::Household&)>& change);

  // ---- archive access, export and proof ----

  // <root>/<owner folder>/vorp.db; none for an owner that cannot name a
  // folder ("", ".", "..").
  std::optional<std::string> storePath(const std::string& owner) const;
  // The owner's store, owned by the caller; none when there is no archive or
  // it cannot be opened (then lastError says so, posted after this call).
  // Main thread.
  std::shared_ptr<tessaly::VorpStore> openStore(const std::string& owner);
  // The same open, usable from a background job: takes the root now, and
  // reports an open failure to lastError on the main thread.
  std::function<std::shared_ptr<tessaly::VorpStore>()> storeOpener(const std::string& owner);
  // Full-text search, synchronous (keep for small archives and tests).
  std::vector<tessaly::VorpStore::SearchHit> search(const std::string& query, const std::string& owner, int limit);
  // The same search off the main thread; `done` runs on the main thread
  // unless a newer search replaced this one. A failed search sets lastError.
  void searchInBackground(const std::string& query, const std::string& owner, int limit,
                          std::function<void(std::vector<tessaly::VorpStore::SearchHit>)> done);
  // The search screen's search: the hits and the count of all matches, read
  // together off the main thread (on the pool of reads); `done` always
  // receives the answer, a failed query as no hits with its problem. An
  // unreadable archive is reported to lastError by the opener.
  void searchArchive(const std::string& query, const std::string& owner, int limit,
                     std::function<void(SearchAnswer)> done);
  // The attachment object's file path, when the object is present.
  std::optional<std::string> attachmentURL(const std::string& owner,
                                           const tessaly::VorpStore::AttachmentRef& attachment) const;

  // What the output guard protects for every file the app writes at a path
  // the user chose: this archive root, its owners and the source list.
  tessaly::OutputGuard::Archive outputArchive() const;

  void retryPendingAnchors(bool force, std::function<void()> done = {});
  // Refused by the output guard before anything is written: the outcome's
  // error is the guard's sentence.
  // `progress`, when given, hears on the main thread how far the export has
  // come (thinned out: a step at a time, not every message).
  using ExportProgress = tessaly::ConversationExporter::Progress;
  void exportConversation(const std::string& owner, const std::string& conversationKey, tessaly::ExportFormat format,
                          const std::string& destinationPath, std::function<void(ExportOutcome)> done,
                          std::function<void(const ExportProgress&)> progress = {});

  ManifestState manifestStateForOwner(const std::string& owner) const;
  void refreshManifestState(const std::string& owner);
  void generateManifest(const std::string& owner);
  // Generate over an existing manifest: the earlier file is kept beside it
  // first (ManifestHistory), and nothing is replaced when it cannot be.
  void replaceManifest(const std::string& owner);
  // Whether the owner's manifest file exists, whatever it holds.
  bool hasManifestFile(const std::string& owner) const;
  void verifyManifest(const std::string& owner);

  // ---- filters, contacts and settings files ----

  // Publishes filterPreview and filterSuggestions for the owner (read off
  // the main thread; the newest request wins).
  void previewFilters(const std::string& owner);
  void saveFilters();
  void saveAlertSettings();
  void requestContactsAccess();
  void saveContactOverrides();
  // Measures the current owner's archive folder off the main thread into
  // archiveStats. One measurement at a time; a request meanwhile is dropped.
  void measureArchiveSize();

  // ---- texts ----

  // The lastError sentences the start-up can leave.
  static std::string registryProblemText(const std::string& registryPath, const std::string& reason);
  static std::string householdProblemText(const std::string& householdPath, const std::string& reason);
  // lastAnchorRetry after a retry pass; none when nothing was attempted or
  // dropped.
  static std::optional<std::string> anchorRetryText(const AnchorQueue::RetryOutcome& outcome);
  // lastError for a filters.json that could not be read, and the warning a
  // scan starts with while the rules are missing for that reason.
  std::string filtersProblemText(const std::string& reason) const;
  std::optional<std::string> unreadableFiltersWarning() const;

 Q_SIGNALS:
  void routeChanged();
  void registryChanged();
  void destinationRootChanged();
  void reportChanged();
  void isRunningChanged();
  void lastErrorChanged();
  void hasFullDiskAccessChanged();
  void coverageChanged();
  void deletionChanged();
  void isAnalyzingChanged();
  void pendingAnchorCountChanged();
  void lastAnchorRetryChanged();
  void registryLoadProblemChanged();
  void pendingOwnerChoiceChanged();
  void dismissedFullDiskAccessPromptChanged();
  void archiveOwnerChanged();
  void filtersChanged();
  void filterPreviewChanged();
  void filterSuggestionsChanged();
  void duplicateFindingsChanged();
  void identicalGroupsChanged();
  void alertSettingsChanged();
  void activeAlertsChanged();
  void manifestStateChanged();
  void isManifestingChanged();
  void contactsAuthorizationChanged();
  void contactsLoadedCountChanged();
  void contactsScannedChanged();
  void overridesChanged();
  void machineIDChanged();
  void machineNameChanged();
  void householdChanged();
  void householdLoadProblemChanged();
  void fdaVerdictChanged();
  void isProbingFDAChanged();
  void archiveStatsChanged();
  void isMeasuringArchiveChanged();

 private:
  struct RunSetup;

  void startUp();
  void startUpTasks();
  void loadContactOverrides();
  void resolveMachineIdentity();
  void recordRunInHousehold(const tessaly::CoverageReport& report);
  void refreshAfterSourceChange();
  void finishRun(const std::shared_ptr<tessaly::SourceRegistry>& worked, const tessaly::CoverageReport* report,
                 const std::optional<std::string>& failure);
  void setManifestState(const std::string& owner, ManifestState state);
  void setIsRunning(bool running);
  void setIsManifesting(bool manifesting);
  void setPendingAnchorCount(int64_t count);
  void setReport(std::optional<tessaly::CoverageReport> report);
  void setHasFullDiskAccess(bool granted);
  void setPendingOwnerChoice(std::optional<std::string> owner);
  void setFilterResults(std::optional<tessaly::FilterPreview> preview, std::vector<tessaly::FilterSuggestion> suggestions);
  void setHouseholdLoadProblem(std::optional<std::string> problem);
  void applyDuplicates(std::vector<tessaly::DuplicateSourceAnalyzer::Finding> findings, SourceGroups groups);
  void startDuplicateAnalysis();
  void writeManifest(const std::string& owner, bool keepEarlier);
  // What escaped a job's work becomes lastError: the model never lets a
  // failure escape to the screens.
  void reportEscaped(const std::optional<std::string>& escaped);
  std::string liveMessagesDatabase() const;
  std::optional<std::string> ownerFolder(const std::string& owner) const;

  AppEnvironment env_;
  Hooks hooks_;
  std::string home_;

  Route route_ = Route::sources;
  std::shared_ptr<tessaly::SourceRegistry> registry_;
  std::string destinationRoot_;
  std::optional<tessaly::CoverageReport> report_;
  bool isRunning_ = false;
  // The stop flag of the run in progress, shared with its worker.
  std::shared_ptr<std::atomic<bool>> runCancel_;
  std::optional<std::string> lastError_;
  bool hasFullDiskAccess_ = false;
  std::vector<tessaly::OwnerCoverage> coverage_;
  std::optional<tessaly::DeletionSafetyReport> deletion_;
  bool isAnalyzing_ = false;
  std::shared_ptr<AnchorQueue> pendingAnchors_;
  int64_t pendingAnchorCount_ = 0;
  std::optional<std::string> lastAnchorRetry_;
  std::optional<std::string> registryLoadProblem_;
  std::optional<std::string> pendingOwnerChoice_;
  std::shared_ptr<OnboardingModel> onboarding_;
  std::string configDir_;
  bool dismissedFullDiskAccessPrompt_ = false;
  tessaly::FilterSet filters_;
  bool filtersBlocked_ = false;
  bool isRetryingAnchors_ = false;
  // Why filters.json could not be read at start-up; none when it could.
  std::optional<std::string> filtersLoadProblem_;
  std::optional<tessaly::FilterPreview> filterPreview_;
  std::vector<tessaly::FilterSuggestion> filterSuggestions_;
  DuplicateFindings duplicateFindings_;
  SourceGroups identicalGroups_;
  HealthNotifier* notifier_ = nullptr;  // child QObject
  tessaly::HealthAlertSettings alertSettings_;
  std::vector<tessaly::HealthAlert> activeAlerts_;
  ManifestStates manifestState_;
  bool isManifesting_ = false;
  tessaly::ContactsAuthorization contactsAuthorization_ = tessaly::ContactsAuthorization::notDetermined;
  int64_t contactsLoadedCount_ = 0;
  int64_t contactsScanned_ = 0;
  tessaly::ContactOverrides overrides_;
  bool overridesBlocked_ = false;
  std::shared_ptr<tessaly::LayeredContactResolver> resolver_;
  std::string machineID_;
  std::string machineName_;
  tessaly::Household household_;
  std::optional<std::string> householdLoadProblem_;
  tessaly::FullDiskAccessProbe::Verdict fdaVerdict_ = tessaly::FullDiskAccessProbe::Verdict::notChecked("not run yet");
  bool isProbingFDA_ = false;
  bool probeAgain_ = false;  // a source changed while a probe ran
  std::optional<tessaly::VorpStats> archiveStats_;
  bool isMeasuringArchive_ = false;
  // The chain head each manifest had when "Verify now" was pressed (by
  // archive root and owner), so that a BROKEN verdict stays only while it
  // is about the manifest on disk.
  std::map<std::string, std::string> verifiedHeads_;
  // Per owner, the number of the latest manifest read: an older read that
  // answers late is dropped.
  std::map<std::string, uint64_t> manifestReads_;

  // Newest-request counters: a background result older than the latest
  // request of its kind is dropped.
  uint64_t previewGeneration_ = 0;
  uint64_t searchGeneration_ = 0;

  // Every background job of this model; declared last, so it goes first
  // and no job's step can reach a half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold

Q_DECLARE_METATYPE(penwold::AppModel::ManifestState)
