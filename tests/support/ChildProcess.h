#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

struct ChildResult {
  int status = -1;  // the exit status; -1 when the child did not exit normally
  std::string out;  // standard output, exact bytes
  std::string err;  // standard error, exact bytes
};

// Another user to run a child as, for tests of files this process could
// always read: tests run as root, which no file mode stops.
struct ChildUser {
  uid_t uid;
  gid_t gid;

  // The password database's "nobody" (65534 when it has none).
  static ChildUser nobody();
};

// Whether `user` may start `program`: a build tree under a private folder
// (root's home, say) cannot be reached by another user at all.
bool canRunAs(const ChildUser& user, const std::string& program);

// Runs `program` (element 0 of its argument list) followed by `arguments`
// with exactly `environment` ("NAME=value" texts) and standard input from
// /dev/null. Standard output and error go to files, so neither can fill a pipe
// and block the child. With `runAs`, the child gives up its supplementary
// groups, group and user before it starts the program (the caller must be
// root for that).
ChildResult runChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::optional<ChildUser>& runAs = std::nullopt);

// Runs `body` in a forked copy of this process, which exits 0 when it
// returns and 3 when it throws; `started` learns the child's id before the
// wait (to kill it from elsewhere). The result is waitpid's status, so a
// child killed by a signal shows as such.
int statusOfForked(const std::function<void()>& body, const std::function<void(pid_t)>& started = {});

// A child started without waiting for it (runs at once, kills at random
// moments). Its output goes to files in a folder of its own.
class StartedChild {
 public:
  // Standard error goes to a file of its own, or is appended to
  // `errorLog` when one is named (as the nightly timer appends to its log).
  StartedChild(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& errorLog = "");
  ~StartedChild();  // kills and reaps a child still running
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  pid_t pid() const { return pid_; }
  // True while the child has not ended; reaps it when it has.
  bool running();
  void kill(int signal);
  // Waits for the end; status -1 when it did not exit normally.
  ChildResult wait();
  // What it has written to its standard output so far.
  std::string outputSoFar() const;

 private:
  std::string folder_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wstatus_ = 0;
};

}  // namespace tessaly::test
