#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The settings window's privacy tab: what the app never does, and the
// health-alert settings with the state of notifications.
class PrivacySettingsTab : public QWidget {
  Q_OBJECT
 public:
  explicit PrivacySettingsTab(AppModel& model, QWidget* parent = nullptr);

  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void notificationAction();

  AppModel& model_;
  QCheckBox* enabled_ = nullptr;
  QWidget* details_ = nullptr;
  QComboBox* threshold_ = nullptr;
  QLabel* statusSymbol_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* action_ = nullptr;
  QLabel* blockedNote_ = nullptr;
  QLabel* postError_ = nullptr;
};

}  // namespace penwold
