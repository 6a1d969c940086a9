#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ScheduledRunLog.h"
#include "analysis/FullDiskAccessProbe.h"
#include "analysis/HealthAlert.h"
#include "analysis/HealthAlertSettings.h"
#include "analysis/PermissionsSummary.h"
#include "analysis/VorpStats.h"
#include "app/model/NightlyRun.h"
#include "app/model/HealthNotifier.h"
#include "app/model/HealthWatch.h"
#include "app/model/Jobs.h"
#include "app/ports/ScheduleBackend.h"
#include "contacts/ContactsAuthorization.h"
#include "records/CoverageReport.h"

namespace penwold {

class AppState;

// How the archive and the app stand, for the Health panel, the permissions
// tab and the archive tab: the health alerts and their settings, whether the
// app and the engine can read Messages (Full Disk Access), the nightly
// schedule, and the archive's measured size. Part of AppModel (see there for
// the rules every part follows); reads the shared state through it.
class HealthModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
  Q_PROPERTY(bool dismissedFullDiskAccessPrompt READ dismissedFullDiskAccessPrompt WRITE
                 setDismissedFullDiskAccessPrompt NOTIFY dismissedFullDiskAccessPromptChanged)
  Q_PROPERTY(
      tessaly::HealthAlertSettings alertSettings READ alertSettings WRITE setAlertSettings NOTIFY alertSettingsChanged)
  Q_PROPERTY(std::vector<tessaly::HealthAlert> activeAlerts READ activeAlerts NOTIFY activeAlertsChanged)
  Q_PROPERTY(tessaly::FullDiskAccessProbe::Verdict fdaVerdict READ fdaVerdict NOTIFY fdaVerdictChanged)
  Q_PROPERTY(bool isProbingFDA READ isProbingFDA NOTIFY isProbingFDAChanged)
  Q_PROPERTY(std::optional<tessaly::VorpStats> archiveStats READ archiveStats NOTIFY archiveStatsChanged)
  Q_PROPERTY(bool isMeasuringArchive READ isMeasuringArchive NOTIFY isMeasuringArchiveChanged)
  Q_PROPERTY(std::optional<std::string> lastRunElsewhere READ lastRunElsewhere NOTIFY lastRunElsewhereChanged)
  Q_PROPERTY(bool archiveKeepsLiveMessages READ archiveKeepsLiveMessages NOTIFY archiveKeepsLiveMessagesChanged)

 public:
  // The engine's Full Disk Access probe with a timeout in seconds.
  using EngineProbe = std::function<tessaly::FullDiskAccessProbe::ScheduledOutcome(double timeoutSeconds)>;

  // What the health checks and the schedule ask of the other parts
  // (AppModel wires them).
  struct Peers {
    // This computer's machine id, "" while it has none.
    std::function<std::string()> machineID;
    // Whether the app may read Contacts.
    std::function<tessaly::ContactsAuthorization()> contactsAuthorization;
    // The shown name of the computer whose machine file in the archive root
    // has this name (its id, "/" as "_").
    std::function<std::string(const std::string& machineFileID)> machineName;
    // Takes this computer's id again: a night may have given it one of its
    // own (its identity file was a copy of another computer's).
    std::function<void()> lookAgainAtMachineID;
  };

  HealthModel(AppState& state, EngineProbe engineProbe, Peers peers);
  ~HealthModel() override;

  // Start-up: reads alerts.json.
  void loadAlertSettings();

  // ---- published fields ----

  bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
  bool dismissedFullDiskAccessPrompt() const { return dismissedFullDiskAccessPrompt_; }
  void setDismissedFullDiskAccessPrompt(bool dismissed);

  const tessaly::HealthAlertSettings& alertSettings() const { return alertSettings_; }
  // The privacy tab changes the settings, then calls saveAlertSettings().
  void setAlertSettings(tessaly::HealthAlertSettings settings);
  const std::vector<tessaly::HealthAlert>& activeAlerts() const { return activeAlerts_; }

  const tessaly::FullDiskAccessProbe::Verdict& fdaVerdict() const { return fdaVerdict_; }
  bool isProbingFDA() const { return isProbingFDA_; }

  // The current owner's archive measured on request (the settings' archive
  // tab): its size on disk and message count; none before the first
  // measurement.
  const std::optional<tessaly::VorpStats>& archiveStats() const { return archiveStats_; }
  bool isMeasuringArchive() const { return isMeasuringArchive_; }

