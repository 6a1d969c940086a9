#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ports/ScheduleBackend.h"

namespace penwold {

// The nightly archiving run as systemd user units: "<app id>.service" runs
// `qxctl ingest` with the app's registry, archive root, filters and machine
// id, and "<app id>.timer" starts it every day at the given time. Installed
// means the timer file exists. Also finds the engine (beside the app's
// executable, else in <prefix>/bin, else in <prefix>/libexec/tessaly).
// Stateless; install and remove block while systemctl runs. The app reaches
// it through the ScheduleBackend port only (SystemdScheduleBackend).
namespace ScheduleInstaller {

// Why installing or removing failed; what() is the sentence for the user.
class InstallError : public std::runtime_error {
 public:
  // enableFailed: `systemctl enable` of the timer failed, after the unit
  // files were written (install takes them away again).
  enum class Kind { writeFailed, enableFailed, engineMissing };
  static InstallError writeFailed(const std::string& detail);
  static InstallError enableFailed(const std::string& detail);
  static InstallError engineMissing();
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  InstallError(Kind kind, std::string detail, const std::string& text)
      : std::runtime_error(text), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// What one systemctl call gave: its exit status (-1 when it could not be
// started) and its standard output and error together.
struct CommandResult {
  int status = -1;
  std::string output;
};
using SystemctlRunner = std::function<CommandResult(const std::vector<std::string>& arguments)>;

// Where the units and logs go and how systemctl is reached.
struct Setup {
  std::string appIdentifier;  // the units' base name
  std::string unitFolder;     // ~/.config/systemd/user
  std::string logsFolder;     // ~/.local/state/Tessaly
  std::optional<std::string> enginePath;
  SystemctlRunner systemctl;  // called with the arguments after "systemctl --user"
  // Called with the arguments after "systemd-analyze" to check the written
  // units as systemd will read them; status -1 (not there) skips the
  // check, and none set checks nothing.
  SystemctlRunner analyze;

  // The user's folders under `home` (following the XDG variables when home
  // is the process's own home folder), the engine as engineURL() finds it
  // and the system's systemctl.
  static Setup forHome(const std::string& home);
};

inline constexpr const char* pathVariable = "/usr/bin:/bin:/usr/sbin:/sbin";

// The engine the app runs and schedules: beside the running executable
// (the build tree links it there), else <prefix>/bin, else
// <prefix>/libexec/tessaly, the prefix being the executable's folder's
// parent. The one place that knows this order.
std::optional<std::string> engineURL();
// The same search from the given folders, in that order; the first
// executable file wins. The one place that order is kept.
std::optional<std::string> engineURL(const std::string& executableFolder, const std::string& installPrefix);

std::string servicePath(const Setup& setup);
std::string timerPath(const Setup& setup);
bool isInstalled(const Setup& setup);

// A word as the unit-file parser reads it back unchanged: in double quotes,
// with "\" and '"' escaped, "%" written "%%" and, where systemd substitutes
// variables (the arguments after the program), "$" written "$$". The
// program's own path and Environment= values are not substituted, so their
// "$" stays single. A control character cannot stand in a unit file: throws
// std::invalid_argument.
std::string quoteArgument(const std::string& word, bool substitutesVariables = true);
// The two unit files' texts.
std::string serviceUnit(const std::vector<std::string>& arguments, const Setup& setup);
std::string timerUnit(int hour, int minute, const Setup& setup);

// Whether the installed units are exactly the ones install(request) would
// write now, with the logs folder they append to there; true when nothing
// is installed. A moved engine, another root, machine id or time, a unit an
// earlier version wrote, or a logs folder gone, is not current.
bool isCurrent(const ScheduleRequest& request, const Setup& setup);

// The archive root the installed service starts the engine with (the word
// after "--dest" on its ExecStart line); none when the timer is not
// installed or the service cannot be read as the installer writes it.
std::optional<std::string> installedArchiveRoot(const Setup& setup);

// Writes both units atomically, checks them with "systemd-analyze --user
// verify" (a unit systemd cannot load, such as one whose program path holds
// a quote or a backslash, throws enableFailed with systemd's words and is
// taken away again, as a failed enable is), reloads systemd and enables the
// timer. Throws InstallError; a failed enable undoes every step (the unit files
// removed or put back as they were, the link "enable" made, the folders made
// here), so that "installed" never claims a job that does not run. Its
// error carries what "enable" said, less the lines about the link it made
// and the undo took away.
void install(const ScheduleRequest& request, const Setup& setup);
// Disables the timer (a failure is ignored), then deletes both files.
void remove(const Setup& setup);
// Starts the service now without waiting for it ("systemctl --user start
// --no-block"); its outcome is in its logs. Never throws.
void runNow(const Setup& setup);

// Runs "/usr/bin/systemctl --user <arguments>" (or /bin/systemctl); never
// throws.
CommandResult runSystemctl(const std::vector<std::string>& arguments);
// Runs "/usr/bin/systemd-analyze <arguments>" (or /bin/systemd-analyze);
// status -1 when there is none or it could not be started; never throws.
CommandResult runSystemdAnalyze(const std::vector<std::string>& arguments);

}  // namespace ScheduleInstaller
}  // namespace penwold
