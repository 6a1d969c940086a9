#include "support/SecretServiceSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "common/Path.h"

namespace tessaly::test {
namespace {

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string trimmedLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

SecretServiceSession::~SecretServiceSession() {
  // The keyring daemon also leaves when its bus goes; ending it first keeps
  // it from outliving the test in any case.
  if (keyringPid_ > 0) ::kill(keyringPid_, SIGTERM);
  if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

std::vector<std::string> SecretServiceSession::environment() const {
  const std::string home = Path::join(root_.path(), "home");
  std::vector<std::string> env{
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "HOME=" + home,
      "XDG_RUNTIME_DIR=" + Path::join(root_.path(), "run"),
      "XDG_DATA_HOME=" + Path::join(home, ".local/share"),
      "XDG_CONFIG_HOME=" + Path::join(home, ".config"),
      "XDG_CACHE_HOME=" + Path::join(home, ".cache"),
  };
  if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  return env;
}

std::string SecretServiceSession::run(const std::string& command) const {
  std::string line = "env -i";
  for (const std::string& variable : environment()) line += " " + shellQuoted(variable);
  line += " /bin/sh -c " + shellQuoted(command);
  return runCommand(line);
}

std::optional<std::string> SecretServiceSession::start() {
  for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-send"}) {
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (scripts/install-deps.sh)";
  }
  const std::string runtime = Path::join(root_.path(), "run");
  ::mkdir(Path::join(root_.path(), "home").c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  try {
    std::istringstream bus(run("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::string pid;
    std::getline(bus, busAddress_);
    std::getline(bus, pid);
    busPid_ = static_cast<pid_t>(std::stol(pid));
    if (busAddress_.empty()) return std::string("dbus-daemon printed no bus address");
  } catch (const std::exception& e) {
    return std::string("the session bus did not start: ") + e.what();
  }
  try {
    // --unlock reads the login keyring's password from standard input and
    // creates that keyring, which becomes the default collection.
    run("printf '%s' throwaway-test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize "
        ">/dev/null");
    // The daemon may still be claiming its name on the bus when the
    // starting process returns; the answer to this question is also the
    // sign that it is ready.
    std::string reply;
    for (int attempt = 0; reply.empty(); ++attempt) {
      try {
        reply =
            run("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null");
      } catch (const std::exception&) {
        if (attempt == 100) throw;
        ::usleep(100'000);
      }
    }
    // "   uint32 1234"
    const size_t digits = reply.find_last_of(' ');
    keyringPid_ = static_cast<pid_t>(std::stol(trimmedLine(reply.substr(digits + 1))));
  } catch (const std::exception& e) {
    return std::string("gnome-keyring-daemon did not start: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace tessaly::test
