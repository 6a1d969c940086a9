#include "common/SystemLog.h"

#include <syslog.h>

#include <mutex>
#include <utility>

#include "BuildConfig.h"

namespace tessaly {
namespace {

void openOnce() {
  // openlog keeps the identifier pointer; the build setting lives for ever.
  static std::once_flag once;
  std::call_once(once, [] { ::openlog(BuildConfig::logIdentifier, LOG_PID, LOG_USER); });
}

}  // namespace

SystemLog::SystemLog(std::string category, Sink sink) : category_(std::move(category)), sink_(std::move(sink)) {}

void SystemLog::info(std::string_view message) const {
  if (sink_) {
    sink_(category_, message);
    return;
  }
  openOnce();
  const std::string entry = "[" + category_ + "] " + std::string(message);
  ::syslog(LOG_INFO, "%s", entry.c_str());
}

}  // namespace tessaly
