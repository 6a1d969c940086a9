#pragma once

#include "app/ports/UserInfo.h"

namespace penwold {

// The user running the program: the home folder as the platform layer finds
// it (HOME, else the password database), names from the password database.
class SystemUserInfo final : public UserInfo {
 public:
  std::string homeFolder() const override;
  std::string loginName() const override;
  std::optional<std::string> fullName() const override;
};

}  // namespace penwold
