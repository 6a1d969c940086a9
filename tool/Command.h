#pragma once

#include <string_view>

#include "tool/Invocation.h"

namespace tessaly::qxctl {

// One subcommand of qxctl. A subcommand is one class in tool/commands/,
// added to the registry in tool/commands/BuiltinCommands.cpp.
class Command {
 public:
  virtual ~Command() = default;

  // The subcommand word that selects it (element 1 of the command line).
  virtual std::string_view name() const = 0;

  // Runs the subcommand and returns its exit status: 0 done, 1 a failure or
  // a negative outcome, 2 arguments refused. Reading options through the
  // invocation may end the run with the usage text (status 2); anything
  // thrown ends it with "ERROR: " and the error's text (status 1), keeping
  // whatever was already printed.
  virtual int execute(Invocation& run) = 0;
};

}  // namespace tessaly::qxctl
