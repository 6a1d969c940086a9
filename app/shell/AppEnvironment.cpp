/*
 * Builds the full set of real services for the running program, one shared object for each member
 * of the environment. Copies of the returned environment share these objects, while another call
 * to system() makes a fresh set.
 */
#include "app/shell/AppEnvironment.h"

#include "SecretStoreLibsecret.h"
#include "app/shell/DBusNotificationCenter.h"
#include "app/shell/SettingsUserDefaults.h"
#include "app/shell/SystemClipboard.h"
#include "app/shell/SystemClock.h"
#include "app/shell/SystemFileDialogs.h"
#include "app/shell/SystemPreferenceReader.h"
#include "app/shell/SystemUserInfo.h"
#include "app/shell/SystemWorkspace.h"
#include "app/shell/SystemdScheduleBackend.h"

namespace penwold {

AppEnvironment AppEnvironment::system() {
  AppEnvironment env;
  env.executor = std::make_shared<ThreadPoolExecutor>();
  env.clock = std::make_shared<SystemClock>();
  env.defaults = std::make_shared<SettingsUserDefaults>();
  env.user = std::make_shared<SystemUserInfo>();
  env.secrets = std::make_shared<tessaly::SecretStoreLibsecret>();
  // Takes the home folder from the user service, so env.user must be set before this line; moved
  // above it, the call would go through a null pointer.
  env.schedule = std::make_shared<SystemdScheduleBackend>(env.user->homeFolder());
  env.notifications = std::make_shared<DBusNotificationCenter>();
  env.preferences = std::make_shared<SystemPreferenceReader>();
  env.workspace = std::make_shared<SystemWorkspace>();
  env.fileDialogs = std::make_shared<SystemFileDialogs>();
  env.clipboard = std::make_shared<SystemClipboard>();
  return env;
}

}  // namespace penwold
