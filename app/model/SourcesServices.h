#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/DuplicateSourceAnalyzer.h"
#include "common/TimePoint.h"
#include "records/Source.h"
#include "records/SourceStatus.h"
#include "settings/SourceRegistry.h"

namespace penwold {

// What the sources screens use of the app-wide model (SourcesPartServices is
// the program's). Main thread only.
class SourcesServices : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SourcesServices() override = default;

  virtual std::vector<tessaly::Source> sources() const = 0;
  virtual tessaly::SourceStatus status(const tessaly::Source& source) const = 0;
  virtual bool isRunning() const = 0;
  virtual bool isAnalyzing() const = 0;
  virtual std::optional<std::string> pendingOwnerChoice() const = 0;
  virtual std::vector<std::vector<std::string>> identicalGroups() const = 0;
  virtual std::optional<tessaly::DeletionSafetyReport> deletion() const = 0;
  // Whether deletion()'s verdicts were made over the archive as it is now
  // (no run since, nothing they were made from changed as last looked) and
  // no check is making them again.
  virtual bool deletionCurrent() const { return deletion().has_value(); }
  virtual std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> duplicateFindings() const = 0;
  // Whether this computer's Messages folder is registered, under its own
  // id or another.
  virtual bool thisMacSource() const = 0;
  virtual bool messagesDatabaseExists() const = 0;
  virtual std::vector<std::string> existingOwners() const = 0;
  virtual std::string accountName() const = 0;
  virtual tessaly::TimePoint now() const = 0;

  virtual void connectThisMac() = 0;
  virtual void scanAll() = 0;
  virtual void analyzeDeletion() = 0;
  virtual void analyzeDuplicates() = 0;
  virtual void removeSource(const std::string& id) = 0;
  // True when the script was written.
  virtual bool exportDryRunScript(const std::string& path) = 0;
  // Looks, in the background, whether what deletion()'s check and the
  // duplicate findings were made from is still what is there;
  // findingsDropped when it is not.
  virtual void recheckDeletion() {}
  // Looks, in the background, at what status() says of each source now (a
  // folder taken away says nothing itself); statusesLooked once it has.
  virtual void lookAtStatuses() {}
  // What the last lookAtStatuses() found, by source id.
  virtual std::map<std::string, tessaly::SourceStatus> lookedStatuses() const { return {}; }
  virtual void confirmArchiveOwner(const std::string& name) = 0;
  // Registers (or replaces) the source, saves the list with the context
  // "add <id>" and announces the change.
  virtual void addSource(const tessaly::Source& source) = 0;
  virtual void goToHousehold() = 0;
  virtual void reportError(const QString& text) = 0;

 Q_SIGNALS:
  // Anything the screen shows may have changed.
  void changed();
  void deletionChanged();
  void duplicateFindingsChanged();
  void isRunningChanged();
  // What the screen showed of the archive was made before it last changed
  // and is gone: a screen on show asks again.
  void findingsDropped();
  void statusesLooked();
};

}  // namespace penwold
