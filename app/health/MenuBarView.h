#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The tray's view: whether a run ever happened, whether the last one is
// recent, how much is archived and how many gaps are open; Scan Now, Open
// Penwold and Quit. Keeps no state of its own beyond a pending quit.
class MenuBarView final : public QWidget {
  Q_OBJECT

 public:
  // `showMainWindow` brings the main window forward (or opens one); `quit`
  // ends the application.
  MenuBarView(AppModel& model, std::function<void()> showMainWindow, std::function<void()> quit,
              QWidget* parent = nullptr);

  // Asks the user a yes/no question; the program's shows a dialog, tests
  // answer it.
  using Confirmation = std::function<bool(QWidget* parent, const QString& question)>;
  void setConfirmation(Confirmation confirm) { confirm_ = std::move(confirm); }

  bool isQuitPending() const { return quitWhenRunEnds_; }

 private:
  void render();
  void requestQuit();

  AppModel& model_;
  std::function<void()> showMainWindow_;
  std::function<void()> quit_;
  Confirmation confirm_;
  bool quitWhenRunEnds_ = false;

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
