#pragma once

#include <QWidget>

#include <functional>

#include "app/screens/status/QuitAfterRun.h"

class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The tray's view: whether a run ever happened, whether this computer's last
// one is recent and Health has no alert for it, how much is archived and how
// many gaps are open (by this computer's own report; by the archive's last
// one, naming the computer that made it, while this computer has none); Scan
// Now, Open Penwold and Quit. Health is looked at again each time it comes
// on screen. Keeps no state of its own; a
// pending quit is the quit policy's.
class MenuBarView final : public QWidget {
  Q_OBJECT

 public:
  // `showMainWindow` brings the main window forward (or opens one); `quit`
  // is the app's one quit policy (asks during a run, stops it safely), which
  // outlives the view.
  MenuBarView(AppModel& model, std::function<void()> showMainWindow, QuitAfterRun& quit, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  AppModel& model_;
  std::function<void()> showMainWindow_;
  QuitAfterRun& quit_;

  QLabel* neverRun_;
  QWidget* stateRow_;
  QLabel* dot_;
  QLabel* state_;
  QLabel* archived_;
  QLabel* gaps_;
  QLabel* ranElsewhere_;
  QPushButton* scanButton_;
  QLabel* quitting_;
};

}  // namespace penwold
