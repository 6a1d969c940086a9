/*
 * Runs the engine as a child process under a time limit and turns what it printed into a Full Disk
 * Access outcome. run() refuses an absent path, then hands the result of runChild() to
 * interpret(). runChild() spawns the program, reads its pipes while polling for its exit, and
 * stops its process group when time runs out. Start errors, timeouts and exit status travel as
 * fields of Captured, which interpret() words as messages.
 */
#include "app/shell/EngineProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/Json.h"
#include "common/UnicodeText.h"

extern char** environ;

namespace penwold::EngineProbe {
namespace {

// Monotonic time, so that setting the system clock neither shortens nor stretches a deadline.
double monotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Owns both ends: fd[0] reads, fd[1] writes. Closing an end resets it to -1, so the destructor can
// follow an earlier close() without closing a descriptor number that has since been reused.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

// Reads what is there; false once the writer has closed its end.
bool drain(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // A non-blocking pipe that is merely empty counts as still open; any other error counts as
    // closed, so the caller stops polling it. A blocking descriptor would hang in the read above
    // instead.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Folds two cases into one number: an exit with code 15 and a death by signal 15 both give 15.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

// Text that is not valid UTF-8 is dropped whole, which interpret() then treats as no error text.
std::string utf8OrEmpty(const std::string& bytes) {
  return tessaly::UnicodeText::isValidUtf8(bytes) ? bytes : std::string();
}

}  // namespace

// Blocks the calling thread until the child has ended. `program` must be a path, since
// posix_spawn() does not search PATH. An absent `environment` inherits this process's own, while
// an empty list gives the child no variables at all. With `mergeOutputs` both streams end up in
// standardOutput.
Captured runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::optional<std::vector<std::string>>& environment, double timeoutSeconds,
                  bool mergeOutputs) {
  Captured captured;
  Pipe out;
  Pipe err;
  if (!out.open() || (!mergeOutputs && !err.open())) {
    captured.startError = std::strerror(errno);
    return captured;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps descriptors 1 and 2
  // while the pipes' own descriptors close on exec.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, mergeOutputs ? out.fd[1] : err.fd[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that stopping it stops what it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Zero makes the child's pid its group id as well, which is why kill(-pid) below reaches the
  // whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Blocked and ignored signals survive an exec. With an empty mask and default handling, the
  // child can be ended by the SIGTERM sent on timeout.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  // The arrays point into the caller's strings, which outlive the spawn call, and must end in a
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int spawnError =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends have to go, or the read ends would never report end of file.
  out.close(1);
  err.close(1);
  if (spawnError != 0) {
    captured.startError = std::strerror(spawnError);
    return captured;
  }
  captured.started = true;

  ::fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
  if (err.fd[0] >= 0) ::fcntl(err.fd[0], F_SETFL, O_NONBLOCK);

  const double deadline = monotonicSeconds() + timeoutSeconds;
  bool outOpen = true;
  // With merged outputs the second pipe was never opened and its descriptor is still -1.
  bool errOpen = err.fd[0] >= 0;
  int waitStatus = 0;
  bool exited = false;
  // Polls every 0.05 s whether the child is still running, reading both
  // pipes in between.
  while (!exited) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outOpen) fds[count++] = {out.fd[0], POLLIN, 0};
    if (errOpen) fds[count++] = {err.fd[0], POLLIN, 0};
    const double left = deadline - monotonicSeconds();
    // In milliseconds: 50 with 5 s left, and 0 once the deadline has passed, since poll() takes a
    // negative wait as no limit.
    const int wait = static_cast<int>(std::max(0.0, std::min(left, 0.05)) * 1000);
    // A child may close both outputs and go on running; sleeping then keeps the loop from
    // spinning.
    if (count > 0) {
      ::poll(fds, count, wait);
    } else if (wait > 0) {
      ::usleep(static_cast<useconds_t>(wait) * 1000);
    }
    if (outOpen) outOpen = drain(out.fd[0], captured.standardOutput);
    if (errOpen) errOpen = drain(err.fd[0], captured.standardError);
    const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
    if (done == pid) {
      exited = true;
      break;
    }
    // Tested after waitpid(), so even a timeout of zero looks at the child once.
    if (monotonicSeconds() >= deadline) break;
  }

  if (!exited) {
    captured.timedOut = true;
    ::kill(-pid, SIGTERM);
    // The group gets one second to end after SIGTERM, looked at every 10 ms, before SIGKILL. The
    // blocking wait after that collects the child so that no zombie is left, and is repeated when
    // a signal interrupts it.
    const double grace = monotonicSeconds() + 1.0;
    while (::waitpid(pid, &waitStatus, WNOHANG) == 0) {
      if (monotonicSeconds() >= grace) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(10000);
    }
  } else {
    // What the child wrote just before it exited (a grandchild holding the
    // pipe open is not waited for).
    if (outOpen) drain(out.fd[0], captured.standardOutput);
    if (errOpen) drain(err.fd[0], captured.standardError);
  }
  captured.exitStatus = statusOf(waitStatus);
  return captured;
}

// The order of the tests decides: standard output, when there is any, is read before the error
// text or exit status is considered, so a readable reply counts even if the child exited with a
// failure code.
tessaly::FullDiskAccessProbe::ScheduledOutcome interpret(const Captured& captured, const std::string& enginePath,
                                                         double timeoutSeconds) {
  using Outcome = tessaly::FullDiskAccessProbe::ScheduledOutcome;
  if (!captured.started) return Outcome::couldNotRun("Could not start " + enginePath + ": " + captured.startError);
  // Whatever a timed-out child printed is ignored. The limit is rounded down for the message, so
  // 2.5 reads as 2 seconds.
  if (captured.timedOut)
    return Outcome::couldNotRun("The check did not finish within " +
                                std::to_string(static_cast<long long>(std::floor(timeoutSeconds))) + " seconds.");
  const std::string errorText = tessaly::UnicodeText::trimmed(utf8OrEmpty(captured.standardError));
  if (!captured.standardOutput.empty()) {
    try {
      return Outcome::ran(tessaly::fromJson<tessaly::FullDiskAccessProbe::ProbeOutput>(
          tessaly::JsonRead::parse(captured.standardOutput), tessaly::DateForm::iso8601));
    } catch (const std::exception& e) {
      return Outcome::couldNotRun(std::string("The engine's reply could not be read: ") + e.what());
    }
  }
  if (!errorText.empty()) return Outcome::couldNotRun("The engine failed: " + errorText);
  return Outcome::couldNotRun("The engine produced no output (exit " + std::to_string(captured.exitStatus) + ").");
}

tessaly::FullDiskAccessProbe::ScheduledOutcome run(const std::optional<std::string>& enginePath,
                                                   double timeoutSeconds) {
  if (!enginePath)
    return tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun(
        "The qxctl engine is not inside the app bundle, so the scheduled job has nothing to run and archiving "
        "cannot work at all.");
  // The child sees PATH and no other variable of this process. The streams stay apart so that
  // error text cannot mix into the JSON reply.
  const Captured captured = runChild(*enginePath, {"fda-probe", "--json"},
                                     std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}, timeoutSeconds,
                                     false);
  return interpret(captured, *enginePath, timeoutSeconds);
}

}  // namespace penwold::EngineProbe
