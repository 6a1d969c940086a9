#include "app/platform/ScheduleInstaller.h"

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "platform/SystemdExecLine.h"
#include "app/platform/EngineProbe.h"
#include "BuildConfig.h"
#include "analysis/ScheduledRunLog.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "ingest/ScheduleArguments.h"

namespace penwold::ScheduleInstaller {
namespace {

namespace Path = tessaly::Path;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string executableFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return Path::parent(std::string(buffer, static_cast<size_t>(n)));
}

// A path inside a unit file outside ExecStart (the log files): no quoting
// there, only specifiers are expanded.
std::string unitPath(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("a path holds a control character: " + path);
  std::string out;
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string serviceName(const Setup& setup) { return setup.appIdentifier + ".service"; }
std::string timerName(const Setup& setup) { return setup.appIdentifier + ".timer"; }

std::string twoDigits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

// The service and timer texts for the request; the engine must be known.
// Attachments are always copied; the filters file is named whether or not it
// exists yet. Throws for a word no unit file can hold.
std::pair<std::string, std::string> unitTexts(const ScheduleRequest& request, const Setup& setup) {
  const std::vector<std::string> arguments = tessaly::ScheduleArguments::ingest(
      *setup.enginePath, request.registryPath, request.archiveRoot, request.filtersPath, request.machineID, true);
  return {serviceUnit(arguments, setup), timerUnit(request.hour, request.minute, setup)};
}

// The link "systemctl enable" makes for a timer wanted by timers.target.
std::string wantsFolder(const Setup& setup) { return Path::join(setup.unitFolder, "timers.target.wants"); }
std::string wantsLink(const Setup& setup) { return Path::join(wantsFolder(setup), timerName(setup)); }

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folders of these paths (and their parents) that do not exist yet,
// deepest first, so that removing them in order removes children first.
std::vector<std::string> missingFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    std::vector<std::string> chain;
    for (std::string folder = path; !folder.empty() && folder != "/" && !tessaly::FileSystem::exists(folder);
         folder = Path::parent(folder))
      chain.push_back(folder);
    for (const std::string& folder : chain)
      if (std::find(missing.begin(), missing.end(), folder) == missing.end()) missing.push_back(folder);
  }
  std::stable_sort(missing.begin(), missing.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return missing;
}

// The text of a regular file, or none when there is none (or it cannot be read).
std::optional<std::string> currentText(const std::string& path) {
  if (!tessaly::FileSystem::isRegularFile(path)) return std::nullopt;
  try {
    return tessaly::FileSystem::readFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Puts a unit file back as it was: its earlier text, or no file.
void restore(const std::string& path, const std::optional<std::string>& earlier) {
  if (!earlier) {
    ::unlink(path.c_str());
    return;
  }
  try {
    tessaly::FileSystem::writeAtomically(path, *earlier);
  } catch (const std::exception&) {
    ::unlink(path.c_str());  // a unit that is neither the old nor enabled must not count as installed
  }
}

// systemctl's output without its lines about `link` ("Created symlink
// <link> → …", "Removed <link>.", the path bare or in either quotes, as
// systemd versions print it): said of a link the install has taken away
// again, they would tell the user of a change that no longer stands. Every
// other line, the failure's own, is kept.
std::string withoutLinesAbout(const std::string& output, const std::string& link) {
  auto namesLink = [&link](const std::string& line, const std::string& verb) {
    if (line.rfind(verb, 0) != 0) return false;
    const std::string rest = line.substr(verb.size());
    for (const std::string& quote : {std::string(), std::string("\""), std::string("'")}) {
      const std::string named = quote + link + quote;
      if (rest.rfind(named, 0) == 0) {
        const std::string after = rest.substr(named.size());
        if (after.empty() || after == "." || after[0] == ' ') return true;  // not <link>.old
      }
    }
    return false;
  };
  std::string kept;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    const size_t next = end == std::string::npos ? output.size() : end + 1;
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (!namesLink(line, "Created symlink ") && !namesLink(line, "Removed "))
      kept += output.substr(start, next - start);
    start = next;
  }
  return kept;
}

void removeIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw InstallError::writeFailed("could not remove " + path + ": " + std::strerror(errno));
}

}  // namespace

InstallError InstallError::writeFailed(const std::string& detail) {
  return InstallError(Kind::writeFailed, detail, "Could not write the schedule: " + detail);
}
InstallError InstallError::enableFailed(const std::string& detail) {
  return InstallError(Kind::enableFailed, detail, "Could not register the schedule: " + detail);
}
InstallError InstallError::engineMissing() {
  return InstallError(Kind::engineMissing, {},
                      tessaly::PlatformWords::text("The qxctl engine is not inside the app bundle, so a scheduled "
                                                   "run would have nothing to execute."));
}

