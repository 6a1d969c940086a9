#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The operating system's own id of this host (systemd's machine id), which a
// copy of the user's home folder does not carry to another computer.
namespace HostMachineId {

inline constexpr const char* systemFile = "/etc/machine-id";
// The D-Bus copy, kept where the system's own file is missing.
inline constexpr const char* dbusFile = "/var/lib/dbus/machine-id";

// The id from the first of `files` that holds one: 32 hexadecimal digits on
// the first line (lower-cased). None where no file holds one (missing,
// unreadable, empty, or "uninitialized" as systemd leaves it early at boot).
// Never throws.
std::optional<std::string> read(const std::vector<std::string>& files = {systemFile, dbusFile});

// The id in a machine-id file's text, by the rule above.
std::optional<std::string> parse(const std::string& text);

}  // namespace HostMachineId
}  // namespace tessaly
