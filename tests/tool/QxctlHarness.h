#pragma once

// Runs qxctl commands inside a test process: the same frame and registry as
// the program, with standard output and standard error captured as bytes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/Cli.h"
#include "tool/Command.h"
#include "tool/CommandRegistry.h"
#include "tool/Console.h"

namespace tessaly::qxctl::test {

struct QxctlResult {
  int status = -1;
  std::string out;  // standard output, exact bytes
  std::string err;  // standard error, exact bytes
};

// The command line is "qxctl" followed by `arguments`.
inline QxctlResult runQxctl(const std::vector<std::string>& arguments, const CommandRegistry& registry) {
  std::vector<std::string> commandLine{"qxctl"};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  CapturedConsole console;
  QxctlResult result;
  result.status = Cli::run(commandLine, console, registry);
  result.out = console.out();
  result.err = console.err();
  return result;
}

// Against every subcommand, writing to `console`.
inline QxctlResult runQxctl(const std::vector<std::string>& arguments, CapturedConsole& console) {
  std::vector<std::string> commandLine{"qxctl"};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  QxctlResult result;
  result.status = Cli::run(commandLine, console, builtinCommands());
  result.out = console.out();
  result.err = console.err();
  return result;
}

// Against every subcommand this build of qxctl has.
inline QxctlResult runQxctl(const std::vector<std::string>& arguments) {
  const CommandRegistry registry = builtinCommands();
  return runQxctl(arguments, registry);
}

// A stand-in subcommand whose behaviour is a function, for tests of the frame.
class FakeCommand final : public Command {
 public:
  FakeCommand(std::string name, std::function<int(Invocation&)> body)
      : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  int execute(Invocation& run) override { return body_(run); }

 private:
  std::string name_;
  std::function<int(Invocation&)> body_;
};

inline std::unique_ptr<Command> fakeCommand(std::string name, std::function<int(Invocation&)> body) {
  return std::make_unique<FakeCommand>(std::move(name), std::move(body));
}

}  // namespace tessaly::qxctl::test
