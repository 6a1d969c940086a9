#pragma once

#include <memory>

#include "platform/SecretStore.h"
#include "app/ports/Clipboard.h"
#include "app/ports/Clock.h"
#include "app/model/Executor.h"
#include "app/ports/FileDialogs.h"
#include "app/ports/NotificationCenter.h"
#include "app/ports/PreferenceReader.h"
#include "app/ports/ScheduleBackend.h"
#include "app/ports/UserDefaults.h"
#include "app/ports/UserInfo.h"
#include "app/ports/Workspace.h"

namespace penwold {

// The services the app's models and screens use, injected in-process: the
// shell builds the system ones (systemEnvironment), a test puts fakes in
// (tests/app/support).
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
};

}  // namespace penwold
