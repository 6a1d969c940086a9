// qxctl link-make --kind <destKind> --recovery <phrase> [--bucket B]
//                 [--region R] [--endpoint E] [--access-key K] [--secret-key S]
//                 [--owner NAME]
//
// Builds the link code a second Mac joins with. The code is a credential:
// it alone goes to standard output, the warning to standard error. A "-" for
// --recovery or --secret-key reads the value from standard input (not echoed
// on a terminal), so the secret never sits in the process list or the shell
// history; the value typed on the command line still works, with a warning.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <string.h>

#include "BuildConfig.h"
#include "backup/LinkCode.h"
#include "backup/KeptKeyFile.h"
#include "backup/OwnerKeyStore.h"
#include "backup/VorpKeychain.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

constexpr std::string_view kFromInput = "-";

class LinkMakeCommand final : public Command {
 public:
  LinkMakeCommand(SecretLineReader read, SecretStoreOpener open, std::function<std::string()> keepFolder)
      : read_(std::move(read)), open_(std::move(open)), keepFolder_(std::move(keepFolder)) {}

  std::string_view name() const override { return "link-make"; }

  int execute(Invocation& run) override {
    const std::string kind = run.requiredOption("--kind");
    const std::optional<std::string> kept = keepFolder_ ? std::optional<std::string>(keepFolder_()) : std::nullopt;
    SecretText recovery{std::nullopt};
    resolveRecoveryPhrase(run, read_, recovery.text, kept);
    const std::optional<std::string> bucket = run.optionValue("--bucket");
    const std::optional<std::string> region = run.optionValue("--region");
    const std::optional<std::string> endpoint = run.optionValue("--endpoint");
    const std::optional<std::string> accessKey = run.optionValue("--access-key");
    SecretText secretKey{run.optionValue("--secret-key")};
    const std::optional<std::string> owner = run.optionValue("--owner");

    resolveSecretOption(run, read_, "--secret-key", "Secret access key: ", secretKey.text);

    // A code for an owner carries that owner's key to another computer,
    // which stores it as theirs: a key another owner here holds is refused
    // as a restore of it is. A phrase that stands for no key holds no one's;
    // the joining computer judges it, as it judges the rest of the code.
    if (owner) {
      OwnerKeyStore::refuseBlankOwner(*owner, "share");
      std::optional<SymmetricKey> key;
      try {
        key = VorpKeyMaterial::key(*recovery.text);
      } catch (const VorpError&) {
      }
      if (key) {
        const OwnerKeyStore keyStore(VorpKeychain(BuildConfig::appIdentifier, open_()), std::nullopt, kept);
        keyStore.refuseSharedKey(*key, *owner, "share");
        // The code names the owner whose key it carries, and the other
        // computer stores it as theirs: a phrase that is not the key held
        // here (a letter mistyped, an old key) would seal the owner's
        // backups there with a key no one saved as theirs. A damaged item
        // is no key to compare with.
        if (keyStore.stored(*owner) == OwnerKeyStore::Stored::key && !(*keyStore.ownerKey(*owner) == *key)) {
          throw VorpError::verificationFailed(
              "refusing to share the key for " + *owner + ": this computer holds a different key for that owner, " +
              "and the other computer would seal " + *owner + "'s backups with a key that is not " + *owner +
              "'s. Nothing was changed. Check that the recovery key is " + *owner + "'s own.");
        }
      }
    }

    const std::string code =
        LinkCode::encode(kind, bucket, region, endpoint, accessKey, secretKey.text, *recovery.text, owner);
    run.warn("WARNING: this code grants access to the archive. Treat it like a password.");
    run.print(code);
    return 0;
  }

 private:
  SecretLineReader read_;
  SecretStoreOpener open_;
  std::function<std::string()> keepFolder_;
};

// The terminal settings to put back, for the signal handler as well: a
// Ctrl-C while a secret is typed must not leave the terminal without echo.
termios gSavedTerminal{};
volatile sig_atomic_t gSavedTerminalFd = -1;

void restoreTerminalAndDie(int signal) {
  if (gSavedTerminalFd >= 0) ::tcsetattr(gSavedTerminalFd, TCSAFLUSH, &gSavedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Turns the terminal's echo off, and back on however the read ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &gSavedTerminal) != 0) return;
    termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gSavedTerminalFd = fd_;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) previous_.push_back(::signal(s, restoreTerminalAndDie));
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &gSavedTerminal);
    if (!previous_.empty()) {
      size_t i = 0;
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, previous_[i++]);
    }
    gSavedTerminalFd = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  std::vector<sighandler_t> previous_;
  bool active_ = false;
};

void writeErr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void resolveSecretOption(Invocation& run, const SecretLineReader& read, const std::string& option,
                         std::string_view prompt, std::optional<std::string>& value) {
  if (!value) return;
  if (*value != kFromInput) {
    run.warn("WARNING: " + option +
             " on the command line can be read from the process list and the shell history. Pass " + option +
             " - to type it instead.");
    return;
  }
  std::optional<std::string> line = read(prompt);
  if (!line) throw std::runtime_error("no value for " + option + " on standard input");
  explicit_bzero(value->data(), value->size());
  value = std::move(line);
}

void resolveRecoveryPhrase(Invocation& run, const SecretLineReader& read, std::optional<std::string>& phrase,
                           const std::optional<std::string>& keepFolder) {
  const std::optional<std::string> file = run.optionValue("--recovery-file");
  if (!file) {
    phrase = run.requiredOption("--recovery");
    resolveSecretOption(run, read, "--recovery", "Recovery phrase: ", phrase);
    return;
  }
  if (run.optionValue("--recovery")) throw std::runtime_error("pass --recovery or --recovery-file, not both");
  phrase = VorpKeyMaterial::recoveryString(KeptKeyFile::keyInRecoveryFile(*file, keepFolder));
}

std::optional<std::string> readSecretLine(int fd, std::string_view prompt) {
  const bool terminal = ::isatty(fd) == 1;
  std::optional<EchoOff> echoOff;
  if (terminal) {
    writeErr(prompt);
    echoOff.emplace(fd);
  }
  std::string line;
  bool readAny = false;
  char c = 0;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    readAny = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (terminal) {
    echoOff.reset();
    writeErr("\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!readAny) return std::nullopt;
  return line;
}

std::unique_ptr<Command> makeLinkMakeCommand(SecretLineReader read, SecretStoreOpener open,
                                             std::function<std::string()> keepFolder) {
  return std::make_unique<LinkMakeCommand>(std::move(read), std::move(open), std::move(keepFolder));
}

}  // namespace tessaly::qxctl
