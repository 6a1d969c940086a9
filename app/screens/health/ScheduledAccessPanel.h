#pragma once

#include <QGroupBox>

#include <functional>
#include <string>

#include "analysis/FullDiskAccessProbe.h"
#include "app/model/AppEnvironment.h"

class QVBoxLayout;

namespace penwold {

class AppState;
class HealthModel;

// "Scheduled archiving": whether the nightly job can read the Messages
// database, and how to let it. Stateless; redraws from the application
// model's verdict and probe state. No screen embeds it.
class ScheduledAccessPanel final : public QGroupBox {
  Q_OBJECT

 public:
  struct Facts {
    std::function<tessaly::FullDiskAccessProbe::Verdict()> verdict;
    std::function<bool()> isProbing;
    std::function<void()> probe;
    std::function<std::string()> settingsFolder;
    // Whether the nightly run is installed; not asked when empty.
    std::function<bool()> scheduleInstalled;
  };

  ScheduledAccessPanel(HealthModel& health, const AppState& state, const AppEnvironment& env,
                       QWidget* parent = nullptr);
  ScheduledAccessPanel(Facts facts, const AppEnvironment& env, QWidget* parent = nullptr);

  void render();

 private:
  Facts facts_;
  AppEnvironment env_;
  QVBoxLayout* layout_;
};

}  // namespace penwold
