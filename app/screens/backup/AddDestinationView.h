#pragma once

#include <QDialog>

#include <memory>

#include "app/screens/backup/AddDestinationForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace penwold {

class BackupModel;
class FileDialogs;

// The sheet that adds one destination: a type picker, the keys of a cloud
// kind or the folder of a folder kind (with what that kind does not protect
// against), and "Add", which hands the record and credentials to the model
// and closes the sheet whatever the model did.
class AddDestinationView final : public QDialog {
  Q_OBJECT

 public:
  AddDestinationView(BackupModel& backup, std::shared_ptr<FileDialogs> dialogs, QWidget* parent = nullptr);

  const AddDestinationForm& form() const { return form_; }

 private:
  void render();
  void add();

  BackupModel& backup_;
  std::shared_ptr<FileDialogs> dialogs_;
  AddDestinationForm form_;
  QComboBox* kind_;
  QLabel* warning_;
  QWidget* warningRow_;
  QWidget* cloudRows_;
  QWidget* accountRow_;
  QWidget* regionRow_;
  QWidget* folderRow_;
  QLineEdit* folder_;
  QPushButton* add_;
};

}  // namespace penwold
