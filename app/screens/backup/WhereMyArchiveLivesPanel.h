#pragma once

#include <QFrame>

#include <memory>

#include "app/model/BackupAppFacts.h"

class QVBoxLayout;

namespace penwold {

class BackupModel;
class Clock;

// How many places hold a copy of the archive and how well each protects
// it: the verdict over this Mac's copy and the configured destinations,
// drawn afresh (with a fresh current time) on every render. No controls.
class WhereMyArchiveLivesPanel final : public QFrame {
  Q_OBJECT

 public:
  WhereMyArchiveLivesPanel(BackupModel& backup, BackupAppFacts facts, std::shared_ptr<Clock> clock,
                           QWidget* parent = nullptr);

  void render();

 private:
  BackupModel& backup_;
  BackupAppFacts facts_;
  std::shared_ptr<Clock> clock_;
  QVBoxLayout* layout_;
};

}  // namespace penwold
