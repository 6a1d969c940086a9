#pragma once

#include <QMainWindow>

namespace penwold {

class BackupModel;

class AppCommands;
class AppModel;
class FirstRun;
class RootView;
struct AppEnvironment;

// The main window: the root view with the app's menus, at least 900 by 560.
// Closing it ends neither model; the shell opens a new one when asked.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(AppModel& model, const AppEnvironment& environment, FirstRun& firstRun, AppCommands& commands,
             bool withStatusWindowMenu, BackupModel* backup = nullptr, QWidget* parent = nullptr);

  RootView& rootView() const { return *root_; }

  static constexpr int minimumWidth = 900;
  static constexpr int minimumHeight = 560;

 private:
  RootView* root_;
};

}  // namespace penwold
