#pragma once

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class AppModel;
class ManifestPanel;
class SealedExportsPanel;

// The health route's page: the model's alerts, the scheduled-access panel,
// what the last run archived and verified, the tamper-evidence and sealed
// exports boxes, the coverage gaps and the run's errors (verification, gaps
// and errors by this computer's own report). Keeps no state of its own;
// redraws on the model's signals, and has health looked at again each time
// it comes on screen.
class HealthView final : public QWidget {
  Q_OBJECT

 public:
  // `scheduledAccessPanel` is the backup screens' panel shown between the
  // alerts and the report (taken over; may be null).
  HealthView(AppModel& model, QWidget* scheduledAccessPanel = nullptr, QWidget* parent = nullptr);

  ManifestPanel* manifestPanel() const { return manifestPanel_; }
  SealedExportsPanel* sealedExportsPanel() const { return sealedExportsPanel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderAlerts();
  void renderReport();
  void refreshAgo();

  AppModel& model_;
  QGroupBox* alertsBox_;
  QWidget* noReport_;
  QWidget* report_;  // the report's boxes, rebuilt on each redraw
  QVBoxLayout* reportColumn_;
  ManifestPanel* manifestPanel_;
  SealedExportsPanel* sealedExportsPanel_;
  QWidget* gapsAndErrors_;
  QVBoxLayout* gapsColumn_;
  QPushButton* refreshButton_;
  QPointer<QLabel> ago_;  // the last run's elapsed time, while a report is shown
};

}  // namespace penwold
