// Running a helper program with a deadline: output, status, and a child that
// overstays is stopped and always reaped.
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/TempDir.h"

namespace tessaly {
namespace {

bool isGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ChildProcessTest, CollectsOutputWithoutAShell) {
  const auto r = ChildProcess::run("/bin/echo", {"$(echo hi)", "a b"}, 10);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.standardOutput, "$(echo hi) a b\n");
  EXPECT_TRUE(isGone(r.pid));
}

TEST(ChildProcessTest, ReportsTheExitStatusAndLargeOutput) {
  auto r = ChildProcess::run("/bin/sh", {"-c", "echo partial; exit 3"}, 10);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.succeeded());

  r = ChildProcess::run("/bin/sh", {"-c", "head -c 300000 /dev/zero"}, 10);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.standardOutput.size(), 300000u);
}

TEST(ChildProcessTest, MissingProgramDoesNotStart) {
  const auto r = ChildProcess::run("/no/such/tool", {}, 1);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.succeeded());
}

TEST(ChildProcessTest, SleepingToolIsKilledAtItsDeadline) {
  test::TempDir dir;
  // A fake report tool that prints something and then hangs.
  const std::string tool = dir.file("fake-profiler");
  test::writeFile(tool, "#!/bin/sh\necho '{\"SPUSBDataType\": []}'\nexec sleep 60\n");
  ::chmod(tool.c_str(), 0755);
  const auto r = ChildProcess::run(tool, {"SPUSBDataType", "-json"}, 0.3);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.succeeded());
  EXPECT_TRUE(r.standardOutput.empty());  // an unfinished answer is no answer
  EXPECT_TRUE(isGone(r.pid));
}

TEST(ChildProcessTest, ToolThatIgnoresTerminationIsKilled) {
  const auto r = ChildProcess::run("/bin/sh", {"-c", "trap '' TERM; sleep 60; sleep 60"}, 0.2, 0.2);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(isGone(r.pid));
}

}  // namespace
}  // namespace tessaly
