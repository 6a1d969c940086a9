#include "app/platform/ScheduleInstaller.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/ScheduledRunLog.h"
#include "app/platform/SystemdScheduleBackend.h"
#include "ingest/FilterRule.h"
#include "ingest/FilterSet.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fs = std::filesystem;
using tessaly::test::writeFile;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The words of an ExecStart= value as systemd reads them back: words split
// at blanks, double quotes group and take C escapes (\\ and \"), "%%" is a
// literal "%" and "$$" a literal "$". Just enough for what the installer
// writes; anything else fails the test. The program's path (the first
// word) takes no variables, so its "$" stands alone.
std::vector<std::string> execStartWords(const std::string& value, bool firstIsProgram = true) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ') ++i;
    if (i >= value.size()) break;
    EXPECT_EQ(value[i], '"') << "unquoted word at " << i << " in " << value;
    ++i;
    std::string word;
    for (; i < value.size() && value[i] != '"'; ++i) {
      char c = value[i];
      if (c == '\\') {
        c = value[++i];
        EXPECT_TRUE(c == '\\' || c == '"') << value;
      } else if (c == '%' || (c == '$' && !(firstIsProgram && words.empty()))) {
        EXPECT_EQ(value[i + 1], c) << "lone " << c << " in " << value;
        ++i;
      }
      word += c;
    }
    EXPECT_LT(i, value.size()) << "unterminated quote in " << value;
    ++i;
    words.push_back(word);
  }
  return words;
}

std::string lineValue(const std::string& unit, const std::string& key) {
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

class ScheduleInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An odd home on purpose: a space, a percent sign and a dollar sign
    // must all reach the scheduled run unchanged.
    home = dir.path() + "/home of 100% $HOME";
    fs::create_directories(home);
    engine = home + "/app/qxctl";
    writeFile(engine, "#!/bin/sh\nexit 0\n");
    ::chmod(engine.c_str(), 0755);
    setup.appIdentifier = "org.tessaly.Penwold";
    setup.unitFolder = home + "/.config/systemd/user";
    setup.logsFolder = home + "/.local/state/Tessaly";
    setup.enginePath = engine;
    setup.systemctl = [this](const std::vector<std::string>& arguments) {
      calls.push_back(arguments);
      if (!arguments.empty() && arguments[0] == "enable") return enableResult;
      return ScheduleInstaller::CommandResult{0, ""};
    };
    request.registryPath = home + "/.local/share/Tessaly/sources.json";
    request.archiveRoot = home + "/Archive $USER 50%";
    request.filtersPath = home + "/.local/share/Tessaly/filters.json";
    request.machineID = "M-1";
  }

  tessaly::test::TempDir dir;
  std::string home;
  std::string engine;
  ScheduleInstaller::Setup setup;
  ScheduleRequest request;
  std::vector<std::vector<std::string>> calls;
  ScheduleInstaller::CommandResult enableResult{0, ""};
};

