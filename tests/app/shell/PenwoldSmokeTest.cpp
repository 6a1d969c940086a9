// The real program on a virtual X display, under the openbox window manager:
// it starts over a generated home folder that holds an archive, shows its
// window, and answers the section shortcuts a user presses (sent through the
// X server with xdotool); over an empty home its first-run sheet is on top.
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

// A new user's first start under a window manager: the first-run sheet is
// the active window, stacked over the main window, and takes a key press;
// once it is closed the main window answers.
TEST(PenwoldSmokeTest, TheFirstRunSheetIsOnTopUnderTheWindowManager) {
  for (const char* program : {"xvfb-run", "xdotool", "xprop", "openbox"})
    if (!onPath(program)) GTEST_SKIP() << program << " is needed (install-deps.sh)";
  tessaly::test::TempDir home;  // nothing set up
  const std::string output = tessaly::test::runCommand(
      std::string("xvfb-run -a -s '-screen 0 1280x800x24' bash '" TESSALY_SOURCE_DIR "/tests/app/shell/penwold_smoke.sh' '") +
      PENWOLD_PATH + "' '" + home.path() + "' first-run 2>&1; true");
  for (const char* line : {"window manager: openbox", "sheet: Penwold", "active: sheet", "topmost: sheet",
                           "closed by Escape", "shown: Search — Penwold"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

// A second start while the window is minimized brings it back: restored,
// raised and active, as the second start's message says.
TEST(PenwoldSmokeTest, ASecondStartBringsTheMinimizedWindowBack) {
  for (const char* program : {"xvfb-run", "xdotool", "xprop", "openbox", "dbus-run-session"})
    if (!onPath(program)) GTEST_SKIP() << program << " is needed (install-deps.sh)";
  tessaly::test::TempDir home;
  // Past setup, so that no sheet stands over the window.
  const std::string config = home.file(".config/Tessaly");
  tessaly::test::runCommand("mkdir -p '" + config + "' && printf '[General]\\nonboardingSkipped=true\\n' > '" + config +
                            "/Penwold.conf'");
  const std::string output = tessaly::test::runCommand(
      std::string("dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' bash '" TESSALY_SOURCE_DIR
                  "/tests/app/shell/penwold_smoke.sh' '") +
      PENWOLD_PATH + "' '" + home.path() + "' second-start 2>&1; true");
  // Whole lines: "still minimized" must not pass for "minimized".
  for (const char* line : {"window manager: openbox", "taken in by the window manager", "minimized",
                           "second start ended: 0", "restored", "active: main window", "shown: Search — Penwold"})
    EXPECT_NE(("\n" + output).find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << output;
  EXPECT_NE(output.find("its window was brought to the front"), std::string::npos) << output;
}

}  // namespace
}  // namespace penwold
