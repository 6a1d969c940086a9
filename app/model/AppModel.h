#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"
#include "app/model/HealthModel.h"
#include "app/model/HouseholdModel.h"
#include "app/model/Jobs.h"
#include "app/model/ProofModel.h"
#include "app/model/ReadingModel.h"
#include "app/model/SourcesModel.h"
#include "app/model/AppEnvironment.h"
#include "app/model/Route.h"
#include "proof/OutputGuard.h"
#include "records/CoverageReport.h"
#include "settings/ArchiveIdentity.h"
#include "settings/SourceRegistry.h"
#include "app/model/AppState.h"

namespace penwold {

class OnboardingModel;

// The app's one central model: the state every screen shares (AppState: the
// route, the source list, the archive root, the last run's report, the
// chosen owner, the latest error) and the start-up, composed with one part
// per concern the screens ask about:
//   sources()    the sources, scans, filter rules and source analyses
//   reading()    the archive opened for reading, search, names for handles
//   proof()      exports with their seals, pending anchors, manifests
//   health()     health alerts, Full Disk Access, the nightly schedule
//   household()  household.json and this computer's identity
// Each part publishes its own fields as properties with change signals.
// A part knows the shared state and none of the others: what one part's
// change asks of another (a finished run is recorded in the household and
// re-checks health) is wired here, as connections and the few questions a
// part is handed at its making.
// Every part lives on the main thread and is changed only there; blocking
// work (runs, analyses, searches, exports, manifests, probes) goes through
// the executor and publishes back on the main thread, each result dropped
// when a newer request of its kind replaced it. Never lets a failure escape
// to the screens: a problem becomes one sentence in lastError (the latest
// replaces the earlier) or a dedicated field.
class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(penwold::Route route READ route WRITE setRoute NOTIFY routeChanged)
  Q_PROPERTY(std::shared_ptr<tessaly::SourceRegistry> registry READ registry NOTIFY registryChanged)
  Q_PROPERTY(std::string destinationRoot READ destinationRoot WRITE setDestinationRoot NOTIFY destinationRootChanged)
  Q_PROPERTY(std::optional<tessaly::CoverageReport> report READ report NOTIFY reportChanged)
  Q_PROPERTY(std::optional<std::string> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(std::string archiveOwner READ archiveOwner WRITE setArchiveOwner NOTIFY archiveOwnerChanged)

 public:
  // The parts the program wires in and tests replace. Each one left empty
  // gets the program's default (see AppModel.cpp).
  struct Hooks {
    // The deferred-anchor queue for a settings folder. Default: the seal
    // server's queue in that folder; one that gives none means nothing is
    // queued and exports report that anchoring is not available.
    std::function<std::shared_ptr<ProofModel::AnchorQueue>(const std::string& configDir)> anchorQueue;
    // The engine's Full Disk Access probe with a timeout in seconds. Default:
    // the schedule backend's probeEngine.
    HealthModel::EngineProbe engineProbe;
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
  // machine identity, household, then queues the start-up tasks (health
  // with notifications, anchor retry, contacts, schedule refresh).
  explicit AppModel(AppEnvironment env, QObject* parent = nullptr);
  AppModel(AppEnvironment env, Hooks hooks, QObject* parent = nullptr);
  ~AppModel() override;

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  const AppEnvironment& environment() const { return state_.environment(); }

  // ---- the parts ----

  SourcesModel& sources() const { return *sources_; }
  ReadingModel& reading() const { return *reading_; }
  ProofModel& proof() const { return *proof_; }
  HealthModel& health() const { return *health_; }
  HouseholdModel& household() const { return *household_; }

  // ---- published fields (the shared state's, see AppState) ----

  AppState& state() { return state_; }

  Route route() const { return state_.route(); }
  void setRoute(Route route) { state_.setRoute(route); }

  // The shared source list. Screens that change it in place call
  // saveRegistry() and announceRegistryChange() afterwards.
  const std::shared_ptr<tessaly::SourceRegistry>& registry() const { return state_.registry(); }
  // Announces the change and refreshes what it affects (see
  // HealthModel::refreshAfterSourceChange).
  void announceRegistryChange() { state_.announceRegistryChange(); }
  // Saves the source list; `action` names the change ("add <id>",
  // "remove <id>") in the error a failed save leaves.
  void saveRegistry(const std::string& action) { state_.saveRegistry(action); }

  const std::string& destinationRoot() const { return state_.destinationRoot(); }
  // Publishes and stores the new archive root, re-reads its status, and
  // re-installs an installed schedule so the nightly run writes there too.
  // A schedule that could not be moved along is said in the error banner:
  // where it still archives (NightlyRun::notMoved) and why.
  void setDestinationRoot(const std::string& path);
  // The same, where the user chose the folder: `scheduleMoved` hears the
  // reinstall's failure (none: moved, or nothing installed to move) instead
  // of the banner.
  void chooseDestinationRoot(const std::string& path,
                             std::function<void(std::optional<std::string> problem)> scheduleMoved);

  // The last run's report (STATUS.json of the archive root).
  const std::optional<tessaly::CoverageReport>& report() const { return state_.report(); }
  // Publishes the report of a run that just finished.
  void setReport(std::optional<tessaly::CoverageReport> report);
  // Re-reads STATUS.json of the archive root into report.
  void reloadStatus() { state_.reloadStatus(); }

  const std::optional<std::string>& lastError() const { return state_.lastError(); }
  // Screens report their own problems here; the error banner clears it.
  void setLastError(std::optional<std::string> text);
  // What escaped a job's work becomes lastError: the model never lets a
  // failure escape to the screens.
  void reportEscaped(const std::optional<std::string>& escaped) { state_.reportEscaped(escaped); }

  // The per-user default "archiveOwner" ("" when unset).
  std::string archiveOwner() const { return state_.archiveOwner(); }
  void setArchiveOwner(const std::string& owner) { state_.setArchiveOwner(owner); }

  // ---- fields that are not published ----

  // The settings folder ($XDG_DATA_HOME/Tessaly, default
  // ~/.local/share/Tessaly under the user's home folder).
  const std::string& configDir() const { return state_.configDir(); }
  // The home folder every other path starts from.
  const std::string& homeFolder() const { return state_.homeFolder(); }

  // The first-run model, made on first use through the onboarding factory
  // (Hooks::onboardingFactory or setOnboardingFactory) and kept for this
  // model's life; nullptr while no factory is wired.
  OnboardingModel* onboarding();
  void setOnboardingFactory(std::function<std::shared_ptr<OnboardingModel>(AppModel&)> factory);

  // ---- owners and their archives ----

  // Distinct owners of the registered sources, ascending.
  std::vector<std::string> owners() const { return state_.owners(); }
  // Those owners plus every folder under the archive root holding a vorp.db.
  std::vector<std::string> existingOwners() const { return state_.existingOwners(); }
  tessaly::ArchiveIdentity currentOwner() const { return state_.currentOwner(); }
  // <root>/<owner folder>; none for an owner that cannot name a folder ("",
  // ".", "..").
  std::optional<std::string> ownerFolder(const std::string& owner) const { return state_.ownerFolder(owner); }
  // <root>/<owner folder>/vorp.db; none when ownerFolder is none.
  std::optional<std::string> storePath(const std::string& owner) const { return state_.storePath(owner); }
  // What the output guard protects for every file the app writes at a path
  // the user chose: this archive root, its owners and the source list.
  tessaly::OutputGuard::Archive outputArchive() const { return state_.outputArchive(); }

 Q_SIGNALS:
  void routeChanged();
  void registryChanged();
  void destinationRootChanged();
  void reportChanged();
  void lastErrorChanged();
  void archiveOwnerChanged();

 private:
  void startUp();
  void wireParts();
  void startUpTasks();

  // Declared first: every part refers to it, so it outlives them all.
  AppState state_;
  Hooks hooks_;
  std::shared_ptr<OnboardingModel> onboarding_;

  // The parts, made in the start-up's order; each one keeps its own jobs.
  std::unique_ptr<HealthModel> health_;
  std::unique_ptr<HouseholdModel> household_;
  std::unique_ptr<ReadingModel> reading_;
  std::unique_ptr<ProofModel> proof_;
  std::unique_ptr<SourcesModel> sources_;

  // The start-up tasks; declared last, so it goes first and no queued task
  // can reach a half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold
