#include "app/model/HealthModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "analysis/HealthAlertPolicy.h"
#include "analysis/LiveWindowCoverage.h"
#include "analysis/ScheduledRunLog.h"
#include "analysis/VorpStatsReader.h"
#include "app/model/AppState.h"
#include "app/model/HouseholdModel.h"
#include "app/model/ModelFields.h"
#include "app/model/NightlyRun.h"
#include "app/model/ReadingModel.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "platform/RemovableVolume.h"
#include "records/VorpError.h"
#include "records/CoverageReport.h"
#include "records/LiveMessages.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "settings/SettingsLayout.h"
#include "store/ReadOnlyDatabase.h"

namespace penwold {

using tessaly::FileSystem::exists;
namespace Path = tessaly::Path;

namespace {

constexpr double kStaleAfterSeconds = 172800;
constexpr double kEngineProbeTimeout = 20;

}  // namespace

HealthModel::HealthModel(AppState& state, EngineProbe engineProbe, Peers peers)
    : state_(state),
      peers_(std::move(peers)),
      engineProbe_(std::move(engineProbe)),
      jobs_(state.environment().executor) {
  const AppEnvironment& env = state_.environment();
  notifier_ = new HealthNotifier(env.notifications, env.clock, env.executor, this);
  watch_ = new HealthWatch(this);
  connect(watch_, &HealthWatch::changed, this, &HealthModel::recheck);
  connect(watch_, &HealthWatch::minutePassed, this, &HealthModel::minuteCheck);
}

HealthModel::~HealthModel() = default;

void HealthModel::loadAlertSettings() {
  alertSettings_ = tessaly::HealthAlertSettings::load(tessaly::SettingsLayout(state_.configDir()).alertsPath());
}

// ---------------------------------------------------------------- fields

void HealthModel::setDismissedFullDiskAccessPrompt(bool dismissed) {
  if (assign(dismissedFullDiskAccessPrompt_, dismissed)) Q_EMIT dismissedFullDiskAccessPromptChanged();
}

void HealthModel::setAlertSettings(tessaly::HealthAlertSettings settings) {
  if (assign(alertSettings_, settings)) Q_EMIT alertSettingsChanged();
}

void HealthModel::setHasFullDiskAccess(bool granted) {
  if (assign(hasFullDiskAccess_, granted)) Q_EMIT hasFullDiskAccessChanged();
}

// ---------------------------------------------------------------- health and access

std::string HealthModel::liveMessagesDatabase() const {
  return tessaly::LiveMessages::database(state_.homeFolder());
}

void HealthModel::checkFullDiskAccess() {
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

namespace {

// Whether two reports are one run's: the shared STATUS.json and each
// computer's own file are written from one report, so they are the same
// document. Their times are whole seconds, which two computers' runs can
// share.
bool sameRun(const tessaly::CoverageReport& a, const tessaly::CoverageReport& b) {
  using Codec = tessaly::JsonCodec<tessaly::CoverageReport>;
  return Codec::encode(a, tessaly::DateForm::secondsSinceReferenceDate) ==
         Codec::encode(b, tessaly::DateForm::secondsSinceReferenceDate);
}

}  // namespace

std::optional<tessaly::CoverageReport> HealthModel::ownReport() const {
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  if (machineID.empty()) return state_.report();
  const std::string& root = state_.destinationRoot();
  // With the drive away, this computer's last run is the one last read.
  // Read when the health checks read it (each look, each minute), and kept
  // between them, so a screen's redraw reads no file.
  if (ownReadFor_ != root + '\n' + machineID) readOwnReport();
  return ownRead_;
}

void HealthModel::readOwnReport() const {
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  if (machineID.empty()) return;
  const std::string& root = state_.destinationRoot();
  // With the drive away, this computer's last run is the one last read.
  keepOwnReport(root + '\n' + machineID, tessaly::FileSystem::isFolder(root),
                tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(root).machineStatusPath(machineID)));
}

void HealthModel::keepOwnReport(const std::string& key, bool rootReachable,
                                std::optional<tessaly::CoverageReport> own) const {
  if (!rootReachable && ownReadFor_ == key) return;
  ownRead_ = std::move(own);
  ownReadFor_ = key;
}

void HealthModel::recheckOnShow() {
  reprobeIfDatabaseMoved();
  const std::string root = state_.destinationRoot();
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  struct Read {
    bool rootReachable = false;
    std::optional<tessaly::CoverageReport> status;
    std::optional<tessaly::CoverageReport> own;
  };
  jobs_.start<Read>(
      Jobs::Lane::read,
      [root, machineID](const JobToken&) {
        const tessaly::ArchiveLayout layout(root);
        Read read;
        read.rootReachable = tessaly::FileSystem::isFolder(root);
        read.status = tessaly::VorpEngine::readStatus(layout.statusPath());
        if (!machineID.empty()) read.own = tessaly::VorpEngine::readStatus(layout.machineStatusPath(machineID));
        return read;
      },
      [this, root, machineID](Read read) {
        // Read for a folder or computer no longer current: the look is
        // asked again by whatever changed them.
        if (root != state_.destinationRoot() || machineID != (peers_.machineID ? peers_.machineID() : std::string()))
          return;
        state_.applyStatus(std::move(read.status), read.rootReachable);
        if (!machineID.empty()) keepOwnReport(root + '\n' + machineID, read.rootReachable, std::move(read.own));
        dropEndedRunBanner();
        check(Notify::notNotifiedYet, false);
      },
      [this](const std::optional<std::string>& escaped) { state_.reportEscaped(escaped); });
}

bool HealthModel::isStale() const {
  return tessaly::VorpEngine::isStale(ownReport(), kStaleAfterSeconds, state_.environment().clock->now());
}

void HealthModel::checkHealth(bool notify) {
  check(notify ? Notify::all : Notify::none);
}

void HealthModel::recheck() {
  state_.reloadStatus();
  dropEndedRunBanner();
  check(Notify::notNotifiedYet);
}

void HealthModel::minuteCheck() {
  reprobeIfDatabaseMoved();
  dropEndedRunBanner();
  check(Notify::notNotifiedYet);
  keepScheduleCurrent();
}

void HealthModel::keepScheduleCurrent() {
  std::shared_ptr<ScheduleBackend> backend = state_.environment().schedule;
  if (!backend) return;
  const tessaly::TimePoint now = state_.environment().clock->now();
  // An install that keeps failing says so once an hour, not every minute.
  if (scheduleRepairedAt_ && now.secondsSince1970 - scheduleRepairedAt_->secondsSince1970 < 3600) return;
  const ScheduleRequest request = scheduleRequest();
  jobs_.start<bool>(
      Jobs::Lane::work,
      [backend, request](const JobToken&) {
        try {
          return backend->isInstalled() && !backend->isCurrent(request);
        } catch (const std::exception&) {
          return false;
        }
      },
      [this, now](bool stale) {
        if (!stale) return;
        scheduleRepairedAt_ = now;
        refreshSchedule();
      });
}

void HealthModel::dropEndedRunBanner() {
  // The engine's words for a scan held off by another run (a night, most
  // often): true only while that run holds the archive's lock.
  static constexpr std::string_view heldOff = "another archiving run is writing to the archive at ";
  const auto& error = state_.lastError();
  if (!error || !error->starts_with(heldOff)) return;
  const std::string lock = tessaly::ArchiveLayout(state_.destinationRoot()).runLockPath();
  if (!tessaly::FileSystem::isLockHeld(lock).value_or(true)) state_.setLastError(std::nullopt);
}

void HealthModel::watchReports() {
  const tessaly::ArchiveLayout layout(state_.destinationRoot());
  std::vector<std::string> files = {layout.statusPath()};
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  if (!machineID.empty()) files.push_back(layout.machineStatusPath(machineID));
  if (const auto& schedule = state_.environment().schedule) {
    files.push_back(Path::join(schedule->logsFolder(), tessaly::ScheduledRunLog::kFileName));
    files.push_back(Path::join(schedule->logsFolder(), tessaly::ScheduledRunLog::kStartsFileName));
  }
  watch_->watch(std::move(files));
}

void HealthModel::check(Notify notify, bool readOwn) {
  // Judged as the computer this is now: an app left open across the night
  // that parted this computer from a copy of it would otherwise go on
  // judging by the other computer's report and nights.
  if (peers_.lookAgainAtMachineID) peers_.lookAgainAtMachineID();
  const bool installed = scheduleInstalled();
  const auto& report = state_.report();
  const auto& sources = state_.registry()->sources;
  const std::string& root = state_.destinationRoot();
  // The default folder that no run ever made is no missing drive: nothing is
  // archived yet, which the Health panel says with its "No run yet" state. A
  // folder the user chose elsewhere is on a drive that may be gone.
  const bool everArchived = report || std::any_of(sources.begin(), sources.end(), [](const tessaly::Source& s) {
                              return s.lastIngestedAt.has_value();
                            });
  const bool chosenRoot = root != tessaly::SettingsLayout(state_.configDir()).defaultArchiveRoot();
  const bool destinationExists = exists(root) || (!everArchived && !chosenRoot);
  // A scheduled run that stopped with an error wrote no report: its log
  // says why. A small read: the log's end only.
  const auto& schedule = state_.environment().schedule;
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  std::optional<tessaly::ScheduledRunLog::Failure> scheduledFailure;
  tessaly::ScheduledRunLog::Nights nights;
  if (installed && schedule) {
    nights = tessaly::ScheduledRunLog::lastNights(Path::join(schedule->logsFolder(), tessaly::ScheduledRunLog::kFileName));
    scheduledFailure = nights.failure;
    // A night that started after the last failure and never ended is the
    // later word.
    if (nights.start) {
      const std::string lock = tessaly::ArchiveLayout(nights.start->archiveRoot).runLockPath();
      if (auto unfinished = tessaly::ScheduledRunLog::unfinishedNight(nights, machineID, lock))
        scheduledFailure = std::move(unfinished);
    }
  }
  // Only a later run's report clears a failure (the policy weighs that), or
  // a run installed since that archives into another folder: a failure of
  // the run as it was installed before says nothing of the run installed
  // now. Switched off and on with the same folder, it still stands.
  if (scheduledFailure && scheduledFailure->archiveRoot) {
    const std::string installedRoot = schedule->installedArchiveRoot().value_or(root);
    if (*scheduledFailure->archiveRoot != installedRoot) scheduledFailure.reset();
  }
  // This computer's alerts come from this computer's last report: another
  // computer's good run says nothing of this one's sources, failures or age.
  // Read again unless the caller has just read it off the window's thread.
  if (readOwn) readOwnReport();
  const std::optional<tessaly::CoverageReport> own = ownReport();
  // Only a report this computer wrote clears its failed nights: without
  // its id (an identity file that cannot be read, which fails every night
  // too) the shared STATUS.json may be another computer's good night.
  const std::optional<tessaly::TimePoint> ownReportAt =
      own && !machineID.empty() ? std::optional<tessaly::TimePoint>(own->generatedAt) : std::nullopt;
  const std::optional<tessaly::TimePoint> clearingReportAt = reportClearingAt(scheduledFailure, ownReportAt);
  std::vector<tessaly::HealthAlert> alerts = tessaly::HealthAlertPolicy{alertSettings_}.alerts(
      own, installed, root, destinationExists, state_.environment().clock->now(), scheduledFailure, clearingReportAt);
  // Whose run STATUS.json holds is told by the files, one document when
  // this computer wrote both: the report an in-app run published keeps its
  // time to the sub-second, the files only whole seconds.
  std::optional<std::string> elsewhere;
  if (report && !machineID.empty()) {
    const std::optional<tessaly::CoverageReport> status =
        tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(root).statusPath());
    if (status && (!own || !sameRun(*own, *status)))
      elsewhere = madeBy(root, *status, tessaly::ArchiveLayout::machineFileName(machineID));
  }
  if (assign(lastRunElsewhere_, elsewhere)) Q_EMIT lastRunElsewhereChanged();
  if (assign(activeAlerts_, alerts)) Q_EMIT activeAlertsChanged();
  const auto secondsOf = [](const auto& at) { return at ? std::to_string(at->at.secondsSince1970) : std::string("-"); };
  afterNights((ownReportAt ? std::to_string(ownReportAt->secondsSince1970) : "-") + ' ' + secondsOf(nights.start) +
                  ' ' + secondsOf(nights.failure),
              scheduledFailure,
              scheduledFailure && !scheduledFailure->unfinished && clearingReportAt &&
                  std::floor(clearingReportAt->secondsSince1970) >= std::floor(scheduledFailure->at.secondsSince1970));
  notifyOf(alerts, notify);
  // This computer's report and the clock may have moved with no alert
  // changing: a screen redraws its dot, marks and boxes.
  Q_EMIT judged();
}

std::optional<tessaly::TimePoint> HealthModel::reportClearingAt(
    const std::optional<tessaly::ScheduledRunLog::Failure>& failure,
    std::optional<tessaly::TimePoint> ownReportAt) const {
  const std::string& root = state_.destinationRoot();
  if (!failure || !failure->archiveRoot || *failure->archiveRoot == root) return ownReportAt;
  // The nightly run still archives into the folder it was installed for
  // (it could not follow the one chosen since): only this computer's report
  // in that folder clears its night, never a run into the folder shown.
  const std::string machineID = peers_.machineID ? peers_.machineID() : std::string();
  if (machineID.empty()) return std::nullopt;
  const std::optional<tessaly::CoverageReport> there =
      tessaly::VorpEngine::readStatus(tessaly::ArchiveLayout(*failure->archiveRoot).machineStatusPath(machineID));
  return there ? std::optional<tessaly::TimePoint>(there->generatedAt) : std::nullopt;
}

void HealthModel::afterNights(const std::string& nightMark,
                              const std::optional<tessaly::ScheduledRunLog::Failure>& failure, bool clearedByReport) {
  // A night may have changed what the scheduled job can read (Messages
  // trimmed, access taken away): the count Health shows is taken again.
  const bool firstLook = !nightMark_;
  // A probe running now (one a scan's end asked for) takes the count anew.
  if (assign(nightMark_, std::optional<std::string>(nightMark)) && !firstLook && !isProbingFDA_)
    refreshAfterSourceChange();

  // A night that failed for want of its disk (a catch-up night at login,
  // before the desktop mounted it) is run once the disk is there, not left
  // until the next night.
  const std::shared_ptr<ScheduleBackend> backend = state_.environment().schedule;
  if (!backend || !failure || failure->unfinished || clearedByReport || ranAgainFor_ == failure->at) return;
  const std::string_view notMounted = tessaly::VorpError::prefix(tessaly::VorpError::Kind::destinationNotMounted);
  if (!failure->sentence.starts_with(notMounted) || failure->sentence.ends_with(" is not writable")) return;
  const std::string root = failure->archiveRoot.value_or(state_.destinationRoot());
  if (!tessaly::FileSystem::isFolder(root)) return;
  for (const std::string& volume : tessaly::RemovableVolume::volumeFolders(root))
    if (volume.empty() || !tessaly::RemovableVolume::isMounted(volume)) return;
  ranAgainFor_ = failure->at;
  jobs_.run(Jobs::Lane::work, [backend](const JobToken&) { backend->runNow(); });
}

void HealthModel::notifyOf(const std::vector<tessaly::HealthAlert>& alerts, Notify notify) {
  const auto notifiedBefore = [this](const tessaly::HealthAlert& alert) {
    return std::find(notified_.begin(), notified_.end(), alert) != notified_.end();
  };
  std::vector<tessaly::HealthAlert> post;
  std::vector<tessaly::HealthAlert> notified;
  for (const tessaly::HealthAlert& alert : alerts) {
    const bool posting =
        notify == Notify::all || (notify == Notify::notNotifiedYet && !notifiedBefore(alert));
    if (posting) post.push_back(alert);
    if (posting || notifiedBefore(alert)) notified.push_back(alert);
  }
  notified_ = std::move(notified);
  if (!post.empty()) jobs_.post([this, post] { notifier_->postAlerts(post); });
}

std::string HealthModel::madeBy(const std::string& root, const tessaly::CoverageReport& report,
                                const std::string& ownFileID) const {
  // The other computer's file holds the same document STATUS.json does.
  for (const auto& [id, machineReport] : tessaly::VorpEngine::machineStatuses(root))
    if (id != ownFileID && sameRun(machineReport, report)) return peers_.machineName ? peers_.machineName(id) : id;
  return "another computer";
}

void HealthModel::probeFullDiskAccess() {
  if (isProbingFDA_) return;
  isProbingFDA_ = true;
  Q_EMIT isProbingFDAChanged();
  const std::string path = liveMessagesDatabase();
  const bool databaseExists = exists(path);
  probedDatabaseExists_ = databaseExists;
  auto probe = engineProbe_;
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
        state_.reportEscaped(escaped);
        if (std::exchange(probeAgain_, false)) probeFullDiskAccess();
      });
}

