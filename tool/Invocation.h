#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "tool/CommandLine.h"
#include "tool/Console.h"

namespace tessaly::qxctl {

// Thrown (never caught by a command) to end the run with the usage text on
// standard output and exit status 2. Deliberately not a std::exception, so
// that a command's own catch of core errors cannot swallow it.
struct UsageRequest {};

enum class JsonStyle {
  pretty,  // indented, sorted keys: every --json output but one
  compact  // one line, sorted keys: the probe output the app decodes
};

// One run of one subcommand: the command line it reads and the console it
// writes to, with the frame's reading and printing helpers.
class Invocation {
 public:
  Invocation(const CommandLine& commandLine, Console& console) : commandLine_(commandLine), console_(console) {}

  const CommandLine& commandLine() const { return commandLine_; }

  std::optional<std::string> optionValue(std::string_view name) const { return commandLine_.optionValue(name); }
  bool hasFlag(std::string_view name) const { return commandLine_.hasFlag(name); }
  std::optional<int64_t> intOptionValue(std::string_view name) const { return commandLine_.intOptionValue(name); }

  // The value of an option the subcommand cannot run without; when it is
  // absent (or is the last element), the usage text and status 2. Check
  // required options one after the other in the subcommand's order.
  std::string requiredOption(std::string_view name) const;

  // Element 2, taken as it is even when it begins with "--". Only for the
  // subcommands whose word the frame marks as taking a positional argument:
  // the frame has then already made sure it exists.
  const std::string& positional() const;

  // Ends the run with the usage text on standard output and status 2.
  [[noreturn]] void printUsage() const;

  // One text and a line feed on standard output, in one write. A multi-line
  // report is one print.
  void print(std::string_view text);

  // The JSON document as one print. Records go in through their JsonCodec
  // with DateForm::iso8601. Keys come out sorted and "/" as "\/". Bytes of a
  // text that are not valid UTF-8 come out as U+FFFD; the rest of the
  // document is printed as it is.
  void printJson(const Json& value, JsonStyle style = JsonStyle::pretty);

  // "ERROR: " + description + line feed on standard error, in one write. For
  // a subcommand that reports a failure itself and picks its own status;
  // anything thrown out of execute() gets the same line and status 1.
  void printError(std::string_view description);

  // A named warning line (the text without its line feed) on standard error.
  void warn(std::string_view line);

  // A line (the text without its line feed) on standard error exactly as
  // given: a failed night's start line names its folder, which no word of
  // this platform's texts may change.
  void writeErrLine(std::string_view line);

  // A start line of the nightly run, on the disk before this returns
  // (Console::writeStart).
  void recordStart(std::string_view line);

 private:
  const CommandLine& commandLine_;
  Console& console_;
};

}  // namespace tessaly::qxctl
