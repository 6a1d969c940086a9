#pragma once

#include <optional>
#include <string>

#include "app/ports/UserInfo.h"

namespace penwold::test {

// A user with a chosen home folder (usually a TempDir) and names.
class FakeUserInfo final : public UserInfo {
 public:
  FakeUserInfo() = default;
  explicit FakeUserInfo(std::string home, std::string login = "tester",
                        std::optional<std::string> full = std::string("Test User"));

  std::string homeFolder() const override { return home; }
  std::string loginName() const override { return login; }
  std::optional<std::string> fullName() const override { return full; }

  std::string home;
  std::string login = "tester";
  std::optional<std::string> full = std::string("Test User");
};

}  // namespace penwold::test
