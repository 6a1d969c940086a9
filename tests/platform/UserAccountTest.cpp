#include "platform/UserAccount.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(UserAccount, TheFullNameIsTheFirstFieldOfTheCommentField) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Ann Smith,Room 4,555-0100,,", "Ann Smith"},
      {"Ann Smith", "Ann Smith"},
      {"Zo\u00eb", "Zo\u00eb"},
      {"", std::nullopt},
      {",Room 4", std::nullopt},
      {" \t,x", std::nullopt},
  };
  for (const auto& [gecos, name] : cases) EXPECT_EQ(UserAccount::fullNameFromGecos(gecos), name) << gecos;
}

TEST(UserAccount, TheLoginNameComesFromThePasswordDatabase) {
  // The process always runs as some user with an entry here, root in CI.
  EXPECT_FALSE(UserAccount::loginName().empty());
}

}  // namespace
}  // namespace tessaly
