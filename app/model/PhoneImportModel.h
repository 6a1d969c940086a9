#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/Jobs.h"
#include "app/model/PhoneImportOutcome.h"
#include "app/model/Timers.h"
#include "app/model/Executor.h"
#include "ingest/DeviceBackupScanner.h"
#include "ingest/DeviceWatcher.h"
#include "records/Source.h"

namespace penwold {

class AppState;
class SourcesModel;
struct AppEnvironment;

// What the phone import needs from outside: where its work runs, how it
// waits, the backup folder, and how it asks for attached phones.
struct PhoneImportServices {
  using DeviceQuery = std::function<std::vector<tessaly::DeviceWatcher::ConnectedDevice>(double timeout)>;

  std::shared_ptr<Executor> executor;
  std::shared_ptr<Timers> timers;
  // <home>/Library/Application Support/MobileSync/Backup.
  std::string backupRoot;
  DeviceQuery connectedDevices;

  // The program's: the environment's executor and home folder, Qt timers
  // and the kernel's USB device list.
  static PhoneImportServices system(const AppEnvironment& environment);
};

// The model behind the phone import sheet: lists the phone backups this
// computer already holds, keeps why none could be listed, watches for an
// attached phone and a fresh backup while the guide is shown, and turns one
// backup into a registered source that is archived at once. One per opening
// of the sheet; published state changes on the main thread only.
class PhoneImportModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Step step READ step WRITE setStep NOTIFY stepChanged)
  Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
  Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)

 public:
  enum class Step { found, guide, importing };
  Q_ENUM(Step)

  using Backup = tessaly::DeviceBackupScanner::DiscoveredBackup;
  using ScanError = tessaly::DeviceBackupScanner::ScanError;
  using Device = tessaly::DeviceWatcher::ConnectedDevice;

  // A poll's pause after each cycle, and the device query's limit.
  static constexpr double pollInterval = 10;
  static constexpr double deviceTimeout = 6;
  static constexpr const char* alreadyRunningText = "A scan is already running. Wait for it to finish.";

  explicit PhoneImportModel(PhoneImportServices services, QObject* parent = nullptr);
  // Destroying the model ends its poll: no wait or result outlives it.
  ~PhoneImportModel() override;

  Step step() const { return step_; }
  void setStep(Step step);
  const std::vector<Backup>& backups() const { return backups_; }
  const std::optional<ScanError>& scanProblem() const { return scanProblem_; }
  bool isScanning() const { return isScanning_; }
  const std::optional<std::string>& connectedDevice() const { return connectedDevice_; }
  const std::optional<PhoneImportOutcome>& importResult() const { return importResult_; }
  const std::optional<std::string>& importError() const { return importError_; }
  bool isImporting() const { return isImporting_; }
  bool isPolling() const { return !pollToken_.isNull(); }

  std::optional<Backup> usableBackup() const;
  std::optional<Backup> unusableBackup() const;

  // Lists the backups in the background; takeBaseline makes the result the
  // baseline that later polls compare against.
  void scan(const std::vector<tessaly::Source>& registeredSources, bool takeBaseline);
  // A device query and a listing at once, then one every 10 s after the
  // previous cycle ends, until stopPolling, a new startPolling or an import.
  void startPolling(const std::vector<tessaly::Source>& registeredSources);
  void stopPolling();
  // Registers the backup as a source of the current owner, saves the list
  // and archives it through the sources part.
  void importBackup(const Backup& backup, AppState& state, SourcesModel& sources);

  // One backup in one state: path, date (seconds since 1970) and Messages
  // database size, so a backup made again in the same folder is new.
  static std::string signature(const Backup& backup);
  // The first usable backup whose signature is not in the baseline.
  static std::optional<Backup> newUsableBackup(const std::vector<Backup>& backups,
                                               const std::set<std::string>& baseline);
  // Applies one poll cycle's findings.
  void applyPoll(const std::vector<Device>& devices, const std::vector<Backup>& backups);

 Q_SIGNALS:
  void stepChanged();
  void backupsChanged();
  void scanProblemChanged();
  void isScanningChanged();
  void connectedDeviceChanged();
  void importResultChanged();
  void importErrorChanged();
  void isImportingChanged();

 private:
  void runPollCycle(QPointer<QObject> token);
  void finishImport(const tessaly::Source& source, const std::string& fallbackLabel,
                    const std::optional<std::string>& failure, int64_t messages, std::optional<int64_t> unique,
                    const std::string& storePath);
  void setBackups(std::vector<Backup> backups);
  void setScanProblem(std::optional<ScanError> problem);
  void setScanning(bool scanning);
  void setConnectedDevice(std::optional<std::string> device);
  void setImporting(bool importing);

  PhoneImportServices services_;
  Step step_ = Step::found;
  std::vector<Backup> backups_;
  std::optional<ScanError> scanProblem_;
  bool isScanning_ = false;
  std::optional<std::string> connectedDevice_;
  std::optional<PhoneImportOutcome> importResult_;
  std::optional<std::string> importError_;
  bool isImporting_ = false;

  // The running poll: its waits and results belong to this token, so
  // deleting it cancels the poll.
  QPointer<QObject> pollToken_;
  std::vector<tessaly::Source> registeredSources_;
  std::set<std::string> baselineSignatures_;

  Jobs jobs_;
};

}  // namespace penwold
