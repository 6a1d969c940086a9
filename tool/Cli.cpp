/*
 * Turns an argument list into an exit status. The word in element 1 has to pass two lookups, the
 * fixed word table and then the registry, before the command runs. Its return value, or what it
 * throws, then decides the status.
 */
#include "tool/Cli.h"

#include "tool/CommandLine.h"
#include "tool/Invocation.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl::Cli {
namespace {

int printUsage(Console& console) {
  std::string text(UsageText::text());
  text.push_back('\n');
  console.writeOut(text);
  return 2;
}

const SubcommandWord* selectWord(const std::string& element) {
  for (const SubcommandWord& w : kSubcommandWords)
    if (w.word == element) return &w;
  return nullptr;
}

}  // namespace

std::string errorDescription(const std::exception& error) {
  // The core's errors and those of the other subsystems carry their complete
  // user-facing sentence as what().
  return error.what();
}

int run(const std::vector<std::string>& arguments, Console& console, const CommandRegistry& registry) {
  if (arguments.size() < 2) return printUsage(console);
  const SubcommandWord* word = selectWord(arguments[1]);
  Command* command = word != nullptr ? registry.find(word->word) : nullptr;
  if (command == nullptr) return printUsage(console);
  // Only the count is checked: `add-backup --x` has three elements and goes on to the command.
  if (word->takesPositional && arguments.size() < 3) return printUsage(console);

  const CommandLine commandLine(arguments);
  // Declared outside the try so that the handlers can still print through it.
  Invocation invocation(commandLine, console);
  try {
    return command->execute(invocation);
  } catch (const UsageRequest&) {
    // Handlers are tried in order, so this one stays ahead of the broader ones, which return 1.
    return printUsage(console);
  } catch (const std::exception& error) {
    invocation.printError(errorDescription(error));
    return 1;
  } catch (...) {
    invocation.printError("an unexpected error ended the command");
    return 1;
  }
}

}  // namespace tessaly::qxctl::Cli
