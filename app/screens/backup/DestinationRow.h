#pragma once

#include <QFrame>

#include "app/model/BackupAppFacts.h"
#include "app/model/DestinationConfig.h"

class QPushButton;

namespace penwold {

class BackupModel;

// The card of one backup destination: what it is and how well it protects,
// the four things a user does with it (test, back up, shared status,
// disconnect), and the shared status when it was read from this
// destination. Built afresh by the Backup screen whenever the model changes.
class DestinationRow final : public QFrame {
  Q_OBJECT

 public:
  DestinationRow(DestinationConfig config, BackupModel& backup, BackupAppFacts facts, QWidget* parent = nullptr);

  const DestinationConfig& config() const { return config_; }

 private:
  DestinationConfig config_;
  BackupModel& backup_;
  BackupAppFacts facts_;
};

}  // namespace penwold