Setup Setup::forHome(const std::string& home) {
  Setup setup;
  setup.appIdentifier = tessaly::BuildConfig::appIdentifier;
  if (home == tessaly::PlatformPaths::homeFolder()) {
    setup.unitFolder = Path::join(tessaly::PlatformPaths::configHome(), "systemd/user");
    setup.logsFolder = tessaly::PlatformPaths::logsFolder();
  } else {
    setup.unitFolder = Path::join(home, ".config/systemd/user");
    setup.logsFolder = Path::join(home, ".local/state/Tessaly");
  }
  setup.enginePath = engineURL();
  setup.systemctl = runSystemctl;
  setup.analyze = runSystemdAnalyze;
  return setup;
}

std::optional<std::string> engineURL() {
  const std::string folder = executableFolder();
  if (folder.empty()) return std::nullopt;
  return engineURL(folder, Path::parent(folder));
}

std::optional<std::string> engineURL(const std::string& executableFolder, const std::string& installPrefix) {
  for (const std::string& candidate : {Path::join(executableFolder, "qxctl"), Path::join(installPrefix, "bin/qxctl"),
                                       Path::join(installPrefix, "libexec/tessaly/qxctl")})
    if (isExecutableFile(candidate)) return candidate;
  return std::nullopt;
}

std::string servicePath(const Setup& setup) { return Path::join(setup.unitFolder, serviceName(setup)); }
std::string timerPath(const Setup& setup) { return Path::join(setup.unitFolder, timerName(setup)); }
bool isInstalled(const Setup& setup) { return tessaly::FileSystem::exists(timerPath(setup)); }

std::string quoteArgument(const std::string& word, bool substitutesVariables) {
  std::string out = "\"";
  for (char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("an argument holds a control character: " + word);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += substitutesVariables ? "$$" : "$"; break;
      default: out += ch;
    }
  }
  return out + "\"";
}

std::string serviceUnit(const std::vector<std::string>& arguments, const Setup& setup) {
  std::string command;
  for (size_t i = 0; i < arguments.size(); ++i)
    command += (i == 0 ? quoteArgument(arguments[i], false) : " " + quoteArgument(arguments[i]));
  return "[Unit]\n"
         "Description=Tessaly nightly archiving run\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + command + "\n"
         "Environment=" + quoteArgument(std::string("PATH=") + pathVariable, false) + "\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n"
         "StandardOutput=append:" + unitPath(Path::join(setup.logsFolder, "ingest.log")) + "\n"
         "StandardError=append:" + unitPath(Path::join(setup.logsFolder, tessaly::ScheduledRunLog::kFileName)) + "\n";
}

std::string timerUnit(int hour, int minute, const Setup& setup) {
  return "[Unit]\n"
         "Description=Tessaly nightly archiving run\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=*-*-* " + twoDigits(hour) + ":" + twoDigits(minute) + ":00\n"
         // A night the computer was off for runs soon after its next start,
         // not never.
         "Persistent=true\n"
         "Unit=" + serviceName(setup) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

bool isCurrent(const ScheduleRequest& request, const Setup& setup) {
  if (!isInstalled(setup)) return true;
  if (!setup.enginePath) return false;
  // systemd opens the logs the units append to before anything of the run
  // starts and makes no folder for them: without it every night fails
  // before the engine runs, leaving no line anywhere the app reads.
  if (!tessaly::FileSystem::isFolder(setup.logsFolder)) return false;
  try {
    const auto [service, timer] = unitTexts(request, setup);
    return tessaly::FileSystem::readFile(servicePath(setup)) == service &&
           tessaly::FileSystem::readFile(timerPath(setup)) == timer;
  } catch (const std::exception&) {
    return false;  // a unit that cannot be read or written is written again, and fails by name there
  }
}

std::optional<std::string> installedArchiveRoot(const Setup& setup) {
  if (!isInstalled(setup)) return std::nullopt;
  const std::optional<std::string> service = currentText(servicePath(setup));
  if (!service) return std::nullopt;
  const std::optional<std::string_view> line = tessaly::SystemdExecLine::execStart(*service);
  const auto words = line ? tessaly::SystemdExecLine::words(*line) : std::nullopt;
  if (!words) return std::nullopt;
  const auto dest = std::find(words->begin(), words->end(), "--dest");
  if (dest == words->end() || dest + 1 == words->end()) return std::nullopt;
  return *(dest + 1);
}

void install(const ScheduleRequest& request, const Setup& setup) {
  if (!setup.enginePath) throw InstallError::engineMissing();
  // What stands before anything is touched, so that a failed enable can put
  // every part of it back: folders made here, unit files replaced here, and
  // the link that "enable" leaves behind even when starting the timer fails.
  const std::vector<std::string> madeFolders = missingFolders({setup.logsFolder, setup.unitFolder, wantsFolder(setup)});
  const std::optional<std::string> earlierService = currentText(servicePath(setup));
  const std::optional<std::string> earlierTimer = currentText(timerPath(setup));
  const bool wasLinked = isLink(wantsLink(setup));
  try {
    tessaly::FileSystem::createFolders(setup.logsFolder);
  } catch (const std::exception&) {
  }
  try {
    tessaly::FileSystem::createFolders(setup.unitFolder);
  } catch (const std::exception&) {
  }

  std::string service;
  std::string timer;
  try {
    std::tie(service, timer) = unitTexts(request, setup);
  } catch (const std::exception& e) {
    throw InstallError::writeFailed(e.what());
  }
  try {
    tessaly::FileSystem::writeAtomically(servicePath(setup), service);
    tessaly::FileSystem::writeAtomically(timerPath(setup), timer);
  } catch (const std::exception& e) {
    throw InstallError::writeFailed(e.what());
  }

  // Puts the unit files and folders back as they were before this install.
  auto undoFiles = [&] {
    restore(timerPath(setup), earlierTimer);
    restore(servicePath(setup), earlierService);
    for (const std::string& folder : madeFolders) ::rmdir(folder.c_str());  // only when left empty
  };

  // A unit systemd cannot load runs nothing, though enabling its timer
  // succeeds: it is checked as systemd reads it before anything is enabled.
  if (setup.analyze) {
    const CommandResult checked =
        setup.analyze({"--user", "verify", "--man=no", servicePath(setup), timerPath(setup)});
    if (checked.status > 0) {
      undoFiles();
      throw InstallError::enableFailed(checked.output.find_first_not_of(" \t\n") != std::string::npos
                                           ? checked.output
                                           : "systemd-analyze exited " + std::to_string(checked.status));
    }
  }

  setup.systemctl({"daemon-reload"});
  const CommandResult enabled = setup.systemctl({"enable", "--now", timerName(setup)});
  if (enabled.status != 0) {
    // A timer that is not enabled runs nothing: undo every step, so the
    // schedule does not count as installed and no link points at a unit
    // that is gone. "disable" may fail for the same reason "enable" did, so
    // the link it should remove is removed here too.
    if (!wasLinked) {
      setup.systemctl({"disable", timerName(setup)});
      if (isLink(wantsLink(setup))) ::unlink(wantsLink(setup).c_str());
    }
    undoFiles();
    setup.systemctl({"daemon-reload"});
    const std::string said =
        isLink(wantsLink(setup)) ? enabled.output : withoutLinesAbout(enabled.output, wantsLink(setup));
    throw InstallError::enableFailed(said.find_first_not_of(" \t\n") != std::string::npos
                                         ? said
                                         : "systemctl exited " + std::to_string(enabled.status));
  }
  // The first night may find the disk full already: its lines have their
  // room before it runs.
  tessaly::ScheduledRunLog::setAsideRoom(setup.logsFolder);
}

void runNow(const Setup& setup) { setup.systemctl({"start", "--no-block", serviceName(setup)}); }

void remove(const Setup& setup) {
  setup.systemctl({"disable", "--now", timerName(setup)});
  removeIfPresent(timerPath(setup));
  removeIfPresent(servicePath(setup));
  setup.systemctl({"daemon-reload"});
}

namespace {

// Runs /usr/bin/<name> (or /bin/<name>) with the arguments, both outputs as
// one text; status -1 when it could not be started or ran too long.
CommandResult runSystemTool(const std::string& name, const std::vector<std::string>& arguments) {
  std::string program = "/usr/bin/" + name;
  if (!isExecutableFile(program)) program = "/bin/" + name;
  const EngineProbe::Captured captured = EngineProbe::runChild(program, arguments, std::nullopt, 60, true);
  if (!captured.started) return {-1, captured.startError};
  std::string output = captured.standardOutput;
  if (!tessaly::UnicodeText::isValidUtf8(output)) output.clear();
  return {captured.timedOut ? -1 : captured.exitStatus, output};
}

}  // namespace

CommandResult runSystemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--user"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runSystemTool("systemctl", all);
}

CommandResult runSystemdAnalyze(const std::vector<std::string>& arguments) {
  return runSystemTool("systemd-analyze", arguments);
}

}  // namespace penwold::ScheduleInstaller
