#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analysis/Onboarding.h"
#include "analysis/RetentionPolicy.h"
#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "app/model/Timers.h"

namespace penwold {

class AppModel;
class FirstScanWait;

// The model behind the first-run wizard: whether it presents itself, the
// live facts its welcome step shows, the state the first-run rules judge,
// moving between the steps, and the steps' actions (access, archive name,
// first scan, daily schedule). The archiving itself, the access checks and
// the schedule belong to the application model, which outlives this one.
// Changed on the main thread only.
class OnboardingModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool scheduleInstalled READ scheduleInstalled NOTIFY scheduleInstalledChanged)
  Q_PROPERTY(bool isFinished READ isFinished WRITE setIsFinished NOTIFY isFinishedChanged)
  Q_PROPERTY(bool explicitlyOpened READ explicitlyOpened WRITE setExplicitlyOpened NOTIFY explicitlyOpenedChanged)
  Q_PROPERTY(bool joinCompleted READ joinCompleted WRITE setJoinCompleted NOTIFY joinCompletedChanged)
  Q_PROPERTY(qint64 liveMessages READ liveMessages NOTIFY liveMessagesChanged)
  Q_PROPERTY(qint64 liveAttachmentBytes READ liveAttachmentBytes NOTIFY liveAttachmentBytesChanged)

 public:
  using Step = tessaly::Onboarding::Step;
  using ArchiveChoice = tessaly::Onboarding::ArchiveChoice;
  using ScanOutcome = tessaly::Onboarding::ScanOutcome;
  using Setting = tessaly::RetentionPolicy::Setting;

  static constexpr const char* completedKey = "onboardingCompleted";
  static constexpr const char* skippedKey = "onboardingSkipped";
  // This computer finished joining an archive in the wizard: its
  // destination, key and owner are saved, so the wizard does not present
  // itself again, as after a finish; joining again would add the
  // destination a second time.
  static constexpr const char* joinedKey = "onboardingJoined";
  static constexpr const char* fullDiskAccessLink =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
  static constexpr const char* stillRunningText =
      "The first archive is still running after an hour. Leave it, and check the Health screen later.";
  static constexpr const char* notConnectedText = "This Mac's Messages database could not be connected.";

  // `timers` paces the first-scan wait (Qt's timers when null).
  explicit OnboardingModel(AppModel& model, std::shared_ptr<Timers> timers = nullptr, QObject* parent = nullptr);
  ~OnboardingModel() override;

  AppModel& model() const { return model_; }

  // ---- published
  Step step() const { return step_; }
  void setStep(Step step);
  const Setting& retention() const { return retention_; }
  qint64 liveMessages() const { return liveMessages_; }
  qint64 liveAttachmentBytes() const { return liveAttachmentBytes_; }
  const std::optional<ArchiveChoice>& archiveChoice() const { return archiveChoice_; }
  void setArchiveChoice(std::optional<ArchiveChoice> choice);
  bool joinCompleted() const { return joinCompleted_; }
  // A completed join is also stored (joinedKey); a sheet that is showing
  // stays until it is finished or put off.
  void setJoinCompleted(bool completed);
  const ScanOutcome& scan() const { return scan_; }
  bool scheduleInstalled() const { return scheduleInstalled_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  // What the system answered beneath lastError, word for word (systemctl's
  // output), when lastError says it in the app's words; none otherwise.
  const std::optional<std::string>& lastErrorDetail() const { return lastErrorDetail_; }
  // Sets both; lastErrorChanged tells of either.
  void setLastError(std::optional<std::string> text, std::optional<std::string> detail = std::nullopt);
  bool isFinished() const { return isFinished_; }
  void setIsFinished(bool finished);
  bool explicitlyOpened() const { return explicitlyOpened_; }
  void setExplicitlyOpened(bool opened);

  // The stored per-user defaults.
  bool onboardingCompleted() const;
  void setOnboardingCompleted(bool value);
  bool onboardingSkipped() const;
  void setOnboardingSkipped(bool value);
  bool onboardingJoined() const;

  // ---- operations
  bool shouldPresent() const;
  // The menu command "Set Up Penwold…": back to the welcome step with the
  // choice, join, scan and last problem cleared.
  void reopen();
  // "Set this up later", and the sheet closed any other way.
  void putOff();
  void refreshLiveFacts();
  void enterStep(Step step);
  tessaly::Onboarding::State state() const;
  void advance();
  bool isDeleting() const;
  std::string liveMessagesText() const;
  void openFullDiskAccessSettings();
  void requestFullDiskAccess();
  bool currentOwnerIsNew() const;
  void renameArchive(const std::string& name);
  void startFirstScan();
  // The current owner's messages in its archive; 0 when there is none or it
  // cannot be read. Blocks on the archive: call it off the main thread.
  static int64_t archivedMessageCount(const std::string& storePath, const std::string& owner);
  void installSchedule();
  void removeSchedule();
  // The file whose presence means "installed" (the systemd timer unit).
  std::string scheduleFilePath() const;
  // Whether the first-scan wait is going.
  bool isWaitingForScan() const { return !wait_.isNull(); }

 Q_SIGNALS:
  void stepChanged();
  void retentionChanged();
  void liveMessagesChanged();
  void liveAttachmentBytesChanged();
  void archiveChoiceChanged();
  void joinCompletedChanged();
  void scanChanged();
  void scheduleInstalledChanged();
  void lastErrorChanged();
  void isFinishedChanged();
  void explicitlyOpenedChanged();
  // shouldPresent may have changed (finish, put off, reopen, the sources).
  void presentationChanged();

 private:
  void setScan(ScanOutcome scan);
  void setScheduleInstalled(bool installed);
  void refreshScheduleInstalled();
  void finishScanWait(bool stillRunning);
  std::string home() const;

  AppModel& model_;
  std::shared_ptr<Timers> timers_;
  Step step_ = Step::welcome;
  Setting retention_ = Setting::unknownBecause("not read yet");
  qint64 liveMessages_ = 0;
  qint64 liveAttachmentBytes_ = 0;
  std::optional<ArchiveChoice> archiveChoice_;
  bool joinCompleted_ = false;
  ScanOutcome scan_;
  bool scheduleInstalled_ = false;
  std::optional<std::string> lastError_;
  std::optional<std::string> lastErrorDetail_;
  bool isFinished_ = false;
  bool explicitlyOpened_ = false;

  // Counting the live Messages database again overtakes the count before.
  LatestRequest liveFacts_;
  QPointer<FirstScanWait> wait_;
  // Whether the application model published a run report while the first
  // scan was being waited for: the run's own sign of success.
  bool reportDuringWait_ = false;

  Jobs jobs_;
};

}  // namespace penwold
