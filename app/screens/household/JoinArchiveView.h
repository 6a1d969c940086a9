#pragma once

#include <QDialog>

#include <optional>

#include "app/model/BackupAppFacts.h"
#include "app/model/AppEnvironment.h"
#include "app/model/NightlyRun.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class BackupModel;
class JoinModel;

// The sheet in which this Mac joins an archive another Mac keeps: paste the
// code, read the numbered plan, choose a folder when the plan needs one,
// "Join", and then (switch on) install the daily run. A failed or
// unconfirmed schedule is said under the joined summary (in the app's error
// text when the sheet has closed meanwhile) and never undoes the join. All
// flow state is the join model's; the sheet shows its stage.
class JoinArchiveView final : public QDialog {
  Q_OBJECT

 public:
  JoinArchiveView(JoinModel& join, BackupModel& backup, BackupAppFacts facts, const AppEnvironment& env,
                  QWidget* parent = nullptr);

  // The first run's join: a new sheet over `parent` for a join from the
  // start (the join model reset), shown until it closes; whether this
  // computer joined. The sheet is the heap's and deletes itself as it
  // closes: the caller holds nothing of it.
  static bool joinModally(JoinModel& join, BackupModel& backup, BackupAppFacts facts, const AppEnvironment& env,
                          QWidget* parent);

  bool installSchedule() const { return installSchedule_; }
  // "Check this code" needs more than spaces and tabs (a line break counts).
  static bool canCheck(const QString& code);

 private:
  void render();
  void updateButtons();
  void joinNow();
  // Once the join this sheet started has ended: the schedule, when joined.
  void joinEnded();

  JoinModel& join_;
  BackupModel& backup_;
  BackupAppFacts facts_;
  AppEnvironment env_;
  bool installSchedule_ = true;
  // A join started here is still working.
  bool joining_ = false;
  // Why the daily run the join asked for is not on disk.
  std::optional<NightlyRun::NotInstalled> scheduleFailure_;
  QVBoxLayout* content_;
  QVBoxLayout* buttons_;
  QPushButton* check_ = nullptr;
  QPushButton* joinButton_ = nullptr;
};

}  // namespace penwold
