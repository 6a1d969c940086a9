#pragma once

#include <exception>
#include <string>
#include <vector>

#include "tool/CommandRegistry.h"
#include "tool/Console.h"

namespace tessaly::qxctl {

// The frame every subcommand runs in: picks the subcommand from element 1,
// runs it, and turns its end into the exit status. Each run performs exactly
// one subcommand.
namespace Cli {

// Runs the command line `arguments` (element 0 the program path) against
// `registry`, writing to `console`; returns the exit status:
// - fewer than 2 elements, an unknown or unregistered word, a missing
//   positional argument or a missing required option: the usage text on
//   standard output, 2, and nothing else;
// - anything thrown by the subcommand: "ERROR: " + its description on
//   standard error, 1 (output already printed stays);
// - otherwise the status the subcommand returns.
int run(const std::vector<std::string>& arguments, Console& console, const CommandRegistry& registry);

// The text printed after "ERROR: " for an error: its own description.
std::string errorDescription(const std::exception& error);

}  // namespace Cli
}  // namespace tessaly::qxctl
