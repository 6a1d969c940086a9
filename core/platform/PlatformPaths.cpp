/*
 * Builds folder paths from environment variables, with defaults below the home folder. Each XDG
 * lookup passes through envFolder, whose empty result selects the default. The values are read
 * afresh on each call, and the functions here only compute paths; they create no folders.
 */
#include "platform/PlatformPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/Path.h"

namespace tessaly::PlatformPaths {
namespace {

std::string envFolder(const char* name) {
  const char* v = std::getenv(name);
  // The XDG rules ignore relative values.
  if (v != nullptr && v[0] == '/') return v;
  return "";
}

// The home folder the password database names, whatever HOME says.
std::string passwordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to suggest, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // A user without an entry gives return value 0 and a null result, so both are checked. pw_dir
  // points into buf; returning it as a string copies it before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr)
    return result->pw_dir;
  return "/";
}

}  // namespace

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  return passwordDatabaseHome();
}

std::string ownerKeysLock() {
  std::string base = envFolder("XDG_RUNTIME_DIR");
  if (base.empty()) base = Path::join(passwordDatabaseHome(), ".local/share");
  return Path::join(Path::join(base, "Tessaly"), "owner-keys.lock");
}

std::string settingsFolder() {
  std::string base = envFolder("XDG_DATA_HOME");
  if (base.empty()) base = Path::join(homeFolder(), ".local/share");
  return Path::join(base, "Tessaly");
}

std::string logsFolder() {
  std::string base = envFolder("XDG_STATE_HOME");
  if (base.empty()) base = Path::join(homeFolder(), ".local/state");
  return Path::join(base, "Tessaly");
}

std::string configHome() {
  std::string base = envFolder("XDG_CONFIG_HOME");
  return base.empty() ? Path::join(homeFolder(), ".config") : base;
}

std::string temporaryFolder() {
  std::string t = envFolder("TMPDIR");
  return t.empty() ? "/tmp" : Path::trimTrailingSlashes(t);
}

std::string expandTilde(const std::string& path) {
  if (path == "~") return homeFolder();
  // Only a tilde followed by a slash counts: "~/a" joins "a" to the home folder, while "~anna/a"
  // stays as it is.
  if (path.rfind("~/", 0) == 0) return Path::join(homeFolder(), path.substr(2));
  return path;
}

}  // namespace tessaly::PlatformPaths
