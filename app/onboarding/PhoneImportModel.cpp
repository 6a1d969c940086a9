/*
 * Looks for phone backups in a folder and, while the user follows the guide, polls until a new one
 * with messages turns up. scan() lists once on demand; startPolling() repeats a cycle of job,
 * applyPoll() and timer until stopPolling(). Both kinds of job work on copies and return a step
 * that writes the results into the model, where the setters signal real changes only. A poll is
 * identified by its token object, and baselineSignatures_ separates backups that were there before
 * from new ones.
 */
#include "app/onboarding/PhoneImportModel.h"

#include <exception>
#include <string>
#include <utility>

#include "app/shell/AppEnvironment.h"
#include "common/Path.h"

namespace penwold {

using tessaly::DeviceBackupScanner::MessagesPresence;

PhoneImportServices PhoneImportServices::system(const AppEnvironment& environment) {
  PhoneImportServices services;
  services.executor = environment.executor;
  services.timers = std::make_shared<SystemTimers>();
  const std::string home = environment.user ? environment.user->homeFolder() : std::string();
  services.backupRoot = tessaly::Path::join(home, "Library/Application Support/MobileSync/Backup");
  services.connectedDevices = [](double timeout) { return tessaly::DeviceWatcher::connectedDevices(timeout); };
  return services;
}

PhoneImportModel::PhoneImportModel(PhoneImportServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

PhoneImportModel::~PhoneImportModel() {
  stopPolling();
}

void PhoneImportModel::setStep(Step step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
}

void PhoneImportModel::setBackups(std::vector<Backup> backups) {
  if (backups_ == backups) return;
  backups_ = std::move(backups);
  Q_EMIT backupsChanged();
}

void PhoneImportModel::setScanProblem(std::optional<ScanError> problem) {
  if (scanProblem_ == problem) return;
  scanProblem_ = std::move(problem);
  Q_EMIT scanProblemChanged();
}

void PhoneImportModel::setScanning(bool scanning) {
  if (isScanning_ == scanning) return;
  isScanning_ = scanning;
  Q_EMIT isScanningChanged();
}

void PhoneImportModel::setConnectedDevice(std::optional<std::string> device) {
  if (connectedDevice_ == device) return;
  connectedDevice_ = std::move(device);
  Q_EMIT connectedDeviceChanged();
}

void PhoneImportModel::setImporting(bool importing) {
  if (isImporting_ == importing) return;
  isImporting_ = importing;
  Q_EMIT isImportingChanged();
}

// The first match in list order wins, so the order the scanner returns decides which backup is
// offered.
std::optional<PhoneImportModel::Backup> PhoneImportModel::usableBackup() const {
  for (const auto& b : backups_)
    if (b.messages == MessagesPresence::yes) return b;
  return std::nullopt;
}

// Every presence value other than yes lands here, not just a definite no.
std::optional<PhoneImportModel::Backup> PhoneImportModel::unusableBackup() const {
  for (const auto& b : backups_)
    if (b.messages != MessagesPresence::yes) return b;
  return std::nullopt;
}

// Identifies one state of a backup, not just its folder. Path "/b/A", date 100 and 5 bytes give
// "/b/A|100.000000|5"; after another backup into the same folder the date differs, so the
// signature does too and the backup counts as new. A missing date or size counts as 0.
std::string PhoneImportModel::signature(const Backup& backup) {
  const double date = backup.lastBackupDate ? backup.lastBackupDate->secondsSince1970 : 0.0;
  return backup.path + "|" + std::to_string(date) + "|" + std::to_string(backup.messagesBytes.value_or(0));
}

std::optional<PhoneImportModel::Backup> PhoneImportModel::newUsableBackup(const std::vector<Backup>& backups,
                                                                           const std::set<std::string>& baseline) {
  for (const auto& b : backups)
    if (b.messages == MessagesPresence::yes && !baseline.count(signature(b))) return b;
  return std::nullopt;
}

void PhoneImportModel::scan(const std::vector<tessaly::Source>& registeredSources, bool takeBaseline) {
  registeredSources_ = registeredSources;
  setScanning(true);
  const std::string root = services_.backupRoot;
  services_.executor->submit(this, [this, root, registeredSources, takeBaseline]() -> Executor::MainStep {
    std::vector<Backup> list;
    std::optional<ScanError> problem;
    try {
      list = tessaly::DeviceBackupScanner::scan(root, registeredSources);
    } catch (const ScanError& error) {
      problem = error;
    } catch (const std::exception&) {
      // Whatever else stops the listing is shown as a blocked folder: an
      // empty list on its own would claim there is nothing to find.
      problem = ScanError(ScanError::Kind::needsFullDiskAccess, root);
    }
    return [this, list = std::move(list), problem = std::move(problem), takeBaseline]() mutable {
      // The baseline has to be taken before setBackups() below, which moves the list away and
      // would leave nothing to sign.
      if (takeBaseline) {
        baselineSignatures_.clear();
        for (const auto& b : list) baselineSignatures_.insert(signature(b));
      }
      setBackups(std::move(list));
      setScanProblem(std::move(problem));
      setScanning(false);
    };
  });
}

void PhoneImportModel::startPolling(const std::vector<tessaly::Source>& registeredSources) {
  stopPolling();
  // The baseline is what the model lists at this moment, so a backup already listed does not end
  // the guide. It replaces any baseline taken by scan().
  baselineSignatures_.clear();
  for (const auto& b : backups_) baselineSignatures_.insert(signature(b));
  registeredSources_ = registeredSources;
  // The token is a child of the model, so it goes with the model at the latest. It owns the job
  // and the wait of each cycle, and a new token makes steps of an earlier poll stale.
  auto* token = new QObject(this);
  pollToken_ = token;
  runPollCycle(token);
}

void PhoneImportModel::stopPolling() {
  if (QObject* token = pollToken_.data()) {
    pollToken_.clear();
    // Later: stopPolling may be reached from inside a step that belongs to
    // the token. Until it is gone, every step checks that it is still the
    // current poll.
    token->deleteLater();
  }
}

void PhoneImportModel::runPollCycle(QPointer<QObject> token) {
  // The QPointer turns null once the token is deleted; the comparison catches a token that was
  // replaced but still awaits its deferred deletion.
  if (!token || token != pollToken_) return;
  const auto devicesQuery = services_.connectedDevices;
  const std::string root = services_.backupRoot;
  const auto sources = registeredSources_;
  services_.executor->submit(token, [this, token, devicesQuery, root, sources]() -> Executor::MainStep {
    std::vector<Device> devices;
    if (devicesQuery) {
      try {
        devices = devicesQuery(deviceTimeout);
      } catch (const std::exception&) {
        devices.clear();
      }
    }
    std::vector<Backup> list;
    try {
      list = tessaly::DeviceBackupScanner::scan(root, sources);
    } catch (const std::exception&) {
      list.clear();  // a failed listing in a poll changes nothing
    }
    return [this, token, devices = std::move(devices), list = std::move(list)] {
      if (!token || token != pollToken_) return;
      applyPoll(devices, list);
      // applyPoll() emits signals, and a slot may stop or restart the poll. Without this second
      // check a stopped poll would still ask for another wait.
      if (!token || token != pollToken_) return;
      // The wait begins only after this cycle's results are applied, so cycles of one poll never
      // overlap, however long the device query and the listing take.
      services_.timers->after(token, pollInterval, [this, token] { runPollCycle(token); });
    };
  });
}

void PhoneImportModel::applyPoll(const std::vector<Device>& devices, const std::vector<Backup>& list) {
  // Only the first device is named when several are connected; an empty list clears the name.
  setConnectedDevice(devices.empty() ? std::nullopt : std::optional<std::string>(devices.front().name));
  // An empty list leaves the shown backups and the step alone, whether the listing failed or found
  // nothing.
  if (list.empty()) return;
  setBackups(list);
  // The step moves only from guide to found, so later cycles that see the same new backup do not
  // pull the user back from another step. The backups are set first, so a slot on stepChanged
  // already finds the new one.
  if (newUsableBackup(list, baselineSignatures_) && step_ == Step::guide) setStep(Step::found);
}

}  // namespace penwold
