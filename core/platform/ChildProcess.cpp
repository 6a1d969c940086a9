/*
 * Starts a child with posix_spawn, gathers its output through pipes and reports how it ended in a
 * Result. The public run sets up descriptors, signals and process group, then loops over three
 * steps: wait briefly in poll, drain the pipes, check for exit. The helpers share one monotonic
 * clock, so every deadline is an absolute time that wall-clock changes cannot move. A child that
 * outlives its deadline goes through the stop path at the end, which discards the collected
 * output.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/PlatformError.h"

extern char** environ;

namespace tessaly::ChildProcess {
namespace {

double monotonicNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int millisecondsUntil(double deadline) {
  const double left = deadline - monotonicNow();
  if (left <= 0) return 0;
  // The extra millisecond keeps a short remainder from truncating to zero and making the caller
  // spin: 0.4 ms left gives 1.4, so 1. The cap keeps the cast within int for very long timeouts.
  return static_cast<int>(std::min(left * 1000.0 + 1.0, 60000.0));
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Resetting to -1 keeps the destructor from closing the number again, when it may already belong
  // to another file. An end that was never opened is skipped.
  void closeEnd(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

void record(Result& result, int status) {
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
}

// Waits for the child until the deadline. True when it was reaped.
bool reapBy(pid_t pid, double deadline, Result& result) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      record(result, status);
      return true;
    }
    // With ECHILD the result gets neither an exit status nor a signal, so succeeded() is false.
    if (r < 0 && errno != EINTR) return true;  // nothing left to reap
    if (monotonicNow() >= deadline) return false;
    const timespec nap{0, 5 * 1000 * 1000};
    ::nanosleep(&nap, nullptr);
  }
}

// Expects a non-blocking descriptor: it reads until EAGAIN, which leaves `open` true for a later
// round, or until end of file or an error, which clears it.
void readAvailable(int fd, std::string& out, bool& open) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0)
      open = false;
    else if (errno == EINTR)
      continue;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      open = false;
    return;
  }
}

}  // namespace

Result run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds,
           const Options& options) {
  using StandardError = Options::StandardError;
  Result result;
  Pipe out;
  Pipe err;
  if (::pipe2(out.fds, O_CLOEXEC) != 0) throw PlatformError("could not create a pipe for " + program, errno);
  const bool captureErrors = options.standardError == StandardError::capture;
  if (captureErrors && ::pipe2(err.fds, O_CLOEXEC) != 0)
    throw PlatformError("could not create a pipe for " + program, errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 lacks close-on-exec, so it survives into the program while the original
  // pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  switch (options.standardError) {
    case StandardError::discard:
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case StandardError::capture: posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO); break;
    case StandardError::mergeIntoOutput:
      posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDERR_FILENO);
      break;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's pid; the kill(-pid) calls below depend on
  // it.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Ignored signals stay ignored across exec, so these are put back to their default action.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An empty list gives the child an empty environment; only an absent one passes on the caller's.
  if (options.environment) {
    for (const std::string& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                               options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    result.spawnError = rc;
    return result;
  }
  result.started = true;
  result.pid = pid;
  // While the parent held a write end, its reads could never reach end of file.
  out.closeEnd(1);
  err.closeEnd(1);

  const double deadline = monotonicNow() + std::max(0.0, timeoutSeconds);
  for (int fd : {out.fds[0], err.fds[0]})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool outOpen = true;
  bool errOpen = err.fds[0] >= 0;
  bool exited = false;
  // Reads both pipes while polling every 50 ms whether the child is still
  // running, so that neither pipe can fill up and stall it.
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    // revents is not consulted, because reading a non-blocking pipe with no data returns at once.
    if (outOpen) fds[count++] = {out.fds[0], POLLIN, 0};
    if (errOpen) fds[count++] = {err.fds[0], POLLIN, 0};
    const int wait = std::min(millisecondsUntil(deadline), 50);
    if (count > 0) {
      if (::poll(fds, count, wait) < 0 && errno != EINTR) break;
    } else if (wait > 0) {
      const timespec nap{0, static_cast<long>(wait) * 1000 * 1000};
      ::nanosleep(&nap, nullptr);
    }
    if (outOpen) readAvailable(out.fds[0], result.standardOutput, outOpen);
    if (errOpen) readAvailable(err.fds[0], result.standardError, errOpen);
    // A deadline of 0 has already passed, so this checks once without sleeping. It comes before
    // the deadline test, so a child that has just finished counts as exited.
    if (reapBy(pid, 0, result)) {
      exited = true;
      break;
    }
    if (monotonicNow() >= deadline) break;
  }

  if (!exited) {
    result.timedOut = true;
    result.exitStatus.reset();
    ::kill(-pid, SIGTERM);
    // Returns as soon as the child is reaped; otherwise SIGKILL, which cannot be caught, lets the
    // blocking wait finish.
    if (!reapBy(pid, monotonicNow() + std::max(0.0, options.graceSeconds), result)) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      record(result, status);
    }
    result.standardOutput.clear();
    result.standardError.clear();
    return result;
  }
  // What the child wrote just before it exited.
  if (outOpen) readAvailable(out.fds[0], result.standardOutput, outOpen);
  if (errOpen) readAvailable(err.fds[0], result.standardError, errOpen);
  return result;
}

Result run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds,
           double graceSeconds) {
  Options options;
  options.graceSeconds = graceSeconds;
  return run(program, arguments, timeoutSeconds, options);
}

}  // namespace tessaly::ChildProcess
