#pragma once

// The factories of the key and link-code subcommands, with the seams their
// tests use: the secret store `keys` opens and the reader `link-make` takes
// secrets from.

#include <string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"
#include "tool/Command.h"

namespace tessaly::qxctl {

using SecretStoreOpener = std::function<std::shared_ptr<SecretStore>()>;

// Wipes a secret text before its memory is given back.
struct SecretText {
  std::optional<std::string> text;
  SecretText(std::optional<std::string> value) : text(std::move(value)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (text) explicit_bzero(text->data(), text->size());
  }
};

// One secret line, given the prompt to show when someone types it; nothing
// when the input ended before any character.
using SecretLineReader = std::function<std::optional<std::string>(std::string_view prompt)>;

// `keys` over the store `open` gives (the user's secret service in the
// program), counting the keys kept in the folder `keepFolder` names as held
// by their owners (none: the store alone).
std::unique_ptr<Command> makeKeysCommand(SecretStoreOpener open, std::function<std::string()> keepFolder = {});

// `link-make`, reading a "-" value of --recovery or --secret-key with `read`
// (standard input in the program), and refusing with --owner a key another
// owner in the store `open` gives holds, or one kept for another owner in
// the folder `keepFolder` names (as for key-replace; none: the store alone).
std::unique_ptr<Command> makeLinkMakeCommand(SecretLineReader read, SecretStoreOpener open,
                                             std::function<std::string()> keepFolder = {});

// `link-inspect`, reading a "-" value of --code with `read`.
std::unique_ptr<Command> makeLinkInspectCommand(SecretLineReader read);

// `key-replace` over the store `open` gives, reading a "-" value of
// --recovery with `read`, keeping the replaced key in the folder
// `keepFolder` names ("replaced-keys" in the settings folder in the
// program) and writing the key under the file lock `keyLock` names (the
// settings folder's key lock in the program; none: this process's only).
// The unfinished uploads recorded in the resume state file `resumeState`
// names (resume-state.json in the settings folder in the program; none:
// no file) that the old key named are vouched for with the new key, so the
// next backup aborts them where they were started.
std::unique_ptr<Command> makeKeyReplaceCommand(SecretStoreOpener open, SecretLineReader read,
                                               std::function<std::string()> keepFolder,
                                               std::function<std::string()> keyLock = {},
                                               std::function<std::string()> resumeState = {});

// A secret option's value: a "-" is replaced by the line `read` gives for it
// (shown `prompt` on a terminal), and fails when the input ends first; a
// value typed on the command line is kept, with a warning on standard
// error, since the process list and the shell history show it.
void resolveSecretOption(Invocation& run, const SecretLineReader& read, const std::string& option,
                         std::string_view prompt, std::optional<std::string>& value);

// The recovery phrase a command is given: --recovery (see
// resolveSecretOption) or, in its place, --recovery-file with a file that
// holds the key: a kept key file or a saved recovery file, read as
// KeptKeyFile::keyInRecoveryFile reads it with the kept keys' folder
// `keepFolder`. Neither: the usage exit; both: a failure.
void resolveRecoveryPhrase(Invocation& run, const SecretLineReader& read, std::optional<std::string>& phrase,
                           const std::optional<std::string>& keepFolder);

// One line from the descriptor, without its line end. On a terminal the
// prompt goes to standard error and what is typed is not echoed; otherwise
// the line is read as it comes, without a prompt.
std::optional<std::string> readSecretLine(int fd, std::string_view prompt);

}  // namespace tessaly::qxctl
