#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tool/Command.h"

namespace tessaly::qxctl {

// A subcommand word and whether it takes element 2 as a positional argument.
struct SubcommandWord {
  std::string_view word;
  bool takesPositional;
};

// Every subcommand word, in the order the command line is compared against
// them (exact, case-sensitive).
inline constexpr std::array<SubcommandWord, 21> kSubcommandWords{{
    {"export", false},
    {"seal-verify", true},
    {"debug-resolve-ios", false},
    {"backups", false},
    {"add-backup", true},
    {"sources", false},
    {"scan", false},
    {"ingest", false},
    {"link-inspect", false},
    {"link-make", false},
    {"fda-probe", false},
    {"search", false},
    {"status", false},
    {"retention", false},
    {"gaps", false},
    {"deletion-report", false},
    {"duplicates", false},
    {"manifest", false},
    {"keys", false},
    {"key-replace", false},
    {"verify", false},
}};

// The subcommands a build of the tool has, by word. A word without a
// registered command behaves like any unknown word.
class CommandRegistry {
 public:
  // Takes the command under its name(). A name that is not a subcommand word,
  // or is already taken, is a programming error (std::logic_error).
  void add(std::unique_ptr<Command> command);

  Command* find(std::string_view word) const;

 private:
  std::map<std::string, std::unique_ptr<Command>, std::less<>> commands_;
};

// The registry of every subcommand this build provides
// (tool/commands/BuiltinCommands.cpp).
CommandRegistry builtinCommands();

}  // namespace tessaly::qxctl