// What a change of sources (one added or removed, a scan) makes out of date
// beyond the list: whether the live Messages database is there and readable,
// and the access verdict the health and settings screens show. A verdict
// never asked for stays so: the screen that shows one asks for it.
void HealthModel::refreshAfterSourceChange() {
  checkFullDiskAccess();
  if (fdaVerdict_.kind == tessaly::FullDiskAccessProbe::Verdict::Kind::notChecked) return;
  if (isProbingFDA_) {
    probeAgain_ = true;  // the running probe may have looked before the change
    return;
  }
  probeFullDiskAccess();
}

// The verdict is remade after a source change or a night only, yet says
// what the scheduled job can read right now: a Messages folder moved away
// (or put back) since would leave it counting messages that are gone, or
// saying there are none. A stat tells; the probe, which starts a process,
// runs only when the stat and the verdict disagree.
void HealthModel::reprobeIfDatabaseMoved() {
  using Kind = tessaly::FullDiskAccessProbe::Verdict::Kind;
  // A verdict never asked for, or one that could not be had, says nothing
  // of the database.
  if (fdaVerdict_.kind == Kind::notChecked) return;
  const bool there = exists(liveMessagesDatabase());
  // A probe running now answers for what it found, not the verdict shown.
  const bool seen = isProbingFDA_ ? probedDatabaseExists_ : fdaVerdict_.kind != Kind::noMessagesDatabase;
  if (there != seen) refreshAfterSourceChange();
}