TEST_F(ScheduleInstallerTest, InstallWritesBothUnitsAndEnablesTheTimer) {
  ScheduleInstaller::install(request, setup);
  const std::vector<std::vector<std::string>> expected = {{"daemon-reload"},
                                                          {"enable", "--now", "org.tessaly.Penwold.timer"}};
  EXPECT_EQ(calls, expected);
  ASSERT_TRUE(ScheduleInstaller::isInstalled(setup));
  EXPECT_TRUE(fs::is_directory(setup.logsFolder));
  // The logs are there before the first night, with room set aside.
  EXPECT_TRUE(fs::is_regular_file(setup.logsFolder + "/ingest.error.log"));
  EXPECT_TRUE(fs::is_regular_file(setup.logsFolder + "/ingest.starts.log"));

  const std::string service = readText(ScheduleInstaller::servicePath(setup));
  // No filters file yet, and the --filters pair all the same.
  const std::vector<std::string> words = execStartWords(lineValue(service, "ExecStart"));
  const std::vector<std::string> args = {
      engine,          "ingest",        "--registry", request.registryPath, "--dest",      request.archiveRoot,
      "--scheduled",   "--attachments", "--filters",   request.filtersPath,  "--machine-id", "M-1"};
  EXPECT_EQ(words, args);
  EXPECT_EQ(lineValue(service, "Environment"), "\"PATH=/usr/bin:/bin:/usr/sbin:/sbin\"");
  EXPECT_EQ(lineValue(service, "Nice"), "10");
  EXPECT_EQ(lineValue(service, "IOSchedulingClass"), "idle");
  EXPECT_EQ(lineValue(service, "StandardOutput"),
            "append:" + dir.path() + "/home of 100%% $HOME/.local/state/Tessaly/ingest.log");
  EXPECT_EQ(lineValue(service, "StandardError"),
            "append:" + dir.path() + "/home of 100%% $HOME/.local/state/Tessaly/ingest.error.log");
  const std::string timer = readText(ScheduleInstaller::timerPath(setup));
  EXPECT_EQ(lineValue(timer, "OnCalendar"), "*-*-* 03:30:00");
  EXPECT_EQ(lineValue(timer, "Persistent"), "true");
  EXPECT_EQ(lineValue(timer, "Unit"), "org.tessaly.Penwold.service");
  EXPECT_EQ(lineValue(timer, "WantedBy"), "timers.target");

  // systemd's own parser accepts both files.
  const std::string verify = "systemd-analyze verify --man=no '" + ScheduleInstaller::servicePath(setup) + "' '" +
                             ScheduleInstaller::timerPath(setup) + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(verify.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  EXPECT_EQ(output.find("Unknown"), std::string::npos) << output;
  EXPECT_EQ(output.find("specifier"), std::string::npos) << output;
}

TEST_F(ScheduleInstallerTest, ArgumentsFollowTheFilesAndTheMachineID) {
  writeFile(request.filtersPath, "{}");
  request.machineID = " \t ";
  ScheduleInstaller::install(request, setup);
  const auto words = execStartWords(lineValue(readText(ScheduleInstaller::servicePath(setup)), "ExecStart"));
  const std::vector<std::string> args = {engine,        "ingest",        "--registry", request.registryPath,
                                         "--dest",      request.archiveRoot, "--scheduled", "--attachments",
                                         "--filters",   request.filtersPath};
  EXPECT_EQ(words, args);
  // Installing again replaces the files and enables again.
  ScheduleInstaller::install(request, setup);
  EXPECT_EQ(calls.size(), 4u);
}

// Rules saved after the schedule was installed reach the nightly run: the
// unit names the filters file from the start, so nothing needs writing again.
TEST_F(ScheduleInstallerTest, ARuleSavedAfterInstallingReachesTheUnitsCommandLine) {
  ASSERT_FALSE(fs::exists(request.filtersPath));
  ScheduleInstaller::install(request, setup);
  tessaly::FilterSet rules;
  tessaly::FilterRule rule;
  rule.id = "r-1";
  rule.value = "+15550001111";
  rules.global.push_back(rule);
  rules.save(request.filtersPath, false);

  const auto words = execStartWords(lineValue(readText(ScheduleInstaller::servicePath(setup)), "ExecStart"));
  const auto filters = std::find(words.begin(), words.end(), "--filters");
  ASSERT_NE(filters, words.end());
  ASSERT_NE(filters + 1, words.end());
  EXPECT_EQ(*(filters + 1), request.filtersPath);
  EXPECT_EQ(tessaly::FilterSet::load(*(filters + 1)), rules);
  EXPECT_TRUE(ScheduleInstaller::isCurrent(request, setup));
}

// A unit that carries anything but what installing now would write is not
// current: an earlier version's unit without the filters pair, another
// engine, root or machine id. Nothing installed is current.
TEST_F(ScheduleInstallerTest, OnlyTheUnitsInstallingWouldWriteNowAreCurrent) {
  EXPECT_TRUE(ScheduleInstaller::isCurrent(request, setup));
  ScheduleInstaller::install(request, setup);
  EXPECT_TRUE(ScheduleInstaller::isCurrent(request, setup));

  const std::string current = readText(ScheduleInstaller::servicePath(setup));
  const std::string pair = " \"--filters\" " + ScheduleInstaller::quoteArgument(request.filtersPath);
  ASSERT_NE(current.find(pair), std::string::npos) << current;
  std::string earlier = current;
  earlier.erase(earlier.find(pair), pair.size());
  writeFile(ScheduleInstaller::servicePath(setup), earlier);
  EXPECT_FALSE(ScheduleInstaller::isCurrent(request, setup));
  SystemdScheduleBackend backend(setup);
  EXPECT_FALSE(backend.isCurrent(request));
  backend.install(request);
  EXPECT_EQ(readText(ScheduleInstaller::servicePath(setup)), current);

  ScheduleRequest moved = request;
  moved.archiveRoot += "-moved";
  EXPECT_FALSE(ScheduleInstaller::isCurrent(moved, setup));
  ScheduleRequest renamed = request;
  renamed.machineID = "M-2";
  EXPECT_FALSE(ScheduleInstaller::isCurrent(renamed, setup));
  ScheduleInstaller::Setup elsewhere = setup;
  elsewhere.enginePath = home + "/moved app/qxctl";
  EXPECT_FALSE(ScheduleInstaller::isCurrent(request, elsewhere));
}

// systemd makes no folder for the logs a unit appends to: with the logs
// folder gone every night fails before the engine runs. Such a schedule is
// not current, and installing it again makes the folder, its logs and their
// room.
TEST_F(ScheduleInstallerTest, AScheduleWhoseLogsFolderIsGoneIsNotCurrent) {
  ScheduleInstaller::install(request, setup);
  ASSERT_TRUE(ScheduleInstaller::isCurrent(request, setup));
  const std::string service = readText(ScheduleInstaller::servicePath(setup));
  fs::remove_all(setup.logsFolder);
  SystemdScheduleBackend backend(setup);
  EXPECT_FALSE(ScheduleInstaller::isCurrent(request, setup));
  EXPECT_FALSE(backend.isCurrent(request));
  backend.install(request);
  EXPECT_TRUE(fs::is_directory(setup.logsFolder));
  for (const char* name : {tessaly::ScheduledRunLog::kFileName, tessaly::ScheduledRunLog::kStartsFileName})
    EXPECT_TRUE(fs::is_regular_file(setup.logsFolder + "/" + name)) << name;
  EXPECT_EQ(readText(ScheduleInstaller::servicePath(setup)), service);
  EXPECT_TRUE(ScheduleInstaller::isCurrent(request, setup));
}

TEST_F(ScheduleInstallerTest, AFailedEnableLeavesNoUnitFile) {
  for (const auto& [result, text] :
       std::vector<std::pair<ScheduleInstaller::CommandResult, std::string>>{
           {{1, "Failed to connect to bus: No medium found\n"},
            "Could not register the schedule: Failed to connect to bus: No medium found\n"},
           {{4, ""}, "Could not register the schedule: systemctl exited 4"}}) {
    enableResult = result;
    try {
      ScheduleInstaller::install(request, setup);
      ADD_FAILURE() << "no error";
    } catch (const ScheduleInstaller::InstallError& e) {
      EXPECT_EQ(e.kind(), ScheduleInstaller::InstallError::Kind::enableFailed);
      EXPECT_EQ(std::string(e.what()), text);
    }
    EXPECT_FALSE(fs::exists(ScheduleInstaller::servicePath(setup)));
    EXPECT_FALSE(fs::exists(ScheduleInstaller::timerPath(setup)));
    EXPECT_FALSE(ScheduleInstaller::isInstalled(setup));
  }
}

// systemctl's "enable --now" links the timer into timers.target.wants before
// it starts it; when the start fails, the link stays. A failed install leaves
// nothing of itself behind: no unit, no link (even when "disable" fails too),
// no folder it made. A schedule installed before stays as it was.
TEST_F(ScheduleInstallerTest, AFailedEnableUndoesEveryStepItTook) {
  const std::string wants = setup.unitFolder + "/timers.target.wants";
  const std::string link = wants + "/org.tessaly.Penwold.timer";
  bool disableWorks = false;
  bool enableWorks = false;
  setup.systemctl = [&](const std::vector<std::string>& arguments) {
    calls.push_back(arguments);
    if (arguments.empty()) return ScheduleInstaller::CommandResult{0, ""};
    if (arguments[0] == "enable") {
      fs::create_directories(wants);
      std::error_code ignored;
      fs::create_symlink(setup.unitFolder + "/org.tessaly.Penwold.timer", link, ignored);
      return enableWorks ? ScheduleInstaller::CommandResult{0, ""}
                         : ScheduleInstaller::CommandResult{1, "Failed to start org.tessaly.Penwold.timer\n"};
    }
    if (arguments[0] == "disable") {
      if (!disableWorks) return ScheduleInstaller::CommandResult{1, "Failed to connect to bus\n"};
      fs::remove(link);
    }
    return ScheduleInstaller::CommandResult{0, ""};
  };
  for (const bool disabling : {false, true}) {
    disableWorks = disabling;
    EXPECT_THROW(ScheduleInstaller::install(request, setup), ScheduleInstaller::InstallError);
    EXPECT_FALSE(fs::is_symlink(link)) << "disable works: " << disabling;
    EXPECT_FALSE(fs::exists(ScheduleInstaller::timerPath(setup)));
    EXPECT_FALSE(fs::exists(ScheduleInstaller::servicePath(setup)));
    EXPECT_FALSE(fs::exists(home + "/.config")) << "a folder made by the install stays";
    EXPECT_FALSE(fs::exists(home + "/.local")) << "a folder made by the install stays";
    EXPECT_FALSE(ScheduleInstaller::isInstalled(setup));
  }

  // Installed and enabled before; installing again fails to enable: the
  // earlier units and their link are what is left.
  enableWorks = true;
  ScheduleInstaller::install(request, setup);
  const std::string service = readText(ScheduleInstaller::servicePath(setup));
  enableWorks = false;
  ScheduleRequest moved = request;
  moved.archiveRoot += "-moved";
  EXPECT_THROW(ScheduleInstaller::install(moved, setup), ScheduleInstaller::InstallError);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readText(ScheduleInstaller::servicePath(setup)), service);
  EXPECT_TRUE(ScheduleInstaller::isInstalled(setup));
  EXPECT_TRUE(ScheduleInstaller::isCurrent(request, setup));
}

