#pragma once

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace penwold {

class FileDialogs;
class SourcesServices;

// The sheet in which the user registers a source by hand: identifier,
// owner, optional label, format and folder. "Add" is enabled only when the
// checks pass in order (id, owner, path, existence).
class AddSourceView final : public QDialog {
  Q_OBJECT

 public:
  AddSourceView(SourcesServices& services, std::shared_ptr<FileDialogs> dialogs, QWidget* parent = nullptr);

  QLineEdit* idField() const { return id_; }
  QLineEdit* ownerField() const { return owner_; }
  QLineEdit* labelField() const { return label_; }
  QLineEdit* pathField() const { return path_; }
  QComboBox* formatPicker() const { return format_; }
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* pathWarning() const { return warning_; }
  QLabel* problemLabel() const { return problem_; }

 private:
  void recheck();
  void addSource();

  SourcesServices& services_;
  std::shared_ptr<FileDialogs> dialogs_;
  QLineEdit* id_;
  QLineEdit* owner_;
  QLineEdit* label_;
  QLineEdit* path_;
  QComboBox* format_;
  QPushButton* choose_;
  QPushButton* add_;
  QPushButton* cancel_;
  QLabel* warning_;
  QLabel* problem_;
};

}  // namespace penwold
