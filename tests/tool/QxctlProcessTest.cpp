// Runs the built qxctl program as a child process: the app and the nightly
// timer start it with PATH alone in the environment, so it must work without
// HOME as well as with it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

struct ChildResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard output and error go to files, so neither pipe can fill up and
// block the child.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  tessaly::test::TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");

  std::vector<std::string> argStrings{QXCTL_PATH};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environment;
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildResult result;
  EXPECT_EQ(rc, 0) << "could not start " << QXCTL_PATH;
  if (rc != 0) return result;
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus));
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readAll(outPath);
  result.err = readAll(errPath);
  return result;
}

TEST(QxctlProcess, RunsWithPathAloneAndWithAHomeFolder) {
  const std::string golden = readAll(std::string(TESSALY_SOURCE_DIR) + "/tests/data/tool/qxctl-usage.txt");
  ASSERT_FALSE(golden.empty());
  tessaly::test::TempDir home;
  const std::vector<std::vector<std::string>> environments = {
      {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
      {"PATH=/usr/bin:/bin", "HOME=" + home.path()},
      {"PATH=/usr/bin:/bin", "HOME="},
  };
  for (const auto& env : environments) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"help"}}) {
      const ChildResult r = runChild(args, env);
      EXPECT_EQ(r.status, 2) << testing::PrintToString(env);
      EXPECT_EQ(r.out, golden) << testing::PrintToString(env);
      EXPECT_EQ(r.err, "") << testing::PrintToString(env);
    }
  }
}

}  // namespace
