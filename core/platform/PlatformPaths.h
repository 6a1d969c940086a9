#pragma once

#include <string>

namespace tessaly {

// Where this user's folders are. The home folder is HOME when set and not
// empty, else the password-database entry: the app starts the tool with PATH
// alone, so both must work.
namespace PlatformPaths {

std::string homeFolder();

// The settings folder: $XDG_DATA_HOME/Tessaly, default ~/.local/share/Tessaly.
std::string settingsFolder();

// The logs folder: $XDG_STATE_HOME/Tessaly, default ~/.local/state/Tessaly.
std::string logsFolder();

// $XDG_CONFIG_HOME, default ~/.config.
std::string configHome();

// The system's temporary folder: TMPDIR when set and absolute, else /tmp.
std::string temporaryFolder();

// "~" and "~/..." expanded against the home folder; other paths unchanged.
std::string expandTilde(const std::string& path);

}  // namespace PlatformPaths
}  // namespace tessaly
