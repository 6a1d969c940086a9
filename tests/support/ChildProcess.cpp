/*
 * Runs other programs, or a forked copy of the test itself, and turns how they ended into values a
 * test can check. Programs go through startChild, which points their output at files;
 * runChildProcess then waits at once, while StartedChild keeps the pid so that a test can poll,
 * signal or wait later. A child can be reaped just once, so StartedChild notes that in reaped_ and
 * keeps the status for later calls.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <stdlib.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace tessaly::test {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

ChildUser ChildUser::nobody() {
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

// Tried in a forked child, since a process that has given up root cannot take it back. access()
// judges by the real user id, which setuid() changes too when root calls it. A failed switch of
// user also answers false.
bool canRunAs(const ChildUser& user, const std::string& program) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(2);
    ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Starts the child with its output in the two files; returns its pid.
pid_t startChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::optional<ChildUser>& runAs,
                 const std::string& outPath, const std::string& errPath, bool appendErr = false) {

  // Everything the child needs is prepared before fork(): after it the child
  // only calls functions that are safe there.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argStrings, so it must be complete by now: growing it later could
  // move the texts.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environment;
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // With O_APPEND each write lands at the log's end, and what it held before stays.
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | (appendErr ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("runChildProcess: cannot open the output files");

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The copies dup2() makes lack close-on-exec, so the program keeps these three while the
    // originals close at execve(). Status 126 tells that this setup failed, 127 that the program
    // could not be started.
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) _exit(126);
    // The user is changed last: once root is gone, changing the groups would be refused.
    if (runAs && (::setgroups(0, nullptr) != 0 || ::setgid(runAs->gid) != 0 || ::setuid(runAs->uid) != 0)) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  if (pid < 0) throw std::runtime_error("runChildProcess: fork failed");
  return pid;
}

}  // namespace

ChildResult runChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::optional<ChildUser>& runAs) {
  TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  const pid_t pid = startChild(program, arguments, environment, runAs, outPath, errPath);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("runChildProcess: waitpid failed");
  }
  ChildResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readAll(outPath);
  result.err = readAll(errPath);
  return result;
}

StartedChild::StartedChild(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& errorLog) {
  char folder[] = "/tmp/qx-child-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("StartedChild: cannot make a folder");
  folder_ = folder;
  errPath_ = errorLog.empty() ? folder_ + "/err" : errorLog;
  pid_ = startChild(program, arguments, environment, std::nullopt, folder_ + "/out", errPath_, !errorLog.empty());
}

StartedChild::~StartedChild() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::unlink((folder_ + "/out").c_str());
  ::unlink((folder_ + "/err").c_str());
  ::rmdir(folder_.c_str());
}

bool StartedChild::running() {
  if (reaped_) return false;
  // Returns 0 while the child still runs. Once it has ended, wstatus_ holds the status that wait()
  // reports later.
  const pid_t done = ::waitpid(pid_, &wstatus_, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

std::string StartedChild::outputSoFar() const {
  std::ifstream in(folder_ + "/out", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StartedChild::kill(int signal) {
  // After the reaping the system may give the pid to another process, which a signal would then
  // hit.
  if (!reaped_) ::kill(pid_, signal);
}

ChildResult StartedChild::wait() {
  // Skipped when running() has already reaped the child: a second waitpid() would fail with
  // ECHILD.
  while (!reaped_) {
    if (::waitpid(pid_, &wstatus_, 0) == pid_) {
      reaped_ = true;
    } else if (errno != EINTR) {
      throw std::runtime_error("StartedChild: waitpid failed");
    }
  }
  ChildResult result;
  result.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : -1;
  result.out = readAll(folder_ + "/out");
  // With a named error log this is the whole log, including what stood there before this child.
  result.err = readAll(errPath_);
  return result;
}

// The body works on the child's copy of memory, so its changes to variables do not reach the
// caller. Leaving by _exit() keeps the child from running the caller's destructors and exit
// handlers a second time.
int statusOfForked(const std::function<void()>& body, const std::function<void(pid_t)>& started) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  // The body may already have ended here, but the pid stays valid until the wait below reaps it.
  if (started) started(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace tessaly::test