tessaly::PermissionsSummary HealthModel::permissionsSummary() const {
  tessaly::PermissionsSummary summary;
  summary.scheduleInstalled = scheduleInstalled();
  summary.fda = fdaVerdict_;
  summary.contacts = peers_.contactsAuthorization();
  switch (notifier_->authorization()) {
    case HealthNotifier::Authorization::authorized:
    case HealthNotifier::Authorization::provisional: summary.notificationsAllowed = true; break;
    case HealthNotifier::Authorization::denied: summary.notificationsAllowed = false; break;
    case HealthNotifier::Authorization::notDetermined:
    case HealthNotifier::Authorization::unavailable: summary.notificationsAllowed = std::nullopt; break;
  }
  return summary;
}

void HealthModel::saveAlertSettings() {
  try {
    alertSettings_.save(tessaly::SettingsLayout(state_.configDir()).alertsPath());
  } catch (const std::exception& e) {
    state_.setLastError("Could not save your notification settings: " + errorText(e));
  }
  checkHealth(false);
}

void HealthModel::measureArchiveSize() {
  if (isMeasuringArchive_) return;
  isMeasuringArchive_ = true;
  Q_EMIT isMeasuringArchiveChanged();
  const std::string owner = state_.currentOwner().owner;
  // The archive's own folder; an owner that names none ("." or "..") has no
  // size to measure.
  const std::optional<std::string> folder = state_.ownerFolder(owner);
  const auto& report = state_.report();
  const std::optional<int64_t> messages = report ? std::optional<int64_t>(report->totalUniqueMessages) : std::nullopt;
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
        state_.reportEscaped(escaped);
      });
}

