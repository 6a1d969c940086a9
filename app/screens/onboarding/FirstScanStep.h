#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class OnboardingModel;
class SymbolLabel;

// The wizard's last step: runs the first archive, shows its progress and
// result, offers the daily 03:30 schedule and sums up where the setup
// leaves this computer.
class FirstScanStep final : public QWidget {
  Q_OBJECT

 public:
  explicit FirstScanStep(OnboardingModel& onboarding, QWidget* parent = nullptr);

 private:
  void render();

  OnboardingModel& onboarding_;
  QPushButton* run_;
  QWidget* progress_;
  SymbolLabel* result_;
  QCheckBox* schedule_;
  QLabel* scheduleCaption_;
  QWidget* summary_;
  QVBoxLayout* summaryLines_;
};

}  // namespace penwold
