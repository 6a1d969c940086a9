#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace penwold {

class BackupModel;

// The sheet in which the user types a saved recovery phrase. "Restore"
// hands the text, exactly as typed, to the model and closes the sheet
// whatever the outcome; the Backup screen shows the model's answer.
class RestoreKeyView final : public QDialog {
  Q_OBJECT

 public:
  explicit RestoreKeyView(BackupModel& backup, QWidget* parent = nullptr);

  // Enabled when the text holds more than white space and line breaks.
  static bool canRestore(const QString& phrase);

 private:
  BackupModel& backup_;
  QPlainTextEdit* phrase_;
  QPushButton* restore_;
};

}  // namespace penwold
