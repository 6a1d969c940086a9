#pragma once

#include <QWidget>

#include <memory>

#include "app/model/PhoneImportModel.h"

class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace penwold {

class AppModel;

// The sheet that adds a phone's Messages history from a backup this
// computer already holds. Three faces by the model's step: the backups
// found (or why there are none), the guide to making one while the model
// polls, and the import's progress and outcome. It owns its model, so each
// opening starts afresh and closing ends any poll.
class PhoneImportView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 620;
  static constexpr int height = 560;

  // The program passes PhoneImportServices::system(environment).
  PhoneImportView(AppModel& model, PhoneImportServices services, QWidget* parent = nullptr);
  ~PhoneImportView() override;

  PhoneImportModel& phone() { return *phone_; }

 Q_SIGNALS:
  // "Done" or "Cancel": the host closes the sheet.
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();
  void renderFound();
  void renderGuide();
  void renderImporting();
  QWidget* backupRow(const PhoneImportModel::Backup& backup, bool full, QWidget* parent);
  void clear(QLayout* layout);
  void followPolling();

  AppModel& model_;
  PhoneImportModel* phone_;
  bool scannedOnShow_ = false;
  PhoneImportModel::Step polledFor_ = PhoneImportModel::Step::found;
  bool polling_ = false;
  QProgressBar* headerSpinner_;
  QStackedWidget* faces_;
  QVBoxLayout* found_;
  QVBoxLayout* guide_;
  QVBoxLayout* importing_;
  QPushButton* backUp_;
  QPushButton* back_;
  QPushButton* checkNow_;
  QPushButton* close_;
};

}  // namespace penwold