// What "enable" said of the link it made is not passed on once the undo has
// taken that link away (however systemd quotes the path); what it said of
// anything else, the failure above all, is.
TEST_F(ScheduleInstallerTest, AFailedEnableLeavesOutWhatItSaidOfTheLinkItUndid) {
  const std::string link = setup.unitFolder + "/timers.target.wants/org.tessaly.Penwold.timer";
  const std::string target = setup.unitFolder + "/org.tessaly.Penwold.timer";
  const std::string other = setup.unitFolder + "/default.target.wants/other.service";
  const std::string bus = "Failed to connect to bus: No medium found\n";
  struct Case {
    std::string output;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"Created symlink " + link + " \u2192 " + target + ".\n" + bus, bus},
      {"Created symlink '" + link + "' \u2192 '" + target + "'.\n" + bus, bus},
      {"Removed \"" + link + "\".\nCreated symlink " + link + " \u2192 " + target + ".\n" + bus, bus},
      {"Created symlink " + other + " \u2192 " + target + ".\n" + bus,
       "Created symlink " + other + " \u2192 " + target + ".\n" + bus},
      {"Created symlink " + link + ".old \u2192 " + target + ".\n" + bus,
       "Created symlink " + link + ".old \u2192 " + target + ".\n" + bus},
      {"Created symlink " + link + " \u2192 " + target + ".\n", "systemctl exited 1"},
  };
  std::string output;
  setup.systemctl = [&](const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == "enable") {
      fs::create_directories(setup.unitFolder + "/timers.target.wants");
      fs::create_symlink(target, link);
      return ScheduleInstaller::CommandResult{1, output};
    }
    return ScheduleInstaller::CommandResult{0, ""};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    output = c.output;
    try {
      ScheduleInstaller::install(request, setup);
      ADD_FAILURE() << "no error";
    } catch (const ScheduleInstaller::InstallError& e) {
      EXPECT_EQ(e.detail(), c.detail);
      EXPECT_EQ(std::string(e.what()), "Could not register the schedule: " + c.detail);
    }
    EXPECT_FALSE(fs::is_symlink(link));
  }
}

