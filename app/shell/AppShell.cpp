#include "app/shell/AppShell.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

#include "app/shell/AppCommands.h"
#include "app/model/AppModel.h"
#include "app/screens/onboarding/FirstRun.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarHost.h"
#include "app/shell/RootView.h"
#include "app/shell/SettingsWindow.h"
#include "app/model/UpdateChecker.h"

namespace penwold {

AppShell::AppShell(AppModel& model, const AppEnvironment& environment, Parts parts, QObject* parent)
    : QObject(parent),
      model_(model),
      environment_(environment),
      firstRun_(std::move(parts.firstRun)),
      settingsView_(std::move(parts.settingsView)),
      setBackupOwner_(std::move(parts.setBackupOwner)),
      backup_(parts.backup),
      updates_(std::move(parts.updates)),
      commands_(new AppCommands(model, this)),
      menuBar_(new MenuBarHost(std::move(parts.statusView), parts.useTray, this)),
      quit_(new QuitAfterRun(
          model.sources(), [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }, this)),
      archiveChoice_(new ArchiveChoicePrompt(
          model.sources(), [this]() -> QWidget* { return mainWindow_.data(); }, [this] { openSettings(); }, this)) {
  if (!firstRun_) firstRun_ = std::make_unique<PlaceholderFirstRun>(model_, *environment_.defaults);
  // Quitting asks during a backup as during a scan.
  quit_->watchBackup(backup_);

  connect(commands_, &AppCommands::showMainWindowRequested, this, &AppShell::showMainWindow);
  connect(commands_, &AppCommands::reopenSetupRequested, this, [this] { firstRun_->reopen(); });
  connect(commands_, &AppCommands::settingsRequested, this, &AppShell::openSettings);
  connect(commands_, &AppCommands::statusWindowRequested, this, [this] {
    menuBar_->open();
    // As a window of its own it answers the section shortcuts too.
    if (QWidget* status = menuBar_->window(); status && !menuBar_->hasTray()) commands_->attach(*status);
  });
  connect(commands_, &AppCommands::quitRequested, this, [this] { quit_->request(mainWindow_); });

  if (updates_) {
    QAction* item = commands_->checkForUpdates();
    item->setEnabled(updates_->canCheckForUpdates());
    connect(updates_.get(), &UpdateChecker::canCheckForUpdatesChanged, item,
            [this, item] { item->setEnabled(updates_->canCheckForUpdates()); });
    connect(commands_, &AppCommands::checkForUpdatesRequested, updates_.get(), &UpdateChecker::check);
    connect(updates_.get(), &UpdateChecker::finished, this, [this](const QString& message) {
      auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), message,
                                  QMessageBox::Ok, mainWindow_);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    });
  }

  // Only a change after start-up hands the owner on again; the first one
  // goes when the window's content comes on screen.
  connect(&model_, &AppModel::archiveOwnerChanged, this, &AppShell::syncBackupOwner);
}

AppShell::~AppShell() {
  delete mainWindow_.data();
  delete settings_.data();
}

void AppShell::syncBackupOwner() {
  if (setBackupOwner_) setBackupOwner_(model_.currentOwner().owner);
}

void AppShell::showMainWindow() {
  if (mainWindow_) {
    // show() and raise() leave a minimized window minimized: its state is
    // what the window manager restores it by.
    if (mainWindow_->isMinimized())
      mainWindow_->setWindowState((mainWindow_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    // A sheet open over the window stays over it: it is what takes the clicks.
    mainWindow_->rootView().raiseSheets();
    return;
  }
  mainWindow_ = new MainWindow(model_, environment_, *firstRun_, *commands_, !menuBar_->hasTray(), backup_);
  syncBackupOwner();
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void AppShell::openSettings() {
  if (!settings_) {
    settings_ = new SettingsWindow(settingsView_);
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    // The section shortcuts work from here too, with the main window closed.
    commands_->attach(*settings_);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

}  // namespace penwold
