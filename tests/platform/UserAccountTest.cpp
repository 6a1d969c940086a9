#include "platform/UserAccount.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>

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

// Every account's home folder, not only this process's: another account's
// Messages folder lies under one of them.
TEST(UserAccount, TheHomeFoldersAreEveryAccountsOnce) {
  const std::vector<std::string> homes = UserAccount::homeFolders();
  const struct passwd* own = ::getpwuid(::getuid());
  ASSERT_NE(own, nullptr);
  EXPECT_NE(std::find(homes.begin(), homes.end(), std::string(own->pw_dir)), homes.end());
  // root is an account of every computer, whoever runs this.
  const struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(std::find(homes.begin(), homes.end(), std::string(root->pw_dir)), homes.end());
  EXPECT_EQ(std::set<std::string>(homes.begin(), homes.end()).size(), homes.size());
  EXPECT_EQ(std::count(homes.begin(), homes.end(), std::string()), 0);
}

}  // namespace
}  // namespace tessaly
