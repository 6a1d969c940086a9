#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>

#include "proof/OutputGuard.h"

class QCheckBox;
class QPushButton;

namespace penwold {

class BackupModel;
class Clipboard;
class Clock;
class FileDialogs;

// Shows the staged recovery phrase with copy and save, and asks the user
// to confirm it is saved; "Continue" records that in the model, which clears
// the phrase, and the Backup screen then drops the panel. Its copied and
// confirmed states live as long as the panel. The key file is never saved
// over what the output guard protects (`archive` says what that is).
class RecoveryKeyPanel final : public QFrame {
  Q_OBJECT

 public:
  RecoveryKeyPanel(QString phrase, BackupModel& backup, std::shared_ptr<Clipboard> clipboard,
                   std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<Clock> clock,
                   std::function<tessaly::OutputGuard::Archive()> archive, QWidget* parent = nullptr);

  const QString& phrase() const { return phrase_; }
  bool copied() const { return copied_; }

 private:
  void copy();
  void saveToFile();

  QString phrase_;
  BackupModel& backup_;
  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<FileDialogs> dialogs_;
  std::shared_ptr<Clock> clock_;
  std::function<tessaly::OutputGuard::Archive()> archive_;
  bool copied_ = false;
  QPushButton* copyButton_;
  QCheckBox* confirmed_;
  QPushButton* continue_;
};

}  // namespace penwold
