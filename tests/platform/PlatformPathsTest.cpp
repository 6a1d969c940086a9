/*
 * Derives the home, settings, logs and lock paths under controlled values of HOME and the XDG
 * variables and compares them with fixed texts or the password database. The environment belongs
 * to the whole process, so each case changes it through a ScopedEnv whose destructor restores it
 * before the next case runs.
 */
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
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  // Empty means the variable was not set before, which differs from set to an empty text: the
  // destructor then unsets it.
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

// One lock for every settings folder of the user: neither another
// XDG_DATA_HOME nor another HOME moves it.
TEST(PlatformPaths, TheOwnerKeysLockIsTheSameForEverySettingsFolder) {
  const std::string fromPasswd = getpwuid(getuid())->pw_dir;
  struct Case {
    const char* runtime;
    const char* home;
    const char* data;
    std::string lock;
  };
  // A relative runtime folder counts as unset. The fallback starts from the password database's
  // home, so "/h" and "/other" appear in no expected path.
  const Case cases[] = {
      {"/run/user/1000", "/h", nullptr, "/run/user/1000/Tessaly/owner-keys.lock"},
      {"/run/user/1000", "/h", "/elsewhere", "/run/user/1000/Tessaly/owner-keys.lock"},
      {"/run/user/1000", "/other", "/elsewhere", "/run/user/1000/Tessaly/owner-keys.lock"},
      {nullptr, "/h", "/elsewhere", fromPasswd + "/.local/share/Tessaly/owner-keys.lock"},
      {"relative", "/other", nullptr, fromPasswd + "/.local/share/Tessaly/owner-keys.lock"},
  };
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv home("HOME", c.home);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(PlatformPaths::ownerKeysLock(), c.lock);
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
