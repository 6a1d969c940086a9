#pragma once

#include <QWidget>

#include <functional>

#include "app/shell/QuitAfterRun.h"

class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The tray's view: whether a run ever happened, whether the last one is
// recent, how much is archived and how many gaps are open; Scan Now, Open
// Penwold and Quit. Keeps no state of its own beyond a pending quit, which
// stops a running scan at its next safe point first.
class MenuBarView final : public QWidget {
  Q_OBJECT

 public:
  // `showMainWindow` brings the main window forward (or opens one); `quit`
  // ends the application.
  MenuBarView(AppModel& model, std::function<void()> showMainWindow, std::function<void()> quit,
              QWidget* parent = nullptr);

  // How Quit during a run asks the user; tests answer it.
  void setConfirmation(QuitAfterRun::Confirmation confirm) { quit_->setConfirmation(std::move(confirm)); }

  bool isQuitPending() const { return quit_->isPending(); }

 private:
  void render();

  AppModel& model_;
  std::function<void()> showMainWindow_;
  QuitAfterRun* quit_;

  QLabel* neverRun_;
  QWidget* stateRow_;
  QLabel* dot_;
  QLabel* state_;
  QLabel* archived_;
  QLabel* gaps_;
  QPushButton* scanButton_;
  QLabel* quitting_;
};

}  // namespace penwold