TEST_F(ScheduleInstallerTest, WithoutAnEngineNothingIsCreated) {
  setup.enginePath.reset();
  try {
    ScheduleInstaller::install(request, setup);
    ADD_FAILURE() << "no error";
  } catch (const ScheduleInstaller::InstallError& e) {
    EXPECT_EQ(e.kind(), ScheduleInstaller::InstallError::Kind::engineMissing);
    EXPECT_EQ(std::string(e.what()),
              "The qxctl engine is not installed beside Penwold, in its bin folder or in its libexec/tessaly folder, "
              "so a scheduled run would have nothing to execute.");
  }
  EXPECT_FALSE(fs::exists(setup.logsFolder));
  EXPECT_FALSE(fs::exists(setup.unitFolder));
  EXPECT_TRUE(calls.empty());
}

// systemd loads no unit whose program path holds a quote or a backslash,
// however it is quoted, though enabling its timer succeeds. The installer
// checks the units as systemd reads them (systemd-analyze with a user
// manager of its own) and reports such a unit with systemd's words, having
// enabled nothing and left nothing behind; the odd home of the fixture
// (space, "%", "$") passes the same check.
TEST_F(ScheduleInstallerTest, AUnitSystemdCannotLoadIsNotInstalled) {
  if (ScheduleInstaller::runSystemdAnalyze({"--version"}).status != 0) GTEST_SKIP() << "no systemd-analyze here";
  const std::string runtime = dir.file("runtime");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  tessaly::test::ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", runtime);
  setup.analyze = ScheduleInstaller::runSystemdAnalyze;

  ScheduleInstaller::install(request, setup);
  EXPECT_TRUE(ScheduleInstaller::isInstalled(setup));
  ScheduleInstaller::remove(setup);
  calls.clear();

  for (const std::string folder : {"it's", "say \"hi\"", "back\\slash"}) {
    SCOPED_TRACE(folder);
    setup.enginePath = home + "/" + folder + "/qxctl";
    writeFile(*setup.enginePath, "#!/bin/sh\nexit 0\n");
    ::chmod(setup.enginePath->c_str(), 0755);
    try {
      ScheduleInstaller::install(request, setup);
      ADD_FAILURE() << "installed";
    } catch (const ScheduleInstaller::InstallError& e) {
      EXPECT_EQ(e.kind(), ScheduleInstaller::InstallError::Kind::enableFailed);
      const std::string said = e.what();
      EXPECT_EQ(said.rfind("Could not register the schedule: ", 0), 0u) << said;
      EXPECT_NE(said.find("Executable name contains special characters"), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(ScheduleInstaller::servicePath(setup)));
    EXPECT_FALSE(ScheduleInstaller::isInstalled(setup));
    EXPECT_TRUE(calls.empty());  // neither reloaded nor enabled
  }
}

TEST_F(ScheduleInstallerTest, AControlCharacterIsRefusedBeforeAnythingIsWritten) {
  request.archiveRoot = home + "/line\nbreak";
  try {
    ScheduleInstaller::install(request, setup);
    ADD_FAILURE() << "no error";
  } catch (const ScheduleInstaller::InstallError& e) {
    EXPECT_EQ(e.kind(), ScheduleInstaller::InstallError::Kind::writeFailed);
    EXPECT_EQ(std::string(e.what()).rfind("Could not write the schedule: ", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(ScheduleInstaller::servicePath(setup)));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ScheduleInstallerTest, RemoveDisablesAndDeletesAndNeedsNothingInstalled) {
  ScheduleInstaller::remove(setup);
  ScheduleInstaller::install(request, setup);
  calls.clear();
  SystemdScheduleBackend backend(setup);
  EXPECT_TRUE(backend.isInstalled());
  backend.remove();
  EXPECT_FALSE(backend.isInstalled());
  EXPECT_FALSE(fs::exists(ScheduleInstaller::servicePath(setup)));
  const std::vector<std::vector<std::string>> expected = {{"disable", "--now", "org.tessaly.Penwold.timer"},
                                                          {"daemon-reload"}};
  EXPECT_EQ(calls, expected);
  // The run started now, as its timer would, without waiting for it.
  calls.clear();
  backend.runNow();
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"start", "--no-block", "org.tessaly.Penwold.service"}}));
}

