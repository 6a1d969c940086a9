#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLineEdit;
class QPushButton;

namespace penwold {

class ReadingServices;

// The sheet in which the user names a handle. Names change only how the
// handle is shown; the archive keeps the handle as it was.
class RenameContactView final : public QDialog {
  Q_OBJECT

 public:
  RenameContactView(ReadingServices& services, std::string handle, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Saves a name that is not blank and closes; a blank one does nothing.
  void save();

 private:
  ReadingServices& services_;
  std::string handle_;
  QLineEdit* name_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace penwold
