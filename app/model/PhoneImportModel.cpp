/*
 * Takes a phone backup from discovery to an archived source. A scan lists the backups once; a poll
 * repeats a device query and a listing, and moves from the guide to the found step when a usable
 * backup outside the baseline turns up. An import ends the poll, registers the chosen backup,
 * tries to save the registry and hands the source to SourcesModel, whose answer arrives in
 * finishImport. The jobs work on copies, and their callbacks change the members. The scan and the
 * poll share the baseline, and the poll token decides whether a late result still counts.
 */
#include "app/model/PhoneImportModel.h"

#include <exception>
#include <string>
#include <utility>

#include "app/model/AppEnvironment.h"
#include "app/model/AppState.h"
#include "app/model/SourcesModel.h"
#include "platform/FileSystem.h"
#include "store/VorpStore.h"
#include "common/Path.h"

namespace penwold {

using tessaly::DeviceBackupScanner::MessagesPresence;

PhoneImportServices PhoneImportServices::system(const AppEnvironment& environment) {
  PhoneImportServices services;
  services.executor = environment.executor;
  services.timers = std::make_shared<SystemTimers>();
  // Without a user the home folder is an empty string, and the backup path is joined onto that.
  const std::string home = environment.user ? environment.user->homeFolder() : std::string();
  services.backupRoot = tessaly::Path::join(home, "Library/Application Support/MobileSync/Backup");
  services.connectedDevices = [](double timeout) { return tessaly::DeviceWatcher::connectedDevices(timeout); };
  return services;
}

// jobs_ takes the executor from services_, since the parameter has already been moved from. This
// relies on services_ being declared before jobs_ in the class.
PhoneImportModel::PhoneImportModel(PhoneImportServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), jobs_(services_.executor) {}

PhoneImportModel::~PhoneImportModel() {
  stopPolling();
}

void PhoneImportModel::setStep(Step step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
}

void PhoneImportModel::setBackups(std::vector<Backup> backups) {
  // A poll delivers a full list every cycle; comparing first keeps an unchanged list from
  // signalling a change each time.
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

std::optional<PhoneImportModel::Backup> PhoneImportModel::usableBackup() const {
  for (const auto& b : backups_)
    if (b.messages == MessagesPresence::yes) return b;
  return std::nullopt;
}

// Whatever is not a definite yes counts as unusable, so this and usableBackup split the list
// between them without a gap.
std::optional<PhoneImportModel::Backup> PhoneImportModel::unusableBackup() const {
  for (const auto& b : backups_)
    if (b.messages != MessagesPresence::yes) return b;
  return std::nullopt;
}

// A path of "/b/A", a date of 1700000000 and 4096 bytes give "/b/A|1700000000.000000|4096". A
// missing date or size counts as 0, so the signature changes once the value becomes known.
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
  using Listed = std::pair<std::vector<Backup>, std::optional<ScanError>>;
  jobs_.start<Listed>(Jobs::Lane::read, [root, registeredSources](const JobToken&) {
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
    return Listed{std::move(list), std::move(problem)};
  }, [this, takeBaseline](Listed listed) {
    // A failed listing arrives as an empty list with a problem: it empties the baseline and the
    // shown backups as well. A successful one carries no problem and so clears the earlier one.
    if (takeBaseline) {
      baselineSignatures_.clear();
      for (const auto& b : listed.first) baselineSignatures_.insert(signature(b));
    }
    setBackups(std::move(listed.first));
    setScanProblem(std::move(listed.second));
  }, [this](const auto&) { setScanning(false); });
}

void PhoneImportModel::startPolling(const std::vector<tessaly::Source>& registeredSources) {
  stopPolling();
  baselineSignatures_.clear();
  // The baseline is what is listed at this moment, so a backup already on show does not end the
  // guide. It replaces a baseline taken by an earlier scan.
  for (const auto& b : backups_) baselineSignatures_.insert(signature(b));
  registeredSources_ = registeredSources;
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
  // A cycle of a replaced poll may still arrive while its token awaits deletion, so the token must
  // both exist and be the current one.
  if (!token || token != pollToken_) return;
  const auto devicesQuery = services_.connectedDevices;
  const std::string root = services_.backupRoot;
  const auto sources = registeredSources_;
  using Polled = std::pair<std::vector<Device>, std::vector<Backup>>;
  jobs_.start<Polled>(Jobs::Lane::work, [devicesQuery, root, sources](const JobToken&) {
    std::vector<Device> devices;
    if (devicesQuery) {
      try {
        devices = devicesQuery(deviceTimeout);
      } catch (const std::exception&) {
        // A failed device query counts as no phone attached, and the listing below still runs.
        devices.clear();
      }
    }
    std::vector<Backup> list;
    try {
      list = tessaly::DeviceBackupScanner::scan(root, sources);
    } catch (const std::exception&) {
      list.clear();  // a failed listing in a poll changes nothing
    }
    return Polled{std::move(devices), std::move(list)};
  }, [this, token](Polled polled) {
    if (!token || token != pollToken_) return;
    applyPoll(polled.first, polled.second);
    // applyPoll emits signals, and a listener may stop or restart the poll; without this second
    // check the old poll would schedule another cycle.
    if (!token || token != pollToken_) return;
    // The pause starts after the cycle's results are applied, so cycles do not overlap: one that
    // takes 4 seconds is followed by the next about 14 seconds after it began.
    services_.timers->after(token, pollInterval, [this, token] { runPollCycle(token); });
  });
}

void PhoneImportModel::applyPoll(const std::vector<Device>& devices, const std::vector<Backup>& list) {
  // Only the first attached phone is named; with none, the name is cleared. This happens before
  // the check below, so the device stays current even when no backup is listed.
  setConnectedDevice(devices.empty() ? std::nullopt : std::optional<std::string>(devices.front().name));
  // An empty list can also mean that the listing failed, so the known backups are kept.
  if (list.empty()) return;
  setBackups(list);
  // Only the guide moves on by itself; a new backup does not pull the sheet out of an import.
  if (newUsableBackup(list, baselineSignatures_) && step_ == Step::guide) setStep(Step::found);
}

void PhoneImportModel::importBackup(const Backup& backup, AppState& state, SourcesModel& sources) {
  setStep(Step::importing);
  setImporting(true);
  if (importError_) {
    importError_.reset();
    Q_EMIT importErrorChanged();
  }
  // From here on, a poll result still on its way fails the token check and is dropped.
  stopPolling();

  const std::string owner = state.currentOwner().owner;
  tessaly::Source source;
  try {
    // An older snapshot of a registered phone gets an id of its own: it
    // never takes the current backup's place in the list; a registration
    // whose folder moved follows it.
    if (state.registry())
      source = tessaly::DeviceBackupScanner::registerBackup(backup, owner, *state.registry()).source;
    else
      source = tessaly::DeviceBackupScanner::makeSource(backup, owner, std::vector<tessaly::Source>{});
  } catch (const std::exception& error) {
    // Nothing was registered and nothing runs; the sheet says why.
    importError_ = "This backup could not be added to your sources: " + std::string(error.what());
    Q_EMIT importErrorChanged();
    setImporting(false);
    return;
  }
  // A failed save is reported as the latest error; the run goes on, so
  // the messages are archived even if the list must be saved again.
  state.saveRegistry("add " + source.id);
  state.announceRegistryChange();

  const std::string fallbackLabel = backup.displayName();
  // An owner without a store path gives an empty string, which countProblem later turns into its
  // own explanation.
  const std::string storePath = state.storePath(owner).value_or("");
  // The scan is run by another model and may answer after the sheet's model is gone; the guarded
  // pointer then reads as null.
  QPointer<PhoneImportModel> self(this);
  sources.scanImportedSource(
      source, [self, source, fallbackLabel, storePath](SourcesModel::ImportScanResult result) {
        if (!self) return;
        if (!result.succeeded)
          self->finishImport(source, fallbackLabel, result.failure, 0, std::nullopt, storePath);
        else
          self->finishImport(source, fallbackLabel, std::nullopt, result.messages, result.uniqueToSource, storePath);
      });
}

namespace {

// Why the archive could not give this source's figures: the store is
// missing, cannot be read, or holds nothing from the source.
std::string countProblem(const std::string& storePath, const std::string& sourceID) {
  // The checks run from the most specific cause to the most general, so a missing file is named as
  // such before the store is opened.
  if (storePath.empty()) return "this archive's owner cannot name a folder";
  if (!tessaly::FileSystem::exists(storePath)) return "the archive file " + storePath + " does not exist";
  try {
    tessaly::VorpStore store(storePath, tessaly::VorpStore::OpenMode::inspect);
    // Finding the source here means that the archive does hold messages from it, although the
    // import came back without a figure.
    for (const auto& content : store.sourceContents())
      if (content.sourceID == sourceID) return "the archive's figures changed while they were read";
    return "the archive holds no messages from " + sourceID;
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

// Ends the import in one of three ways: a failure sets only the error, a known unique count
// publishes the result at once, and a missing count first looks up the reason. isImporting stays
// true during that lookup.
void PhoneImportModel::finishImport(const tessaly::Source& source, const std::string& fallbackLabel,
                                    const std::optional<std::string>& failure, int64_t messages,
                                    std::optional<int64_t> unique, const std::string& storePath) {
  if (failure) {
    importError_ = *failure;
    Q_EMIT importErrorChanged();
    setImporting(false);
    return;
  }
  // The source's own label is preferred, with the backup's display name as the fallback.
  PhoneImportOutcome outcome{source.id, source.label.value_or(fallbackLabel), messages, unique, std::nullopt};
  // This tests whether a figure exists, not its size: a unique count of 0 is a valid result and is
  // published directly.
  if (unique) {
    importResult_ = outcome;
    Q_EMIT importResultChanged();
    setImporting(false);
    return;
  }
  // No figure: find out why, off the main thread, so the sheet can say so
  // instead of promising a figure that nothing will compute.
  const std::string sourceID = source.id;
  jobs_.start<PhoneImportOutcome>(
      Jobs::Lane::read,
      [outcome, storePath, sourceID](const JobToken&) mutable {
        // The job fills in its own copy of the outcome, which is why the lambda is mutable; the
        // member is set only in the callback.
        outcome.countProblem = countProblem(storePath, sourceID);
        return outcome;
      },
      [this](PhoneImportOutcome counted) {
        importResult_ = std::move(counted);
        Q_EMIT importResultChanged();
      },
      [this](const auto&) { setImporting(false); });
}

}  // namespace penwold