TEST(ScheduleInstallerQuoting, WordsAreQuotedForTheUnitParser) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"with space", "\"with space\""},
      {"100%", "\"100%%\""},
      {"$HOME", "\"$$HOME\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"it's", "\"it's\""},
      {";", "\";\""},
      {"", "\"\""},
  };
  for (const auto& [word, quoted] : cases) {
    EXPECT_EQ(ScheduleInstaller::quoteArgument(word), quoted);
    EXPECT_EQ(execStartWords(quoted, false), std::vector<std::string>{word});
  }
  EXPECT_EQ(ScheduleInstaller::quoteArgument("/opt/$app/100%", false), "\"/opt/$app/100%%\"");
  for (const char* bad : {"a\nb", "a\tb", "a\x7f"})
    EXPECT_THROW(ScheduleInstaller::quoteArgument(bad), std::invalid_argument) << bad;
}

TEST(ScheduleInstallerEngine, BesideTheProgramThenInTheBinThenInTheLibexecFolderOfItsPrefix) {
  tessaly::test::TempDir dir;
  const std::string prefix = dir.path() + "/prefix";
  const std::string app = prefix + "/app";
  const std::string beside = app + "/qxctl";
  const std::string bin = prefix + "/bin/qxctl";
  const std::string libexec = prefix + "/libexec/tessaly/qxctl";
  fs::create_directories(app);
  auto program = [](const std::string& path, mode_t mode) {
    writeFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
  };
  EXPECT_FALSE(ScheduleInstaller::engineURL(app, prefix));
  program(libexec, 0755);
  EXPECT_EQ(ScheduleInstaller::engineURL(app, prefix), libexec);
  program(bin, 0755);
  EXPECT_EQ(ScheduleInstaller::engineURL(app, prefix), bin);
  // A file beside the program that cannot be run does not count.
  program(beside, 0644);
  EXPECT_EQ(ScheduleInstaller::engineURL(app, prefix), bin);
  ::chmod(beside.c_str(), 0755);
  EXPECT_EQ(ScheduleInstaller::engineURL(app, prefix), beside);
  // A folder named like the engine is no engine.
  fs::remove(beside);
  fs::remove(bin);
  fs::create_directories(beside);
  fs::create_directories(bin);
  EXPECT_EQ(ScheduleInstaller::engineURL(app, prefix), libexec);
}

// The build places the engine where the built program looks for it.
TEST(ScheduleInstallerEngine, TheBuiltProgramFindsTheBuiltEngine) {
  const std::string folder = fs::path(PENWOLD_PATH).parent_path().string();
  const auto engine = ScheduleInstaller::engineURL(folder, fs::path(folder).parent_path().string());
  ASSERT_TRUE(engine);
  EXPECT_EQ(fs::canonical(*engine), fs::canonical(QXCTL_PATH));
}

TEST(ScheduleInstallerSystemctl, ItsAnswerArrivesWhole) {
  const auto result = ScheduleInstaller::runSystemctl({"--version"});
  // systemctl is there on this machine; its version answer arrives whole.
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("systemd"), std::string::npos);
}

}  // namespace
}  // namespace penwold
