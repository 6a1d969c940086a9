// What `make app` shows, checked without a display: the demo's steps and
// the home folder scripts/penwold-demo.sh prepares, then the app's own
// per-user defaults (the program's file, not a fake), its model over that
// home, the Browse screen and the engine's probe as the nightly job runs it.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>

#include "app/model/AppModel.h"
#include "app/platform/EngineProbe.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/platform/SettingsUserDefaults.h"
#include "app/screens/browse/BrowseView.h"
#include "app/model/ConversationListModel.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/Screenshot.h"
#include "common/Path.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

namespace fs = std::filesystem;
namespace Path = tessaly::Path;

// Sets an environment variable for the test's life (unset when absent).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PenwoldDemoTest, TheDemosArchiveIsListedInBrowseAndItsProbeReadsTheDemosMessages) {
  // A build folder as make app leaves it: the programs where the scripts
  // look for them, then the demo's steps and the app's home.
  tessaly::test::TempDir build;
  fs::create_directories(build.file("app"));
  fs::create_directories(build.file("tool"));
  fs::create_symlink(PENWOLD_PATH, build.file("app/penwold"));
  fs::create_symlink(QXCTL_PATH, build.file("tool/qxctl"));
  fs::create_symlink(TESSALY_MAKE_SAMPLE_PATH, build.file("tool/tessaly-make-sample"));
  tessaly::test::runCommand("bash '" TESSALY_SOURCE_DIR "/scripts/demo.sh' '" + build.path() + "' >/dev/null 2>&1");
  tessaly::test::runCommand("bash '" TESSALY_SOURCE_DIR "/scripts/penwold-demo.sh' '" + build.path() + "' --no-start");
  const std::string home = build.file("demo/home");
  const std::string archive = build.file("demo/archive");
  ASSERT_TRUE(fs::exists(Path::join(archive, "demo/vorp.db")));

  // The app as penwold-demo.sh starts it: that home, no XDG folders.
  ScopedVariable homeVariable("HOME", home.c_str());
  ScopedVariable config("XDG_CONFIG_HOME", nullptr);
  ScopedVariable data("XDG_DATA_HOME", nullptr);
  ScopedVariable state("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(SettingsUserDefaults::defaultFile().toStdString(), home + "/.config/Tessaly/Penwold.conf");

  test::AppModelHome fakes;
  AppEnvironment environment = fakes.environment();
  environment.defaults = std::make_shared<SettingsUserDefaults>();
  environment.user = std::make_shared<test::FakeUserInfo>(home, "demo");
  AppModel model(environment, fakes.hooks());
  QApplication::processEvents();
  EXPECT_EQ(model.destinationRoot(), archive);
  EXPECT_EQ(model.archiveOwner(), "demo");
  ASSERT_FALSE(model.registry()->sources.empty());

  BrowseView browse(model, environment);
  browse.resize(980, 600);
  browse.show();
  QApplication::processEvents();
  EXPECT_EQ(browse.listModel().owner(), "demo");
  EXPECT_GE(browse.items().rowCount(), 4);  // the demo's four conversations at least
  test::saveScreenshot(browse, QStringLiteral("penwold-demo-browse"));

  // The probe of the engine the build placed beside the program, run as the
  // nightly job runs it for this user, reads the demo's Messages.
  const std::string programFolder = Path::parent(PENWOLD_PATH);
  const auto engine = ScheduleInstaller::engineURL(programFolder, Path::parent(programFolder));
  ASSERT_TRUE(engine);
  const auto outcome = EngineProbe::run(engine, 20, home);
  ASSERT_EQ(outcome.kind, tessaly::FullDiskAccessProbe::ScheduledOutcome::Kind::ran) << outcome.reason;
  EXPECT_TRUE(outcome.output.databaseExists);
  EXPECT_GT(outcome.output.readableMessages, 0);

  // The sample registers the home's Messages folder as a copied one:
  // "Connect Messages" says so and adds nothing.
  const size_t registered = model.registry()->sources.size();
  EXPECT_FALSE(test::connectThisMac(model.sources()));
  EXPECT_EQ(model.registry()->sources.size(), registered);
  EXPECT_NE(model.lastError().value_or("").find("Messages folder is already registered as"), std::string::npos)
      << model.lastError().value_or("");
}

}  // namespace
}  // namespace penwold
