/*
 * Assembles the application's set of services by filling each port of an AppEnvironment with its
 * platform implementation. The services are held by shared pointers, so copies of the returned
 * environment use the same objects, while a second call would build a second, separate set.
 */
#include "app/shell/SystemEnvironment.h"

#include "platform/SecretStoreLibsecret.h"
#include "app/platform/DBusNotificationCenter.h"
#include "app/platform/SettingsUserDefaults.h"
#include "app/platform/SystemClipboard.h"
#include "app/platform/SystemClock.h"
#include "app/platform/SystemFileDialogs.h"
#include "app/platform/SystemPreferenceReader.h"
#include "app/platform/SystemUserInfo.h"
#include "app/platform/SystemWorkspace.h"
#include "app/platform/SystemdScheduleBackend.h"

namespace penwold {

AppEnvironment systemEnvironment() {
  AppEnvironment env;
  env.executor = std::make_shared<ThreadPoolExecutor>();
  env.clock = std::make_shared<SystemClock>();
  env.defaults = std::make_shared<SettingsUserDefaults>();
  env.user = std::make_shared<SystemUserInfo>();
  env.secrets = std::make_shared<tessaly::SecretStoreLibsecret>();
  // Needs env.user to be set already: the schedule backend is given the home folder that service
  // reports.
  env.schedule = std::make_shared<SystemdScheduleBackend>(env.user->homeFolder());
  env.notifications = std::make_shared<DBusNotificationCenter>();
  env.preferences = std::make_shared<SystemPreferenceReader>();
  env.workspace = std::make_shared<SystemWorkspace>();
  env.fileDialogs = std::make_shared<SystemFileDialogs>();
  env.clipboard = std::make_shared<SystemClipboard>();
  return env;
}

}  // namespace penwold
