// The build installed the Linux way into a temporary prefix: the installed
// programs run from there on their own library, the desktop files pass
// their validators, the installed app starts and answers its shortcuts,
// and the nightly unit made for the installed app names the installed
// engine and passes systemd's own check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "app/platform/ScheduleInstaller.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fs = std::filesystem;
using tessaly::test::runCommand;

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellWord(const std::string& path) { return "'" + path + "'"; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefixDir = new tessaly::test::TempDir;
    prefix = prefixDir->path() + "/usr";
    installOutput = runCommand(std::string("'") + TESSALY_CMAKE_COMMAND + "' --install '" TESSALY_BINARY_DIR
                               "' --prefix " + shellWord(prefix) + " 2>&1; echo \"status $?\"");
  }
  static void TearDownTestSuite() {
    delete prefixDir;
    prefixDir = nullptr;
  }

  static std::string bin(const std::string& program) { return prefix + "/bin/" + program; }

  static inline tessaly::test::TempDir* prefixDir = nullptr;
  static inline std::string prefix;
  static inline std::string installOutput;
};

TEST_F(InstallTest, PutsEveryFileInItsPlace) {
  ASSERT_NE(installOutput.find("status 0"), std::string::npos) << installOutput;
  const std::string id = tessaly::BuildConfig::appIdentifier;
  for (const std::string& file :
       {bin("qxctl"), bin("penwold"), prefix + "/" TESSALY_INSTALL_PRIVATE_LIBDIR "/libTessalyCore.so.0",
        prefix + "/" TESSALY_INSTALL_PRIVATE_LIBDIR "/libPenwoldKit.so.0",
        prefix + "/share/applications/" + id + ".desktop", prefix + "/share/icons/hicolor/scalable/apps/" + id + ".svg",
        prefix + "/share/metainfo/" + id + ".metainfo.xml"})
    EXPECT_TRUE(fs::is_regular_file(file)) << file << "\n" << installOutput;
  EXPECT_FALSE(fs::exists(bin("Penwold")));
  EXPECT_FALSE(fs::exists(bin("tessaly-make-sample")));
}

TEST_F(InstallTest, InstalledProgramsRunOnTheInstalledLibrary) {
  ASSERT_NE(installOutput.find("status 0"), std::string::npos) << installOutput;
  const auto installed = [](const std::string& library) {
    return fs::canonical(prefix + "/" TESSALY_INSTALL_PRIVATE_LIBDIR "/" + library);
  };
  const std::vector<std::pair<std::string, std::string>> links = {
      {bin("qxctl"), "libTessalyCore.so.0"},
      {bin("penwold"), "libTessalyCore.so.0"},
      {bin("penwold"), "libPenwoldKit.so.0"}};
  for (const auto& [program, library] : links) {
    // Not the build tree's copy: the one the program's relative search path
    // finds under the prefix.
    const std::string libraries = runCommand("ldd " + shellWord(program) + " 2>&1");
    const std::string arrow = library + " => ";
    const size_t at = libraries.find(arrow);
    ASSERT_NE(at, std::string::npos) << program << "\n" << libraries;
    const size_t from = at + arrow.size();
    const std::string resolved = libraries.substr(from, libraries.find(" (", from) - from);
    EXPECT_EQ(fs::canonical(resolved), installed(library)) << program << "\n" << libraries;
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
  }
  // The help of the installed engine, as a user runs it.
  const std::string help = runCommand("env -i PATH=/usr/bin:/bin " + shellWord(bin("qxctl")) +
                                      " --help 2>&1; echo \"status $?\"");
  EXPECT_EQ(help.rfind("qxctl \u2014 Penwold engine\n\nUSAGE:\n", 0), 0u) << help;
  EXPECT_NE(help.find("\nstatus 2\n"), std::string::npos) << help;
}

TEST_F(InstallTest, DesktopEntryAndMetainfoPassTheirValidators) {
  ASSERT_NE(installOutput.find("status 0"), std::string::npos) << installOutput;
  ASSERT_TRUE(onPath("desktop-file-validate") && onPath("appstreamcli"))
      << "desktop-file-validate and appstreamcli are needed (scripts/install-deps.sh)";
  const std::string id = tessaly::BuildConfig::appIdentifier;
  const std::string desktop = prefix + "/share/applications/" + id + ".desktop";
  EXPECT_EQ(runCommand("desktop-file-validate " + shellWord(desktop) + " 2>&1; echo \"status $?\""), "status 0\n");
  const std::string metainfo =
      runCommand("appstreamcli validate --no-net " + shellWord(prefix + "/share/metainfo/" + id + ".metainfo.xml") +
                 " 2>&1; echo \"status $?\"");
  EXPECT_NE(metainfo.find("status 0\n"), std::string::npos) << metainfo;
  // The entry starts the installed command by its name and shows the
  // installed icon.
  const std::string entry = readText(desktop);
  EXPECT_NE(entry.find("\nExec=penwold\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Penwold\n"), std::string::npos) << entry;
}

