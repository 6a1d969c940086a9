#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The command line of a systemd unit's ExecStart= as the units this system
// writes hold it, read back: which program and arguments an installed
// nightly run really starts, rather than what the app last asked for.
namespace SystemdExecLine {

// The words of the value: each in double quotes, with "\\" and "\"" for a
// backslash and a quote, "%%" for "%" and, after the first word (the
// program, where systemd substitutes no variables), "$$" for "$"; blanks
// between words. None for anything else (an unquoted word, a lone "%" or
// "$" where it would be substituted, another escape, an open quote), since
// systemd might read such a line otherwise. Never fails.
std::optional<std::vector<std::string>> words(std::string_view value);

// The value of the first "ExecStart=" line of a unit file's text, or none.
std::optional<std::string_view> execStart(std::string_view unitText);

}  // namespace SystemdExecLine
}  // namespace tessaly
