/*
 * Passes each question about the current user to the platform layer and stores nothing; the full
 * name alone may come back as nullopt.
 */
#include "app/platform/SystemUserInfo.h"

#include "platform/PlatformPaths.h"
#include "platform/UserAccount.h"

namespace penwold {

std::string SystemUserInfo::homeFolder() const {
  return tessaly::PlatformPaths::homeFolder();
}

std::string SystemUserInfo::loginName() const {
  return tessaly::UserAccount::loginName();
}

std::optional<std::string> SystemUserInfo::fullName() const {
  return tessaly::UserAccount::fullName();
}

}  // namespace penwold
