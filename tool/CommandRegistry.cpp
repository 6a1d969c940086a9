/*
 * Keeps commands by word and owns them, refusing bad names on registration so that lookup needs no
 * checks.
 */
#include "tool/CommandRegistry.h"

#include <algorithm>
#include <stdexcept>

namespace tessaly::qxctl {

void CommandRegistry::add(std::unique_ptr<Command> command) {
  // A copy, so the key no longer depends on the command once that is moved into the map.
  const std::string name(command->name());
  const bool known = std::any_of(kSubcommandWords.begin(), kSubcommandWords.end(),
                                 [&](const SubcommandWord& w) { return w.word == name; });
  if (!known) throw std::logic_error("not a qxctl subcommand word: " + name);
  if (commands_.count(name) != 0) throw std::logic_error("qxctl subcommand registered twice: " + name);
  commands_.emplace(name, std::move(command));
}

Command* CommandRegistry::find(std::string_view word) const {
  const auto it = commands_.find(word);
  // The registry keeps ownership; the pointer must not outlive it.
  return it == commands_.end() ? nullptr : it->second.get();
}

}  // namespace tessaly::qxctl