TEST_F(InstallTest, TheInstalledAppStartsAndAnswersTheSectionShortcuts) {
  ASSERT_NE(installOutput.find("status 0"), std::string::npos) << installOutput;
  if (!onPath("xvfb-run") || !onPath("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed (install-deps.sh)";
  tessaly::test::TempDir home;
  const std::string settings = home.file(".local/share/Tessaly");
  runCommand(std::string("'") + TESSALY_MAKE_SAMPLE_PATH + "' '" + home.path() + "' '" + settings +
             "/sources.json' >/dev/null");
  // The installed engine archives the sample as the nightly job would.
  runCommand("env -i PATH=/usr/bin:/bin HOME=" + shellWord(home.path()) + " " + shellWord(bin("qxctl")) +
             " ingest --registry " + shellWord(settings + "/sources.json") + " --dest " + shellWord(settings + "/Vorp") +
             " >/dev/null");
  const std::string output = runCommand(
      std::string("xvfb-run -a -s '-screen 0 1280x800x24' bash '" TESSALY_SOURCE_DIR "/tests/app/shell/penwold_smoke.sh' ") +
      shellWord(bin("penwold")) + " " + shellWord(home.path()) + " 2>&1; true");
  EXPECT_NE(output.find("started: Sources \u2014 Penwold"), std::string::npos) << output;
  EXPECT_NE(output.find("shown: Search \u2014 Penwold"), std::string::npos) << output;
  EXPECT_NE(output.find("shown: Browse \u2014 Penwold"), std::string::npos) << output;
}

// The installed app finds its engine from its own folder and prefix, the
// search every installed copy runs; the units it writes with that engine
// name the installed qxctl, and systemd accepts them as user units.
TEST_F(InstallTest, TheNightlyUnitNamesTheInstalledEngine) {
  ASSERT_NE(installOutput.find("status 0"), std::string::npos) << installOutput;
  const auto engine = ScheduleInstaller::engineURL(prefix + "/bin", prefix);
  ASSERT_TRUE(engine);
  EXPECT_EQ(*engine, bin("qxctl"));

  tessaly::test::TempDir home;
  ScheduleInstaller::Setup setup;
  setup.appIdentifier = tessaly::BuildConfig::appIdentifier;
  setup.unitFolder = home.file(".config/systemd/user");
  setup.logsFolder = home.file(".local/state/Tessaly");
  setup.enginePath = engine;
  setup.systemctl = [](const std::vector<std::string>&) { return ScheduleInstaller::CommandResult{0, ""}; };
  ScheduleRequest request;
  request.registryPath = home.file(".local/share/Tessaly/sources.json");
  request.archiveRoot = home.file(".local/share/Tessaly/Vorp");
  request.filtersPath = home.file(".local/share/Tessaly/filters.json");
  ScheduleInstaller::install(request, setup);

  const std::string service = readText(ScheduleInstaller::servicePath(setup));
  EXPECT_NE(service.find("\nExecStart=\"" + bin("qxctl") + "\" \"ingest\""), std::string::npos) << service;

  // systemd-analyze checks user units against a user manager of its own,
  // which needs a runtime folder; it also checks that the program exists.
  if (!onPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is needed (install-deps.sh: systemd)";
  const std::string runtime = home.file("runtime");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string verify = runCommand("env XDG_RUNTIME_DIR=" + shellWord(runtime) +
                                        " systemd-analyze verify --user --man=no " +
                                        shellWord(ScheduleInstaller::servicePath(setup)) + " " +
                                        shellWord(ScheduleInstaller::timerPath(setup)) + " 2>&1; echo \"status $?\"");
  EXPECT_NE(verify.find("status 0\n"), std::string::npos) << verify;
  EXPECT_EQ(verify.find("Unknown"), std::string::npos) << verify;
}

}  // namespace
}  // namespace penwold
