/*
 * Creates each menu command once, as an action owned by this object, and shares those same actions
 * among menu bars and windows. Section and scan commands act directly on the model, while opening
 * windows, settings, updates and quitting go out as signals for others to carry out. populate()
 * places the actions in menus; attach() ties those with shortcuts to a window that has no such
 * menus.
 */
#include "app/shell/AppCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "app/model/AppModel.h"
#include "app/shell/Sections.h"

namespace penwold {

AppCommands::AppCommands(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
  for (const Sections::MenuItem& item : Sections::menu()) {
    // The object name is built from the section's key, not its label, so rewording a menu item
    // leaves the name alone.
    QAction* action = make(item.label, QStringLiteral("show") + Sections::key(item.route));
    action->setShortcut(item.shortcut);
    action->setData(QVariant::fromValue(item.route));
    // Copied so that the lambda captures a value: it runs long after the loop, when the reference
    // to the item is gone.
    const Route route = item.route;
    // Only the section changes: no window is opened or raised.
    connect(action, &QAction::triggered, this, [this, route] { model_.setRoute(route); });
    sections_.push_back(action);
  }

  scanAll_ = make(QStringLiteral("Scan All Sources"), QStringLiteral("scanAllSources"));
  scanAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // Sets the state once by hand, because the signal connected next reports only later changes.
  scanAll_->setEnabled(!model_.sources().isRunning());
  connect(&model_.sources(), &SourcesModel::isRunningChanged, this,
          [this] { scanAll_->setEnabled(!model_.sources().isRunning()); });
  connect(scanAll_, &QAction::triggered, this, [this] {
    // The menu cannot start a second run, whatever the item's state says.
    if (!model_.sources().isRunning()) model_.sources().scanAll(std::nullopt, true, false);
  });

  help_ = make(QStringLiteral("Penwold Help"), QStringLiteral("penwoldHelp"));
  connect(help_, &QAction::triggered, this, [this] {
    // The section is set before the window is asked for, so a window opened in answer can start on
    // Health.
    model_.setRoute(Route::health);
    Q_EMIT showMainWindowRequested();
  });
  setUp_ = make(QStringLiteral("Set Up Penwold…"), QStringLiteral("setUpPenwold"));
  connect(setUp_, &QAction::triggered, this, [this] {
    Q_EMIT reopenSetupRequested();
    Q_EMIT showMainWindowRequested();
  });
  checkForUpdates_ = make(QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdates"));
  // A disabled QAction does not emit triggered, so checkForUpdatesRequested stays silent until the
  // action is enabled through checkForUpdates().
  checkForUpdates_->setEnabled(false);
  connect(checkForUpdates_, &QAction::triggered, this, &AppCommands::checkForUpdatesRequested);

  settings_ = make(QStringLiteral("Settings…"), QStringLiteral("openSettings"));
  settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  // An explicit role tells Qt where the item belongs in the macOS application menu, without
  // guessing from its text. Qt also maps CTRL to the Command key there.
  settings_->setMenuRole(QAction::PreferencesRole);
  connect(settings_, &QAction::triggered, this, &AppCommands::settingsRequested);
  quit_ = make(QStringLiteral("Quit Penwold"), QStringLiteral("quitPenwold"));
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, this, &AppCommands::quitRequested);
  statusWindow_ = make(QStringLiteral("Penwold Status"), QStringLiteral("openStatusWindow"));
  connect(statusWindow_, &QAction::triggered, this, &AppCommands::statusWindowRequested);
}

// Makes this object the parent of the action, so it outlives any menu showing it. The
// application-wide context lets a shortcut work whichever of the app's windows is active.
QAction* AppCommands::make(const QString& text, const QString& objectName) {
  auto* action = new QAction(text, this);
  action->setObjectName(objectName);
  action->setShortcutContext(Qt::ApplicationShortcut);
  return action;
}

// QMenu::addAction() takes no ownership of an existing action, so this can be called for several
// menu bars, and an enabled state changed once shows in all of them.
void AppCommands::populate(QMenuBar& bar, bool withStatusWindow) {
  QMenu* app = bar.addMenu(QStringLiteral("Penwold"));
  app->setObjectName(QStringLiteral("applicationMenu"));
  app->addAction(settings_);
  app->addSeparator();
  app->addAction(quit_);

  QMenu* view = bar.addMenu(QStringLiteral("View"));
  view->setObjectName(QStringLiteral("viewMenu"));
  view->addSeparator();
  for (QAction* action : sections_) view->addAction(action);
  view->addSeparator();
  view->addAction(scanAll_);

  // Without this menu the status action appears in no menu at all.
  if (withStatusWindow) {
    QMenu* window = bar.addMenu(QStringLiteral("Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    window->addAction(statusWindow_);
  }

  QMenu* help = bar.addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("helpMenu"));
  help->addAction(help_);
  help->addAction(setUp_);
  help->addSeparator();
  help->addAction(checkForUpdates_);
}

// Even an application-wide shortcut needs its action added to some widget before Qt will answer
// it. Help, setup, updates and the status window are left out because they have no shortcut; an
// action given one later has to be added here as well.
void AppCommands::attach(QWidget& window) {
  for (QAction* action : sections_) window.addAction(action);
  for (QAction* action : {scanAll_, settings_, quit_}) window.addAction(action);
}

}  // namespace penwold