  // The computer that made the archive's last report (STATUS.json), by
  // its shown name, when that is another computer than this one; set by
  // checkHealth(). Told by the report document, as both files of one run
  // hold it: a run this app made is this computer's whatever its time.
  const std::optional<std::string>& lastRunElsewhere() const { return lastRunElsewhere_; }

  HealthNotifier& notifier() const { return *notifier_; }

  // ---- health and access ----

  // Re-tests whether the app itself can open the live Messages database.
  void checkFullDiskAccess();
  // This computer's last report (see ownReport) is missing or older than 48
  // hours. Another computer's later run into a shared archive folder makes
  // this one no fresher.
  bool isStale() const;
  // Recomputes activeAlerts; with notify, hands a non-empty list to the
  // notifier.
  void checkHealth(bool notify);
  // Looks again with the files on disk now (STATUS.json re-read), as an app
  // left open across nights must: when this computer's report, the shared
  // one or the nightly run's log changed (see watchReports), and when the
  // status view or Health comes on screen. Notifies only the alerts not
  // notified already, so a failed night is posted once, not at every look.
  void recheck();
  // The minute's check: the alerts that depend on the time alone (stale,
  // out of date) and a night that stopped being one that is still running
  // are judged again with the files as they are, and what is new is posted;
  // judged(), said at the end of every check, lets a screen left open
  // redraw its dot and marks. The access verdict is taken again when the
  // live Messages database came or went since it was made.
  void minuteCheck();
  // Puts the installed schedule right when it is no longer current (its
  // logs folder gone, its unit changed): every night would fail before the
  // engine runs and write nowhere Health reads.
  void keepScheduleCurrent();
  // recheck() for a screen coming on: the reports are read off the window's
  // thread, and the check runs once they are in. The access verdict is
  // taken again when the live Messages database came or went since.
  void recheckOnShow();
  // Watches the files health is judged from for the archive root and
  // machine id now: this computer's report, STATUS.json and the nightly
  // run's log. Called at start-up and when the root changes.
  void watchReports();
  // This computer's last report: its own file under the archive's machines/
  // folder, since STATUS.json is whichever computer finished last. A
  // computer with no id yet has no file of its own; STATUS.json is then its
  // only report. What Health and the status view say of this computer's
  // archiving (gaps, attachments, counts) is drawn from it.
  std::optional<tessaly::CoverageReport> ownReport() const;
  // The app's own read set against the engine's probe; the verdict lands in
  // fdaVerdict. One probe at a time; a request meanwhile is dropped.
  void probeFullDiskAccess();
  // Re-checks what a change of sources makes out of date (see the source).
  void refreshAfterSourceChange();
  tessaly::PermissionsSummary permissionsSummary() const;
  void saveAlertSettings();
  // Measures the current owner's archive folder off the main thread into
  // archiveStats. One measurement at a time; a request meanwhile is dropped.
  void measureArchiveSize();
  // Whether the current owner's archive keeps what Messages deletes from
  // this computer's live database (LiveWindowCoverage::archiveKeeps), as
  // last checked; false until a check says so. checkArchiveKeepsLiveMessages
  // checks again off the main thread (it reads the live database whole);
  // the newest check wins.
  bool archiveKeepsLiveMessages() const { return archiveKeepsLiveMessages_; }
  void checkArchiveKeepsLiveMessages();

  // ---- the nightly schedule ----

  // The arguments the schedule is installed with now.
  ScheduleRequest scheduleRequest() const;
  bool scheduleInstalled() const;
  // Install or remove through the schedule backend off the main thread;
  // `done` receives the failure's sentence, or nothing on success.
  void installSchedule(std::function<void(std::optional<std::string>)> done = {});
  // Installs an installed schedule again, off the main thread, when what it
  // carries is no longer what scheduleRequest() says (a moved engine, a unit
  // an earlier version wrote, another id of this computer); a failure goes
  // to lastError. Run at start-up, when this computer's id changes, and
  // from the minute's check when the installed schedule stopped being
  // current while the app stayed open (at most once an hour).
  void refreshSchedule();
  // What to say when installing the run for a changed archive folder failed
  // with `problem`: where the installed run still archives (read from what
  // is installed), or that nothing is installed; the problem alone when the
  // installed run already archives into the current folder. `inSettings`:
  // said in Settings, where the folder is chosen.
  NightlyRun::NotInstalled scheduleNotMoved(bool inSettings, const std::string& problem) const;
  void removeSchedule(std::function<void(std::optional<std::string>)> done = {});

