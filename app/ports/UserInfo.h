#pragma once

#include <optional>
#include <string>

namespace penwold {

// Who the user is and where their home folder is. Every path the app
// derives (settings folder, Messages folder, archive root default) starts
// from homeFolder(), so a test runs the whole app over a temporary home
// without touching the environment.
class UserInfo {
 public:
  virtual ~UserInfo() = default;
  virtual std::string homeFolder() const = 0;
  virtual std::string loginName() const = 0;
  virtual std::optional<std::string> fullName() const = 0;
};

}  // namespace penwold
