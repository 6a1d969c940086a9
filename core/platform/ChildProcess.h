#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Runs a program with an argument vector (never through a shell) and a
// deadline. Standard input is the null device; standard output is collected,
// standard error is dropped, collected or merged into it. A child still
// running at the deadline is sent SIGTERM, then SIGKILL after a grace period;
// it is always reaped before run returns.
namespace ChildProcess {

struct Result {
  bool started = false;           // false when the program could not be started
  bool timedOut = false;          // the deadline passed and the child was stopped
  pid_t pid = -1;                 // the child's id (already reaped)
  std::optional<int> exitStatus;  // set when the child exited by itself
  std::optional<int> signal;      // set when a signal ended it
  std::string standardOutput;
  std::string standardError;      // with StandardError::capture
  int spawnError = 0;             // the errno of a failed start

  // Started, ended by itself in time, with status 0.
  bool succeeded() const { return started && !timedOut && exitStatus == 0; }
};

struct Options {
  // The child's whole environment; the caller's own when absent.
  std::optional<std::vector<std::string>> environment;
  enum class StandardError { discard, capture, mergeIntoOutput };
  StandardError standardError = StandardError::discard;
  double graceSeconds = 1.0;
};

// `program` is an absolute path (no PATH search). `arguments` excludes the
// program name. The child runs in its own process group, so that stopping it
// at the deadline also stops what it started. The child's end is its exit: a
// grandchild that keeps a pipe open is not waited for. Output printed before
// a deadline is dropped (it is not a complete answer). Never throws for a
// child that misbehaves; only for a failure to create a pipe.
Result run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds,
           const Options& options);
Result run(const std::string& program, const std::vector<std::string>& arguments, double timeoutSeconds,
           double graceSeconds = 1.0);

}  // namespace ChildProcess
}  // namespace tessaly
