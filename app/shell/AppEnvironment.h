#pragma once

#include <memory>

#include "SecretStore.h"
#include "app/shell/Clipboard.h"
#include "app/shell/Clock.h"
#include "app/shell/Executor.h"
#include "app/shell/FileDialogs.h"
#include "app/shell/NotificationCenter.h"
#include "app/shell/PreferenceReader.h"
#include "app/shell/ScheduleBackend.h"
#include "app/shell/UserDefaults.h"
#include "app/shell/UserInfo.h"
#include "app/shell/Workspace.h"

namespace penwold {

// The services the app's models and screens use, injected in-process: the
// program builds the system ones, a test puts fakes in (tests/app/support).
struct AppEnvironment {
  std::shared_ptr<Executor> executor;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<UserInfo> user;
  std::shared_ptr<tessaly::SecretStore> secrets;
  std::shared_ptr<ScheduleBackend> schedule;
  std::shared_ptr<NotificationCenter> notifications;
  std::shared_ptr<PreferenceReader> preferences;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<FileDialogs> fileDialogs;
  std::shared_ptr<Clipboard> clipboard;

  // The program's services: thread pool, system clock, QSettings, the
  // password database, libsecret, systemd user units, D-Bus notifications,
  // the preference file, QDesktopServices, QFileDialog, QClipboard.
  static AppEnvironment system();
};

}  // namespace penwold
