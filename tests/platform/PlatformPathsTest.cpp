#include "platform/PlatformPaths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tessaly {
namespace {

// Sets or clears an environment variable for one test and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlatformPaths, HomeFromEnvironmentElsePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/tmp/someone");
    EXPECT_EQ(PlatformPaths::homeFolder(), "/tmp/someone");
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(PlatformPaths::settingsFolder(), "/tmp/someone/.local/share/Tessaly");
    EXPECT_EQ(PlatformPaths::expandTilde("~/Library/Messages"), "/tmp/someone/Library/Messages");
  }
  const std::string fromPasswd = getpwuid(getuid())->pw_dir;
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(PlatformPaths::homeFolder(), fromPasswd);
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(PlatformPaths::homeFolder(), fromPasswd);
  }
}

TEST(PlatformPaths, XdgFoldersWhenSetAndAbsolute) {
  ScopedEnv home("HOME", "/h");
  {
    ScopedEnv state("XDG_STATE_HOME", "/state");
    EXPECT_EQ(PlatformPaths::logsFolder(), "/state/Tessaly");
  }
  {
    ScopedEnv state("XDG_STATE_HOME", "relative");
    EXPECT_EQ(PlatformPaths::logsFolder(), "/h/.local/state/Tessaly");
  }
}

}  // namespace
}  // namespace tessaly
