#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "app/screens/onboarding/FirstRun.h"
#include "app/shell/ArchiveChoicePrompt.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarHost.h"
#include "app/screens/status/QuitAfterRun.h"
#include "app/shell/SettingsWindow.h"

namespace penwold {

class BackupModel;

class AppCommands;
class AppModel;
class UpdateChecker;
struct AppEnvironment;

// The app as the desktop starts it: the main window with its menus, the
// settings window, the status view in the tray (or the Window menu), and
// the commands that tie them to the application model. The models outlive
// every window: closing the main window ends neither, and showMainWindow()
// opens a new main window whose content gets the same models.
class AppShell final : public QObject {
  Q_OBJECT

 public:
  // The pieces that other parts of the app build; each left empty gets a
  // stand-in.
  struct Parts {
    // The first-run flow (default: the flags with a stand-in sheet).
    std::unique_ptr<FirstRun> firstRun;
    std::function<QWidget*(QWidget* parent)> settingsView;
    std::function<QWidget*(QWidget* parent)> statusView;
    // Receives the current owner when a main window comes on screen and
    // whenever the "archiveOwner" choice changes (the backup model's
    // setOwner).
    std::function<void(const std::string& owner)> setBackupOwner;
    // "Check for Updates…" (default: none, the item stays disabled).
    std::shared_ptr<UpdateChecker> updates;
    // The backup and household screens' model (none: their routes show the
    // placeholder).
    BackupModel* backup = nullptr;
    // Whether to put the status view in the tray when the desktop has one.
    bool useTray = true;
  };

  AppShell(AppModel& model, const AppEnvironment& environment, Parts parts, QObject* parent = nullptr);
  ~AppShell() override;

  // Brings the main window forward, opening a new one when none is open.
  void showMainWindow();
  // The open main window (null after it was closed).
  MainWindow* mainWindow() const { return mainWindow_; }

  void openSettings();
  SettingsWindow* settingsWindow() const { return settings_; }

  AppCommands& commands() const { return *commands_; }
  FirstRun& firstRun() const { return *firstRun_; }
  MenuBarHost& menuBar() const { return *menuBar_; }
  // What "Quit Penwold" does: during a run it asks, stops the run safely
  // and quits once it has ended.
  QuitAfterRun& quitAfterRun() const { return *quit_; }
  // Asks what to do when a scan finds an owner's archive moved away.
  ArchiveChoicePrompt& archiveChoice() const { return *archiveChoice_; }

 private:
  void syncBackupOwner();

  AppModel& model_;
  const AppEnvironment& environment_;
  std::unique_ptr<FirstRun> firstRun_;
  std::function<QWidget*(QWidget*)> settingsView_;
  std::function<void(const std::string&)> setBackupOwner_;
  BackupModel* backup_ = nullptr;
  std::shared_ptr<UpdateChecker> updates_;
  AppCommands* commands_;
  MenuBarHost* menuBar_;
  QuitAfterRun* quit_;
  ArchiveChoicePrompt* archiveChoice_;
  QPointer<MainWindow> mainWindow_;
  QPointer<SettingsWindow> settings_;
};

}  // namespace penwold
