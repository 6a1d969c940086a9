// The real program on a virtual X display: it starts over a generated home
// folder that holds an archive, shows its window, and answers the section
// shortcuts a user presses (sent through the X server with xdotool).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace penwold {
namespace {

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PenwoldSmokeTest, StartsOverAGeneratedHomeAndAnswersTheSectionShortcuts) {
  if (!onPath("xvfb-run") || !onPath("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed (install-deps.sh)";
  tessaly::test::TempDir home;
  const std::string settings = home.file(".local/share/Tessaly");
  // A Messages folder and a source list that registers it, then one
  // archiving run into the app's default archive root.
  tessaly::test::runCommand(std::string("'") + TESSALY_MAKE_SAMPLE_PATH + "' '" + home.path() + "' '" + settings +
                            "/sources.json' >/dev/null");
  tessaly::test::runCommand(std::string("env -i PATH=/usr/bin:/bin HOME='") + home.path() + "' '" + QXCTL_PATH +
                            "' ingest --registry '" + settings + "/sources.json' --dest '" + settings +
                            "/Vorp' >/dev/null");

  const std::string output = tessaly::test::runCommand(
      std::string("xvfb-run -a -s '-screen 0 1280x800x24' bash '" TESSALY_SOURCE_DIR "/tests/app/shell/penwold_smoke.sh' '") +
      PENWOLD_PATH + "' '" + home.path() + "' 2>&1; true");
  EXPECT_NE(output.find("started: Sources — Penwold"), std::string::npos) << output;
  EXPECT_NE(output.find("shown: Search — Penwold"), std::string::npos) << output;
  EXPECT_NE(output.find("shown: Browse — Penwold"), std::string::npos) << output;
}

}  // namespace
}  // namespace penwold