  // This computer's own Messages database, where it would be.
  std::string liveMessagesDatabase() const;

 Q_SIGNALS:
  void hasFullDiskAccessChanged();
  void dismissedFullDiskAccessPromptChanged();
  void alertSettingsChanged();
  void activeAlertsChanged();
  void fdaVerdictChanged();
  void isProbingFDAChanged();
  void archiveStatsChanged();
  void isMeasuringArchiveChanged();
  void lastRunElsewhereChanged();
  void archiveKeepsLiveMessagesChanged();
  void judged();

 private:
  void setHasFullDiskAccess(bool granted);
  // Probes again when the live Messages database has come or gone since the
  // verdict shown (or the probe running) looked: a look at Health, or its
  // minute's check.
  void reprobeIfDatabaseMoved();
  // Clears the banner of a scan that another run held off once that run
  // has ended.
  void dropEndedRunBanner();
  // Keeps `own` as this computer's report read for `key` (root and machine
  // id), unless the folder is away and one for that key is kept already.
  // Reads this computer's report now into the kept one (see keepOwnReport).
  void readOwnReport() const;
  void keepOwnReport(const std::string& key, bool rootReachable, std::optional<tessaly::CoverageReport> own) const;
  // Which of a check's alerts go to the notifier.
  enum class Notify { none, all, notNotifiedYet };
  // `readOwn` false: this computer's report was read just before, off the
  // window's thread, and is kept.
  void check(Notify notify, bool readOwn = true);
  // Hands the notifier what `notify` asks of `alerts`, and keeps notified_.
  void notifyOf(const std::vector<tessaly::HealthAlert>& alerts, Notify notify);
  // The shown name of the computer whose machine file holds `report`, not
  // counting this computer's; "another computer" when none does.
  std::string madeBy(const std::string& root, const tessaly::CoverageReport& report,
                     const std::string& ownFileID) const;
  // When this computer's last report that can clear `failure` was written:
  // `ownReportAt`, that of the folder shown, unless the failed night
  // archived into another folder; then this computer's report there.
  std::optional<tessaly::TimePoint> reportClearingAt(const std::optional<tessaly::ScheduledRunLog::Failure>& failure,
                                                     std::optional<tessaly::TimePoint> ownReportAt) const;
  // What a night that ended since the last check asks for: the scheduled
  // job's count of readable messages taken again (`nightMark` tells one
  // night's traces from another's), and a night that failed because its
  // archive disk was not mounted run again once the disk is there.
  void afterNights(const std::string& nightMark,
                   const std::optional<tessaly::ScheduledRunLog::Failure>& failure, bool clearedByReport);

  AppState& state_;
  Peers peers_;
  EngineProbe engineProbe_;
  HealthNotifier* notifier_ = nullptr;  // child QObject
  bool hasFullDiskAccess_ = false;
  bool dismissedFullDiskAccessPrompt_ = false;
  tessaly::HealthAlertSettings alertSettings_;
  std::vector<tessaly::HealthAlert> activeAlerts_;
  tessaly::FullDiskAccessProbe::Verdict fdaVerdict_ = tessaly::FullDiskAccessProbe::Verdict::notChecked("not run yet");
  bool isProbingFDA_ = false;
  bool probeAgain_ = false;  // a source changed while a probe ran
  bool probedDatabaseExists_ = false;  // whether the running probe found the live database
  std::optional<tessaly::VorpStats> archiveStats_;
  bool isMeasuringArchive_ = false;
  bool archiveKeepsLiveMessages_ = false;
  uint64_t keepsChecks_ = 0;  // the newest check's number
  std::optional<std::string> lastRunElsewhere_;
  // The alerts of the last check that were handed to the notifier (or were
  // present at every check since); an alert that clears and comes back is
  // notified again.
  std::vector<tessaly::HealthAlert> notified_;
  HealthWatch* watch_ = nullptr;  // child QObject
  // This computer's report as last read, and for which archive folder and
  // machine id: kept while the folder's drive is away.
  mutable std::optional<tessaly::CoverageReport> ownRead_;
  mutable std::string ownReadFor_;
  // The traces of the nights as the last check saw them; none before one.
  std::optional<std::string> nightMark_;
  // The time of the failed night this app last ran again.
  std::optional<tessaly::TimePoint> ranAgainFor_;
  // When the minute's check last put the installed schedule right.
  std::optional<tessaly::TimePoint> scheduleRepairedAt_;

  // Declared last, so it goes first and no job's step reaches a
  // half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold
