#pragma once

#include <QWidget>

#include <memory>

class QTimer;

namespace penwold {

class AppModel;
class Workspace;

// The prompt over the main window while the app cannot read the live
// Messages database: why access is needed, how to give it, and a re-check
// every 2 seconds while it is shown, so it closes by itself once access is
// granted. It never closes itself: the root view decides from the model.
class FullDiskAccessView final : public QWidget {
  Q_OBJECT

 public:
  FullDiskAccessView(AppModel& model, std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  static constexpr int recheckMilliseconds = 2000;
  static constexpr const char* settingsLink =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

  // The re-check timer (running exactly while the view is shown).
  const QTimer& recheckTimer() const { return *timer_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  AppModel& model_;
  std::shared_ptr<Workspace> workspace_;
  QTimer* timer_;
};

}  // namespace penwold
