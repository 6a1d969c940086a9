#pragma once

#include <QPointer>
#include <QWidget>

#include "app/model/BackupAppFacts.h"
#include "app/model/AppEnvironment.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class AddDestinationView;
class AppModel;
class BackupModel;
class RecoveryKeyPanel;
class RestoreKeyView;
class SelectableText;
class WhereMyArchiveLivesPanel;

// The Backup route's screen: what an off-site backup is, where copies live,
// the owner's key (create, show and confirm the recovery phrase, restore),
// the outcome of the latest operation, the running upload's progress and
// the destinations. All logic is the backup model's; the screen re-renders
// on its signals and opens the restore and add sheets.
class BackupView final : public QWidget {
  Q_OBJECT

 public:
  BackupView(AppModel& app, BackupModel& backup, const AppEnvironment& env, QWidget* parent = nullptr);
  // Over fixed application facts (tests).
  BackupView(BackupAppFacts facts, BackupModel& backup, const AppEnvironment& env, QWidget* parent = nullptr);

  void render();

  // The open sheets, if any.
  RestoreKeyView* restoreSheet() const { return restoreSheet_; }
  AddDestinationView* addSheet() const { return addSheet_; }

 private:
  // Asks each destination shown current whether it still holds this
  // archive's copy.
  void checkCopies();
  void build();
  void renderKeySection();
  void openRestoreSheet();
  void openAddSheet();

  BackupAppFacts facts_;
  BackupModel& backup_;
  AppEnvironment env_;

  WhereMyArchiveLivesPanel* panel_ = nullptr;
  QVBoxLayout* keySection_ = nullptr;
  QPointer<RecoveryKeyPanel> recoveryPanel_;
  QWidget* keyHolder_ = nullptr;
  QWidget* legacyNote_ = nullptr;
  QLabel* legacyText_ = nullptr;
  QWidget* resultBanner_ = nullptr;
  QLabel* resultText_ = nullptr;
  QWidget* problemBanner_ = nullptr;
  QLabel* problemText_ = nullptr;
  SelectableText* problemSelectable_ = nullptr;
  QWidget* progressCard_ = nullptr;
  QLabel* progressText_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QLabel* noDestinations_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QPointer<RestoreKeyView> restoreSheet_;
  QPointer<AddDestinationView> addSheet_;
};

}  // namespace penwold
