#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QGroupBox;

namespace penwold {

class AppModel;

// The settings window's permissions tab: one sentence saying whether
// anything is being archived, the grants behind it, the actions that change
// them and the remedy for a missing grant.
class PermissionsSettingsTab : public QWidget {
  Q_OBJECT
 public:
  explicit PermissionsSettingsTab(AppModel& model, QWidget* parent = nullptr);

  // Redraws from the model.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void openFullDiskAccess();
  void contactsAction();

  AppModel& model_;
  QLabel* verdictSymbol_ = nullptr;
  QLabel* verdictText_ = nullptr;
  QWidget* verdictRow_ = nullptr;
  QVBoxLayout* grantsLayout_ = nullptr;
  QPushButton* checkButton_ = nullptr;
  QPushButton* contactsButton_ = nullptr;
  QLabel* remedy_ = nullptr;
  QLabel* contactsHint_ = nullptr;  // where cards go, when some lie elsewhere
  QGroupBox* contactNames_ = nullptr;
  QLabel* loadedValue_ = nullptr;
  QLabel* overridesValue_ = nullptr;
};

}  // namespace penwold