void HealthModel::checkArchiveKeepsLiveMessages() {
  const uint64_t check = ++keepsChecks_;
  const std::string owner = state_.currentOwner().owner;
  const std::optional<std::string> store = state_.storePath(owner);
  if (!store) {
    if (assign(archiveKeepsLiveMessages_, false)) Q_EMIT archiveKeepsLiveMessagesChanged();
    return;
  }
  const std::vector<tessaly::Source> registered = state_.registry()->sources;
  const std::string live = liveMessagesDatabase();
  const std::string objects = tessaly::ArchiveLayout(state_.destinationRoot()).attachmentsFolder(owner, true);
  const std::optional<tessaly::CoverageReport> lastRun = state_.report();
  jobs_.start<bool>(
      Jobs::Lane::work,
      [registered, owner, live, store = *store, objects, lastRun](const JobToken&) {
        return tessaly::LiveWindowCoverage::archiveKeeps(registered, owner, live, store,
                                                         tessaly::AttachmentStore(objects), lastRun);
      },
      [this, check](bool keeps) {
        if (check != keepsChecks_) return;  // a newer check is on its way
        if (assign(archiveKeepsLiveMessages_, keeps)) Q_EMIT archiveKeepsLiveMessagesChanged();
      },
      [this](const std::optional<std::string>& escaped) { state_.reportEscaped(escaped); });
}

// ---------------------------------------------------------------- schedule

ScheduleRequest HealthModel::scheduleRequest() const {
  return NightlyRun::request(state_.configDir(), state_.destinationRoot(), peers_.machineID());
}

bool HealthModel::scheduleInstalled() const {
  const auto& schedule = state_.environment().schedule;
  return schedule && schedule->isInstalled();
}

void HealthModel::installSchedule(std::function<void(std::optional<std::string>)> done) {
  const ScheduleRequest request = scheduleRequest();
  std::shared_ptr<ScheduleBackend> backend = state_.environment().schedule;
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

void HealthModel::refreshSchedule() {
  const ScheduleRequest request = scheduleRequest();
  std::shared_ptr<ScheduleBackend> backend = state_.environment().schedule;
  if (!backend) return;
  jobs_.start<std::optional<std::string>>(
      Jobs::Lane::work,
      [backend, request](const JobToken&) -> std::optional<std::string> {
        // Logs an earlier build made, or none yet: a night on a disk that
        // fills up before it runs still has room for its lines.
        if (backend->isInstalled()) tessaly::ScheduledRunLog::setAsideRoom(backend->logsFolder());
        try {
          if (!backend->isCurrent(request)) backend->install(request);
        } catch (const std::exception& e) {
          return errorText(e);
        }
        return std::nullopt;
      },
      [this](std::optional<std::string> problem) {
        if (problem) state_.setLastError(scheduleNotMoved(false, *problem).bannerText());
      });
}

NightlyRun::NotInstalled HealthModel::scheduleNotMoved(bool inSettings, const std::string& problem) const {
  const auto& backend = state_.environment().schedule;
  if (!backend || !backend->isInstalled())
    return NightlyRun::notInstalled(inSettings ? NightlyRun::Place::settings : NightlyRun::Place::joinSheet, problem,
                                    backend ? backend->scheduleFilePath() : std::string());
  const std::optional<std::string> installedRoot = backend->installedArchiveRoot();
  if (!installedRoot || *installedRoot == state_.destinationRoot()) return {problem, {}};
  return NightlyRun::notMoved(inSettings, problem, *installedRoot);
}

void HealthModel::removeSchedule(std::function<void(std::optional<std::string>)> done) {
  std::shared_ptr<ScheduleBackend> backend = state_.environment().schedule;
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

}  // namespace penwold
