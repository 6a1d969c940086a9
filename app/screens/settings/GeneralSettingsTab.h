#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/model/NightlyRun.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The settings window's first tab: where the archive lives, the nightly
// schedule, and the app's version.
class GeneralSettingsTab : public QWidget {
  Q_OBJECT
 public:
  GeneralSettingsTab(AppModel& model, std::function<void()> showMainWindow, QWidget* parent = nullptr);

  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void chooseFolder();
  void switchSchedule(bool on);
  void rescanEverything();
  // Whether the run is installed, and the folder it archives into.
  void readSchedule();

  AppModel& model_;
  std::function<void()> showMainWindow_;
  std::string dest_;
  bool scheduleInstalled_ = false;
  bool scheduleBusy_ = false;
  // The root just chosen holds no archive yet while sources have read
  // marks: the next run would copy only newer messages.
  bool offerRescan_ = false;
  // The folder last chosen was an owner's folder inside an archive, and
  // was not taken: why.
  std::optional<std::string> refusal_;
  // Why the switch, turned on here, left the schedule off (shown under it
  // while the schedule stays off), or why the run could not follow the
  // folder chosen here (shown while it stays where it was).
  std::optional<NightlyRun::NotInstalled> scheduleFailure_;
  bool failureKeepsSchedule_ = false;
  // The folder the installed run archives into, as installed; read when
  // the tab is shown and after each install.
  std::optional<std::string> installedRoot_;

  QLabel* path_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QLabel* missing_ = nullptr;
  QWidget* rescanNote_ = nullptr;
  QLabel* rescanText_ = nullptr;
  QLabel* refused_ = nullptr;
  QCheckBox* toggle_ = nullptr;
  QLabel* scheduleCaption_ = nullptr;
  QLabel* blockedWarning_ = nullptr;
  QLabel* scheduleFailed_ = nullptr;
  QLabel* scheduleFailedDetail_ = nullptr;
  QPushButton* showLogs_ = nullptr;
};

}  // namespace penwold
