#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "app/model/Timers.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace penwold {

class OnboardingModel;
class ScheduleBackend;
class SymbolLabel;

// The wizard's access step: both programs that must be able to read the
// Messages database (the app and the engine the nightly job runs), the
// buttons that ask for access and check again, and the current verdict.
// While it is on screen it re-checks every 4 seconds until both can read;
// its waits belong to it, so they end with it.
class FullDiskAccessStep final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double recheckInterval = 4;

  FullDiskAccessStep(OnboardingModel& onboarding, std::shared_ptr<Timers> timers,
                     std::array<std::string, 2> grantPaths, QWidget* parent = nullptr);

  // The app and the engine beside it (or where the schedule finds it).
  static std::array<std::string, 2> programPaths(const ScheduleBackend& schedule);

 private:
  void render();
  void scheduleTick();
  void tick();

  OnboardingModel& onboarding_;
  std::shared_ptr<Timers> timers_;
  QPushButton* checkAgain_;
  QProgressBar* spinner_;
  SymbolLabel* headline_;
  QLabel* detail_;
  QLabel* recheckNote_;
};

}  // namespace penwold
