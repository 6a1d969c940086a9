#pragma once

#include <string>

namespace tessaly {

// The name under which this machine is shown to people.
namespace HostName {

inline constexpr const char* machineInfoPath = "/etc/machine-info";

// PRETTY_HOSTNAME from the machine-info file (systemd's free-form machine
// name) when it is set and not blank; otherwise the kernel's host name; ""
// when neither is available. Never throws.
std::string localizedName(const std::string& machineInfo = machineInfoPath);

// The value of PRETTY_HOSTNAME in machine-info text (environment-file syntax:
// KEY=VALUE lines, optional single or double quotes, backslash escapes,
// comment lines starting with "#" or ";"); "" when it is not set.
std::string prettyHostName(const std::string& machineInfoText);

}  // namespace HostName
}  // namespace tessaly
