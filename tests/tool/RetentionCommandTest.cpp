// retention: the advice rests on the messages archived from the registered
// live source, and an unreadable live database never leads to "shorten".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "store/VorpStore.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

using test::runQxctl;

const std::string kArchiveFirst12 =
    "Do not change this setting yet. The archive is behind the live database by about 12 messages. Run a scan first.";

class RetentionCommand : public ::testing::Test {
 protected:
  tessaly::test::TempDir home;
  tessaly::test::ScopedEnvironment env{"HOME", home.path()};
  tessaly::test::ScopedEnvironment lang{"LANG", std::string("C")};
  std::string messages = home.path() + "/Library/Messages";

  void SetUp() override {
    fixture::writePlist(home.path() + "/Library/Preferences/com.apple.MobileSMS.plist",
                        {fixture::PlistEntry::integerEntry("SSKeepMessages", 365)}, fixture::PlistForm::binary);
    fixture::MessagesDatabaseOptions o;
    o.messageCount = 12;
    o.attachmentCount = 0;
    fixture::generateMessagesDatabase(messages + "/chat.db", o);
    test::writeRegistry(home.file("sources.json"),
                        {test::sourceOf("live", "o", messages, SourceFormat::liveChatDB),
                         test::sourceOf("old", "o", "/old", SourceFormat::macosMessagesFolder)});
  }
  void archive(int fromLive, int fromOther) {
    VorpStore store(home.file("dest/o/vorp.db"));
    std::vector<VorpMessage> batch;
    for (int i = 0; i < fromLive; ++i) batch.push_back(tessaly::test::message("l" + std::to_string(i), "o", {"live"}));
    for (int i = 0; i < fromOther; ++i) batch.push_back(tessaly::test::message("x" + std::to_string(i), "o", {"old"}));
    store.mergeBatch(batch);
  }
  std::string lastLine(const std::string& out) {
    const size_t end = out.size() - 1;
    return out.substr(out.rfind('\n', end - 1) + 1, end - out.rfind('\n', end - 1) - 1);
  }
};

TEST_F(RetentionCommand, AnArchiveOfOtherSourcesDoesNotCoverTheLiveWindow) {
  archive(0, 40);
  const auto r = runQxctl({"retention", "--dest", home.file("dest"), "--owner", "o", "--registry",
                           home.file("sources.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("KEEP MESSAGES: One Year\n  read from com.apple.MobileSMS / SSKeepMessages\n\n"
                        "  live database:  12 messages, oldest ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  this archive:   40 messages\n"), std::string::npos);
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive is behind the live database by about 0 messages. Run a scan "
            "first.");
}

TEST_F(RetentionCommand, TheLiveSourcesOwnMessagesCoverIt) {
  archive(12, 0);
  const auto r = runQxctl({"retention", "--dest", home.file("dest"), "--owner", "o", "--registry",
                           home.file("sources.json")});
  EXPECT_EQ(lastLine(r.out).rfind("Your Mac keeps 365 days and this archive already covers that.", 0), 0u) << r.out;
  // Without the registry nothing shows which messages came from the live
  // database, so no shorter window is advised.
  const auto noRegistry = runQxctl({"retention", "--dest", home.file("dest"), "--owner", "o"});
  EXPECT_EQ(lastLine(noRegistry.out).rfind("Do not change this setting yet.", 0), 0u);
}

TEST_F(RetentionCommand, AnUnreadableLiveDatabaseIsSaidAndNeverShortens) {
  archive(12, 0);
  // Root reads any file, so a folder at the database's path stands for one
  // this process may not read.
  std::filesystem::remove(messages + "/chat.db");
  FileSystem::createFolders(messages + "/chat.db");
  const auto r = runQxctl({"retention", "--dest", home.file("dest"), "--owner", "o", "--registry",
                           home.file("sources.json")});
  EXPECT_NE(r.out.find("\n  live database:  not readable by this process\n"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out).rfind("Do not change this setting yet.", 0), 0u);
}

TEST_F(RetentionCommand, JsonFormAndNoOptions) {
  const auto r = runQxctl({"retention", "--json"});
  EXPECT_EQ(r.status, 0);
  const Json j = JsonRead::parse(r.out);
  EXPECT_EQ(j["setting"], JsonRead::parse(R"({"days":{"_0":365}})"));
  EXPECT_EQ(j["liveMessages"], 12);
  EXPECT_EQ(j["archivedMessages"], 0);
  EXPECT_TRUE(j["liveOldest"].is_string());
  EXPECT_FALSE(j.contains("archiveOldest"));
  // --owner without --dest is ignored; no archive is created anywhere.
  const auto o = runQxctl({"retention", "--owner", "o"});
  EXPECT_NE(o.out.find("\n  this archive:   0 messages\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::qxctl
