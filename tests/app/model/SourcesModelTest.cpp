#include "app/model/SourcesModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppState.h"
#include "app/support/AppModelFixture.h"
#include "common/PlatformWords.h"
#include "platform/FileSystem.h"
#include "settings/SourceRegistry.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::AppModelHome;
using test::settle;

// The sources part on the shared state alone: what it asks of the other
// parts is answered here, and what it tells them is heard here.
struct SourcesAlone {
  AppModelHome home;
  std::unique_ptr<AppState> state;
  std::unique_ptr<SourcesModel> sources;
  bool access = true;
  int accessChecks = 0;

  // One line a finished run leaves, taken when it is said.
  struct Finish {
    std::optional<int64_t> reportMessages;  // of the report handed over
    bool reportPublished = false;           // the shared state has it already
    bool stillRunning = true;
  };
  std::vector<Finish> finishes;

  void make() {
    state = std::make_unique<AppState>(home.environment());
    state->openSettingsFolder();
    state->loadRegistry();
    state->restoreDestinationRoot();
    state->reloadStatus();
    SourcesModel::Peers peers;
    peers.checkFullDiskAccess = [this] {
      ++accessChecks;
      return access;
    };
    peers.machineID = [] { return std::string("machine-of-the-test"); };
    sources = std::make_unique<SourcesModel>(*state, std::move(peers));
    sources->loadFilters();
    QObject::connect(sources.get(), &SourcesModel::runFinished, sources.get(),
                     [this](const std::optional<tessaly::CoverageReport>& report) {
                       finishes.push_back({report ? std::optional<int64_t>(report->totalUniqueMessages) : std::nullopt,
                                           state->report().has_value(), sources->isRunning()});
                     });
  }
};

// A run tells the other parts it ended once, and only after the screens can
// see how it ended: its report published, the run no longer going.
TEST(SourcesModelAlone, ARunSaysItEndedOnceItsOutcomeIsPublished) {
  SourcesAlone alone;
  alone.home.makeLiveMessages(7);
  alone.home.registerLiveSource("live", "alice");
  alone.make();
  alone.sources->scanAll();
  settle();
  ASSERT_EQ(alone.finishes.size(), 1u);
  EXPECT_EQ(alone.finishes[0].reportMessages, 7);
  EXPECT_TRUE(alone.finishes[0].reportPublished);
  EXPECT_FALSE(alone.finishes[0].stillRunning);
}

// A run that cannot write its archive hands over no report: nothing is
// recorded as run, and the reason is the latest error.
TEST(SourcesModelAlone, AFailedRunSaysItEndedWithoutAReport) {
  SourcesAlone alone;
  alone.home.makeLiveMessages(3);
  alone.home.registerLiveSource("live", "alice");
  const std::string blocker = alone.home.home + "/a-file";
  tessaly::test::writeFile(blocker, "not a folder");
  alone.home.defaults->setValue("destinationRoot", QString::fromStdString(blocker + "/Vorp"));
  alone.make();
  alone.sources->scanAll();
  settle();
  ASSERT_EQ(alone.finishes.size(), 1u);
  EXPECT_FALSE(alone.finishes[0].reportMessages);
  EXPECT_FALSE(alone.finishes[0].reportPublished);
  EXPECT_FALSE(alone.finishes[0].stillRunning);
  EXPECT_TRUE(alone.state->lastError());
}

// Connecting this Mac registers it whatever the access, says so to whoever
// follows which sources exist, asks for access once, and scans only when it
// is granted.
TEST(SourcesModelAlone, ConnectingThisMacScansOnlyWithAccess) {
  struct Case {
    bool access;
    size_t runs;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {true, 1, std::nullopt},
      {false, 0,
       tessaly::PlatformWords::text("Connected, but macOS is blocking access to your messages. Grant Full Disk "
                                    "Access, then press Scan All.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access ? "access granted" : "access denied");
    SourcesAlone alone;
    alone.home.makeLiveMessages(4);
    alone.access = c.access;
    alone.make();
    QSignalSpy edited(alone.state.get(), &AppState::registryEdited);
    QSignalSpy listed(alone.state.get(), &AppState::registryChanged);
    EXPECT_TRUE(test::connectThisMac(*alone.sources));
    settle();
    EXPECT_TRUE(alone.sources->thisMacSource());
    EXPECT_EQ(edited.count(), 1);
    EXPECT_GE(listed.count(), 1);
    EXPECT_EQ(alone.accessChecks, 1);
    EXPECT_EQ(alone.finishes.size(), c.runs);
    EXPECT_EQ(alone.state->lastError(), c.error);
  }
}

// This computer's owner whose keyring name another owner of the list has
// ("ann" beside "Ann", who would share one key): nothing is registered, the
// list stays as it was, and the sentence says why.
TEST(SourcesModelAlone, ConnectingThisMacUnderAnOwnerWhoseKeyIsAnothersRegistersNothing) {
  SourcesAlone alone;
  alone.home.makeLiveMessages(4);
  std::filesystem::create_directories(alone.home.settings);
  tessaly::Source other;
  other.id = "old";
  other.owner = "Ann";
  other.path = alone.home.home + "/elsewhere";
  other.format = tessaly::SourceFormat::macosMessagesFolder;
  tessaly::SourceRegistry(alone.home.setting("sources.json"), {other}).save();
  const std::string before = tessaly::FileSystem::readFile(alone.home.setting("sources.json"));
  alone.home.defaults->setValue("archiveOwner", QStringLiteral("ann"));
  alone.make();
  EXPECT_FALSE(test::connectThisMac(*alone.sources));
  settle();
  EXPECT_FALSE(alone.sources->thisMacSource());
  EXPECT_EQ(alone.state->lastError(),
            "the owner \"ann\" cannot be registered: its key in the keyring would be the one of the owner \"Ann\" "
            "(source old), since owner names that differ only in case, in Unicode form, in blanks at either end or "
            "in \":\" against \"_\" name one key");
  EXPECT_EQ(tessaly::FileSystem::readFile(alone.home.setting("sources.json")), before);
  EXPECT_TRUE(alone.finishes.empty());
}

}  // namespace
}  // namespace penwold
