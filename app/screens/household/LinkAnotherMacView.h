#pragma once

#include <QDialog>

#include <optional>

#include "app/model/BackupAppFacts.h"
#include "app/model/DestinationConfig.h"
#include "app/model/AppEnvironment.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class BackupModel;
class JoinModel;

// The sheet in which this Mac makes the one link code another Mac pastes
// into "Join an archive": pick the shared storage, create, copy. The code
// never outlives the sheet: however it closes, the model forgets it.
class LinkAnotherMacView final : public QDialog {
  Q_OBJECT

 public:
  LinkAnotherMacView(JoinModel& join, BackupModel& backup, BackupAppFacts facts, const AppEnvironment& env,
                     QWidget* parent = nullptr);

  // The picker's text for a destination: the kind's name, then " · " and
  // the bucket when there is one.
  static QString entryText(const DestinationConfig& config);
  // The code as shown: at most `maxCharacters`, shortened in the middle.
  static QString shortened(const QString& code, int maxCharacters);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void render();
  void create();

  JoinModel& join_;
  BackupModel& backup_;
  BackupAppFacts facts_;
  AppEnvironment env_;
  std::optional<DestinationConfig> selected_;
  bool copied_ = false;
  QComboBox* picker_ = nullptr;
  QVBoxLayout* result_;
  QPushButton* create_;
};

}  // namespace penwold
