#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppEnvironment.h"
#include "app/model/Route.h"
#include "proof/OutputGuard.h"
#include "records/CoverageReport.h"
#include "settings/ArchiveIdentity.h"
#include "settings/SourceRegistry.h"

namespace penwold {

// What the app's model parts share: the environment, the home and settings
// folders, the route, the source list, the archive root, the last run's
// report, the chosen owner and the latest error, each with its change signal.
// AppModel owns it and hands it to every part; a part reads and writes here
// and never reaches another part (AppModel wires what one part's change asks
// of another). Main thread only.
class AppState : public QObject {
  Q_OBJECT

 public:
  // Takes the home folder from the environment's user; the rest is set up by
  // the start-up (openSettingsFolder, loadRegistry, restoreDestinationRoot).
  explicit AppState(AppEnvironment env, QObject* parent = nullptr);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const AppEnvironment& environment() const { return env_; }

  // ---- start-up ----

  // Names the settings folder and makes it; a failure shows up in the reads
  // and saves that follow.
  void openSettingsFolder();
  // Reads sources.json of the settings folder. An unreadable file blocks
  // every later save (the registry's writesBlockedReason says why).
  void loadRegistry();
  // The stored archive root, or Vorp under the settings folder.
  void restoreDestinationRoot();

  // ---- the folders ----

  // The home folder every other path starts from.
  const std::string& homeFolder() const { return home_; }
  // The settings folder ($XDG_DATA_HOME/Tessaly, default
  // ~/.local/share/Tessaly under the user's home folder).
  const std::string& configDir() const { return configDir_; }

  // ---- published fields ----

  Route route() const { return route_; }
  void setRoute(Route route);

  // The shared source list. Whoever changes it in place calls saveRegistry()
  // and announceRegistryChange() afterwards.
  const std::shared_ptr<tessaly::SourceRegistry>& registry() const { return registry_; }
  // Says registryChanged, then registryEdited for what a source added or
  // removed makes out of date.
  void announceRegistryChange();
  // Saves the source list; `action` names the change ("add <id>",
  // "remove <id>") in the error a failed save leaves.
  void saveRegistry(const std::string& action);

  const std::string& destinationRoot() const { return destinationRoot_; }
  // Publishes and stores the new archive root and re-reads its status.
  void setDestinationRoot(const std::string& path);

  // The last run's report (STATUS.json of the archive root).
  const std::optional<tessaly::CoverageReport>& report() const { return report_; }
  // Publishes the report of a run that just finished.
  void setReport(std::optional<tessaly::CoverageReport> report);
  // Re-reads STATUS.json of the archive root into report.
  void reloadStatus();
  // STATUS.json as read (off the window's thread) for the current folder;
  // `rootReachable` false keeps the report last read from it.
  void applyStatus(std::optional<tessaly::CoverageReport> status, bool rootReachable);

  const std::optional<std::string>& lastError() const { return lastError_; }
  // A problem becomes one sentence here; the latest replaces the earlier.
  void setLastError(std::optional<std::string> text);
  // What escaped a job's work becomes lastError: the model never lets a
  // failure escape to the screens.
  void reportEscaped(const std::optional<std::string>& escaped);

  // The per-user default "archiveOwner" ("" when unset).
  std::string archiveOwner() const;
  void setArchiveOwner(const std::string& owner);

  // ---- owners and their archives ----

  // Distinct owners of the registered sources, ascending.
  std::vector<std::string> owners() const;
  // Those owners plus every folder under the archive root holding a vorp.db.
  std::vector<std::string> existingOwners() const;
  tessaly::ArchiveIdentity currentOwner() const;
  // <root>/<owner folder>; none for an owner that cannot name a folder ("",
  // ".", "..").
  std::optional<std::string> ownerFolder(const std::string& owner) const;
  // <root>/<owner folder>/vorp.db; none when ownerFolder is none.
  std::optional<std::string> storePath(const std::string& owner) const;
  // What the output guard protects for every file the app writes at a path
  // the user chose: this archive root, its owners and the source list.
  tessaly::OutputGuard::Archive outputArchive() const;

 Q_SIGNALS:
  void routeChanged();
  void registryChanged();
  // A source was added or removed (not only a watermark moved).
  void registryEdited();
  void destinationRootChanged();
  void reportChanged();
  void lastErrorChanged();
  void archiveOwnerChanged();

 private:
  AppEnvironment env_;
  std::string home_;
  std::string configDir_;

  Route route_ = Route::sources;
  std::shared_ptr<tessaly::SourceRegistry> registry_;
  std::string destinationRoot_;
  std::optional<tessaly::CoverageReport> report_;
  std::string reportRoot_;  // the archive folder report_ was read for
  std::optional<std::string> lastError_;
};

}  // namespace penwold
