// Penwold, the desktop app: the program's services, the one application
// model, and the shell with its windows. The models live until the app
// quits; closing the main window ends neither.
#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>

#include "BuildConfig.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/AppModel.h"
#include "app/shell/AppShell.h"
#include "app/shell/AppVersion.h"
#include "app/shell/Theme.h"
#include "app/shell/UpdateChecker.h"

#ifndef PENWOLD_UPDATE_FEED
#define PENWOLD_UPDATE_FEED ""
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Penwold"));
  QApplication::setOrganizationName(QStringLiteral("Tessaly"));
  QApplication::setApplicationVersion(QString::fromStdString(penwold::AppVersion::current()));
  QApplication::setDesktopFileName(QString::fromLatin1(tessaly::BuildConfig::appIdentifier));
  penwold::Theme::apply(app);

  penwold::AppEnvironment environment = penwold::AppEnvironment::system();
  penwold::AppModel model(environment);

  penwold::AppShell::Parts parts;
  parts.updates = std::make_shared<penwold::UpdateChecker>(PENWOLD_UPDATE_FEED, tessaly::BuildConfig::version,
                                                           environment.executor);
  penwold::AppShell shell(model, environment, std::move(parts));
  // With the status view in the tray the app keeps running when its last
  // window closes; without a tray, closing the last window quits.
  QApplication::setQuitOnLastWindowClosed(!shell.menuBar().hasTray());
  shell.showMainWindow();
  return QApplication::exec();
}
