/*
 * Declares the SourcesServices implementation that joins the app state and the sources model
 * behind the one interface the screens use.
 */
#pragma once

#include "app/model/SourcesServices.h"

namespace penwold {

// Forward declarations are enough because only references are held here, which keeps both models'
// headers out of files that include this one.
class AppState;
class SourcesModel;

// The sources screens' services on the program's sources part and the
// shared state.
class SourcesPartServices final : public SourcesServices {
  Q_OBJECT

 public:
  SourcesPartServices(AppState& state, SourcesModel& sources, QObject* parent = nullptr);

  std::vector<tessaly::Source> sources() const override;
  tessaly::SourceStatus status(const tessaly::Source& source) const override;
  bool isRunning() const override;
  bool isAnalyzing() const override;
  std::optional<std::string> pendingOwnerChoice() const override;
  std::vector<std::vector<std::string>> identicalGroups() const override;
  std::optional<tessaly::DeletionSafetyReport> deletion() const override;
  // The interface gives this one, recheckDeletion(), lookAtStatuses() and lookedStatuses() default
  // bodies, so dropping an override would still compile but silently fall back to the default.
  bool deletionCurrent() const override;
  std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> duplicateFindings() const override;
  bool thisMacSource() const override;
  bool messagesDatabaseExists() const override;
  std::vector<std::string> existingOwners() const override;
  std::string accountName() const override;
  tessaly::TimePoint now() const override;
  void connectThisMac() override;
  void scanAll() override;
  void analyzeDeletion() override;
  void analyzeDuplicates() override;
  void removeSource(const std::string& id) override;
  bool exportDryRunScript(const std::string& path) override;
  void recheckDeletion() override;
  void lookAtStatuses() override;
  std::map<std::string, tessaly::SourceStatus> lookedStatuses() const override;
  void confirmArchiveOwner(const std::string& name) override;
  void addSource(const tessaly::Source& source) override;
  void goToHousehold() override;
  void reportError(const QString& text) override;

 private:
  // Neither object is owned. Both must outlive this one, since nearly every call goes straight
  // through these references.
  AppState& state_;
  SourcesModel& sources_;
};

}  // namespace penwold
