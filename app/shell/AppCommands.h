#pragma once

#include <QObject>

#include <vector>

#include "app/model/Route.h"

class QAction;
class QMenuBar;
class QWidget;

namespace penwold {

class AppModel;

// The app's menu commands. The actions belong to the application, not to a
// window: their shortcuts work in any of the app's windows, so a section
// shortcut pressed while the main window is closed still changes the
// section (and opens nothing). Each window that should answer them gets
// them through attach().
class AppCommands final : public QObject {
  Q_OBJECT

 public:
  explicit AppCommands(AppModel& model, QObject* parent = nullptr);

  // "Scan All Sources" (Ctrl+R), disabled while a run is going.
  QAction* scanAll() const { return scanAll_; }
  QAction* help() const { return help_; }
  QAction* setUp() const { return setUp_; }
  QAction* checkForUpdates() const { return checkForUpdates_; }
  QAction* settings() const { return settings_; }
  QAction* quit() const { return quit_; }
  // Opens the status view in a window; only in the menu when there is no
  // tray to hold it.
  QAction* statusWindow() const { return statusWindow_; }

  // Builds the menus of a window's menu bar.
  void populate(QMenuBar& bar, bool withStatusWindow);
  // Lets a window without these menus answer the shortcuts too.
  void attach(QWidget& window);

 Q_SIGNALS:
  // "Penwold Help" and "Set Up Penwold…" ask for the main window after
  // their own step.
  void showMainWindowRequested();
  void reopenSetupRequested();
  void checkForUpdatesRequested();
  void settingsRequested();
  void statusWindowRequested();
  void quitRequested();

 private:
  QAction* make(const QString& text, const QString& objectName);

  AppModel& model_;
  std::vector<QAction*> sections_;
  QAction* scanAll_;
  QAction* help_;
  QAction* setUp_;
  QAction* checkForUpdates_;
  QAction* settings_;
  QAction* quit_;
  QAction* statusWindow_;
};

}  // namespace penwold
