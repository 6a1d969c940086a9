// Penwold, the desktop app: the program's services, the application and
// backup models, and the shell with its windows. The models live until the
// app quits; closing the main window ends neither.
#include <QApplication>
#include <QDBusConnection>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>

#include "BuildConfig.h"
#include "platform/LargeBuffers.h"
#include "platform/PlatformPaths.h"
#include "platform/ProcessDumps.h"
#include "app/model/BackupModel.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/model/JoinModel.h"
#include "app/screens/status/MenuBarView.h"
#include "app/screens/settings/SettingsView.h"
#include "app/screens/onboarding/OnboardingFirstRun.h"
#include "app/model/OnboardingModel.h"
#include "app/screens/onboarding/OnboardingView.h"
#include "app/shell/SystemEnvironment.h"
#include "app/model/AppModel.h"
#include "app/shell/AppShell.h"
#include "app/common/AppVersion.h"
#include "app/shell/SingleInstance.h"
#include "app/theme/Theme.h"
#include "app/model/UpdateChecker.h"
#include "backup/HttpSession.h"
#include "settings/ArchiveIdentity.h"

#ifndef PENWOLD_UPDATE_FEED
#define PENWOLD_UPDATE_FEED ""
#endif

int main(int argc, char** argv) {
  // The app holds the owner's key, recovery phrases and storage secrets
  // (typed, pasted or read from the keyring): a crash must not leave them
  // in a core file, so it is never dumpable, from before any is typed.
  tessaly::ProcessDumps::forbid();
  // A backup's parts of 16 MiB go back to the system when freed, so that it
  // holds no more than the parts it is working on.
  tessaly::LargeBuffers::returnWhenFreed();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Penwold"));
  QApplication::setOrganizationName(QStringLiteral("Tessaly"));
  QApplication::setApplicationVersion(QString::fromStdString(penwold::AppVersion::current()));
  QApplication::setDesktopFileName(QString::fromLatin1(tessaly::BuildConfig::appIdentifier));
  penwold::Theme::apply(app);

  // One Penwold per user, decided before anything is read: a second start
  // raises the first one's window and ends.
  std::unique_ptr<penwold::SingleInstance> instance;
  try {
    instance = penwold::SingleInstance::claim(tessaly::PlatformPaths::settingsFolder(),
                                              QString::fromLatin1(tessaly::BuildConfig::appIdentifier),
                                              QDBusConnection::sessionBus());
    if (!instance) {
      std::fprintf(stderr, "Penwold is already running; its window was brought to the front.\n");
      return 0;
    }
  } catch (const std::exception&) {
    // A settings folder that cannot be made: the app itself says so.
  }

  penwold::AppEnvironment environment = penwold::systemEnvironment();
  penwold::AppModel model(environment);
  model.setOnboardingFactory(
      [](penwold::AppModel& app) { return std::make_shared<penwold::OnboardingModel>(app); });

  penwold::BackupModel backup(
      model.configDir(), tessaly::ArchiveIdentity::normalize(environment.user->loginName()),
      penwold::BackupModel::Services{environment.executor, environment.secrets, environment.clock,
                                     tessaly::BuildConfig::appIdentifier, tessaly::HttpSession::shared(), {}, {},
                                     tessaly::PlatformPaths::ownerKeysLock()});
  backup.setArchivingRunCheck([&model] { return model.sources().isRunning(); });

  // The first-run wizard's "join an existing archive": the join sheet over a
  // join model of its own; true once this Mac has joined.
  penwold::JoinModel join(environment.secrets, tessaly::BuildConfig::appIdentifier, environment.user,
                         environment.executor);
  auto joinSheet = [&](QWidget* parent) {
    return penwold::JoinArchiveView::joinModally(join, backup, penwold::BackupAppFacts::of(model), environment,
                                                 parent);
  };

  penwold::AppShell::Parts parts;
  parts.firstRun = std::make_unique<penwold::OnboardingFirstRun>(
      *model.onboarding(), penwold::OnboardingView::Options{{}, joinSheet, {}});
  parts.backup = &backup;
  parts.setBackupOwner = [&backup](const std::string& owner) { backup.setOwner(QString::fromStdString(owner)); };
  parts.updates = std::make_shared<penwold::UpdateChecker>(PENWOLD_UPDATE_FEED, tessaly::BuildConfig::version,
                                                           environment.executor);
  penwold::AppShell* shellPointer = nullptr;
  parts.settingsView = [&model, &shellPointer](QWidget* parent) -> QWidget* {
    return new penwold::SettingsView(
        model, [&shellPointer] { if (shellPointer) shellPointer->showMainWindow(); }, parent);
  };
  parts.statusView = [&model, &shellPointer](QWidget* parent) -> QWidget* {
    // Made only when the status view first opens, once the shell exists.
    return new penwold::MenuBarView(
        model, [&shellPointer] { if (shellPointer) shellPointer->showMainWindow(); }, shellPointer->quitAfterRun(),
        parent);
  };
  penwold::AppShell shell(model, environment, std::move(parts));
  shellPointer = &shell;
  if (instance) instance->onActivate([&shell] { shell.showMainWindow(); });
  // With the status view in the tray the app keeps running when its last
  // window closes; without a tray, closing the last window quits.
  QApplication::setQuitOnLastWindowClosed(!shell.menuBar().hasTray());
  shell.showMainWindow();
  const int status = QApplication::exec();
  // Quitting: a run stops at its next safe point, every other job (an
  // upload after the part it is storing) is told to stop, and the app waits
  // for all of them before the models they report to go away.
  model.sources().cancelRun();
  environment.executor->shutdown();
  return status;
}
