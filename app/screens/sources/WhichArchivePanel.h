#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace penwold {

class SourcesServices;

// Asks which archive this Mac belongs to while the app cannot decide it
// safely: one button per existing archive, or a new archive under a typed
// name, shown in the form it will be stored in before it is used.
class WhichArchivePanel final : public QWidget {
  Q_OBJECT

 public:
  explicit WhichArchivePanel(SourcesServices& services, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QPushButton* startButton() const { return start_; }
  QLabel* storedFormLabel() const { return stored_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateName();

  SourcesServices& services_;
  QLineEdit* name_;
  QPushButton* start_;
  QLabel* stored_;
};

}  // namespace penwold
