#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tessaly::test {

// A private Secret Service for a test: a D-Bus session bus of its own with
// gnome-keyring-daemon on it, its login keyring created and unlocked with a
// throw-away password, everything under a temporary home folder. Nothing of
// the user's own session is touched. Both daemons are ended by their process
// ids when the object goes.
class SecretServiceSession {
 public:
  SecretServiceSession() = default;
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Starts the bus and the keyring. Nothing on success; otherwise why they
  // could not start (the caller skips its test with that reason).
  std::optional<std::string> start();

  // "unix:path=..." of the private bus.
  const std::string& busAddress() const { return busAddress_; }

  // The environment ("NAME=value") under which a child process reaches this
  // Secret Service and nothing else.
  std::vector<std::string> environment() const;

  // `command` run by /bin/sh under environment(); its standard output.
  // Throws when it exits with a status other than 0.
  std::string run(const std::string& command) const;

 private:
  TempDir root_;
  std::string busAddress_;
  pid_t busPid_ = 0;
  pid_t keyringPid_ = 0;
};

}  // namespace tessaly::test
