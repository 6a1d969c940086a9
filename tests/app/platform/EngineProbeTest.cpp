/*
 * Tests how the probe runs an engine as a child process and turns what it prints, or its failure
 * to run, into an outcome. Most tests write a small shell script in place of the engine, so that
 * output, exit status, environment and running time can each be chosen. Files the script leaves in
 * the temporary folder show what the child saw from inside. The last test runs the built tool
 * itself.
 */
#include "app/platform/EngineProbe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace penwold {
namespace {

using Outcome = tessaly::FullDiskAccessProbe::ScheduledOutcome;
using tessaly::test::writeFile;

class EngineProbeTest : public ::testing::Test {
 protected:
  // An engine that is a shell script with this body.
  std::string engine(const std::string& body) {
    const std::string path = dir.path() + "/qxctl";
    // Each call overwrites the same script, so a path returned earlier runs the newest body; run
    // one engine before making the next.
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string readText(const std::string& name) {
    std::ifstream in(dir.path() + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  tessaly::test::TempDir dir;
};

TEST_F(EngineProbeTest, TheChildsOutputsBecomeTheOutcome) {
  struct Case {
    const char* name;
    std::string body;
    Outcome expected;
  };
  // Readable JSON decides the outcome whatever the exit status, so a denied reading with exit 1
  // still counts as ran. The status, or trimmed standard error, gives the reason only when there
  // is no reply.
  const std::vector<Case> cases = {
      {"JSON with exit 1 still ran",
       "printf '{\"databaseExists\":true,\"error\":\"denied\",\"readableMessages\":0}'\nexit 1\n",
       Outcome::ran({0, true, std::string("denied")})},
      {"JSON without error", "echo '{\"databaseExists\":true,\"readableMessages\":42}'\n", Outcome::ran({42, true, {}})},
      {"nothing at all", "exit 0\n", Outcome::couldNotRun("The engine produced no output (exit 0).")},
      {"nothing, exit 3", "exit 3\n", Outcome::couldNotRun("The engine produced no output (exit 3).")},
      {"one word on standard error", "echo ' denied ' >&2\nexit 1\n", Outcome::couldNotRun("The engine failed: denied")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineProbe::run(engine(c.body), 10), c.expected);
  }
  const Outcome garbled = EngineProbe::run(engine("echo 'not json'\n"), 10);
  EXPECT_EQ(garbled.kind, Outcome::Kind::couldNotRun);
  EXPECT_EQ(garbled.reason.rfind("The engine's reply could not be read: ", 0), 0u) << garbled.reason;
}

TEST_F(EngineProbeTest, MissingOrUnstartableEngines) {
  EXPECT_EQ(EngineProbe::run(std::nullopt, 20),
            Outcome::couldNotRun("The qxctl engine is not installed beside Penwold, in its bin folder or in its "
                                 "libexec/tessaly folder, so the scheduled job has nothing to run and archiving "
                                 "cannot work at all."));
  const std::string absent = dir.path() + "/absent/qxctl";
  EXPECT_EQ(EngineProbe::run(absent, 20),
            Outcome::couldNotRun("Could not start " + absent + ": No such file or directory"));
}

TEST_F(EngineProbeTest, TheChildSeesPathAlone) {
  // The shell's own environ file holds what it was started with, separated by zero bytes, which tr
  // turns into lines. The comparison is exact, so any variable leaking in from the test's
  // environment fails it.
  const std::string path = engine("tr '\\0' '\\n' < /proc/$$/environ > '" + dir.path() + "/environment'\n");
  EngineProbe::run(path, 10);
  EXPECT_EQ(readText("environment"), "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  // For a user's home, as the nightly job's user service sees it.
  EngineProbe::run(path, 10, std::string("/home/erin"));
  EXPECT_EQ(readText("environment"), "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nHOME=/home/erin\n");
}

// The Part's own case: a timeout of 20.7 seconds is reported as 20. The
// child ignores the polite signal, so it is killed, and it is reaped before
// the probe returns.
TEST_F(EngineProbeTest, AChildStillRunningAtTheDeadlineIsKilledAndReaped) {
  // The script records its process id so that the test can look for it after the probe has
  // returned.
  const std::string path =
      engine("trap '' TERM\necho $$ > '" + dir.path() + "/pid'\nwhile :; do sleep 1; done\n");
  EXPECT_EQ(EngineProbe::run(path, 20.7), Outcome::couldNotRun("The check did not finish within 20 seconds."));
  const pid_t pid = static_cast<pid_t>(std::stol(readText("pid")));
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
  // yet reaped would still be found, so ESRCH proves both.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The script cannot reach its JSON until all 300,000 bytes of standard error have been taken, so a
// probe that read only standard output would wait until its deadline.
TEST_F(EngineProbeTest, ABusyChildCannotStallOnAFullPipe) {
  // Far more than a pipe holds, on both streams, before the JSON.
  const std::string path = engine(
      "head -c 300000 /dev/zero | tr '\\0' x >&2\n"
      "printf '{\"databaseExists\":false,\"readableMessages\":0}'\n");
  EXPECT_EQ(EngineProbe::run(path, 30), Outcome::ran({0, false, {}}));
}

TEST(EngineProbeRealEngine, TheToolsProbeIsRead) {
  // Only the kind is checked, since what the real tool finds depends on the machine.
  const Outcome outcome = EngineProbe::run(std::string(QXCTL_PATH), 20);
  EXPECT_EQ(outcome.kind, Outcome::Kind::ran) << outcome.reason;
}

}  // namespace
}  // namespace penwold
