#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Runs a program with an argument vector (never through a shell) and a
// deadline. Standard input and standard error are the null device; standard
// output is collected. A child still running at the deadline is sent SIGTERM,
// then SIGKILL after a grace period; it is always reaped before run returns.
namespace ChildProcess {

struct Result {
  bool started = false;           // false when the program could not be started
  bool timedOut = false;          // the deadline passed and the child was stopped
  pid_t pid = -1;                 // the child's id (already reaped)
  std::optional<int> exitStatus;  // set when the child exited by itself
  std::optional<int> signal;      // set when a signal ended it
  std::string standardOutput;

  // Started, ended by itself in time, with status 0.
  bool succeeded() const { return started && !timedOut && exitStatus == 0; }
};

// `program` is an absolute path (no PATH search). `arguments` excludes the
// program name. The child runs in its own process group, so that stopping it
// at the deadline also stops what it started. Never throws for a child that
// misbehaves; only for a failure to create a pipe.
Result run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds,
           double graceSeconds = 1.0);

}  // namespace ChildProcess
}  // namespace tessaly
