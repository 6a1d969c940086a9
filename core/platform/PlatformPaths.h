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

// The lock every key write of this user holds, whatever settings folder it
// works for: the keyring is one per user, so settings folders that differ
// (another XDG_DATA_HOME or HOME) must still agree on one lock. It lies in
// the user's runtime folder ($XDG_RUNTIME_DIR/Tessaly), which the login sets
// once for all of the user's sessions and which holds the session bus the
// keyring is reached through; without one, in the default settings folder of
// the password database's home folder.
std::string ownerKeysLock();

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
