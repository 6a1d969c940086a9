// Runs the built qxctl program as a child process: the app and the nightly
// timer start it with PATH alone in the environment, so it must work without
// HOME as well as with it.


#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

tessaly::test::ChildResult runChild(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment) {
  return tessaly::test::runChildProcess(QXCTL_PATH, arguments, environment);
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
      const auto r = runChild(args, env);
      EXPECT_EQ(r.status, 2) << testing::PrintToString(env);
      EXPECT_EQ(r.out, golden) << testing::PrintToString(env);
      EXPECT_EQ(r.err, "") << testing::PrintToString(env);
    }
  }
}

}  // namespace
