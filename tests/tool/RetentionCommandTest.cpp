// retention: the advice rests on every message of the live database being in
// the archive, compared guid by guid, with a registered source reading the
// live database; an unreadable live database never leads to "shorten".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "store/ReadOnlyDatabase.h"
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
                        {test::makeSource("live", "o", messages, SourceFormat::liveChatDB),
                         test::makeSource("old", "o", "/old", SourceFormat::macosMessagesFolder)});
  }
  // Archives the first `fromLive` messages of the live database and
  // `fromOther` messages it does not hold.
  void archive(int fromLive, int fromOther) {
    std::vector<std::string> live;
    ReadOnlyDatabase db(messages + "/chat.db");
    db.query("SELECT guid FROM message ORDER BY ROWID", {},
             [&](const ReadOnlyDatabase::Row& row) { live.push_back(*row.string(0)); });
    VorpStore store(home.file("dest/o/vorp.db"));
    std::vector<VorpMessage> batch;
    for (int i = 0; i < fromLive; ++i) batch.push_back(tessaly::test::message(live.at(i), "o", {"live"}));
    for (int i = 0; i < fromOther; ++i) batch.push_back(tessaly::test::message("x" + std::to_string(i), "o", {"old"}));
    store.mergeBatch(batch);
  }
  test::QxctlResult retention(bool withRegistry = true) {
    std::vector<std::string> args{"retention", "--dest", home.file("dest"), "--owner", "o"};
    if (withRegistry) args.insert(args.end(), {"--registry", home.file("sources.json")});
    return runQxctl(args);
  }
  std::string lastLine(const std::string& out) {
    const size_t end = out.size() - 1;
    return out.substr(out.rfind('\n', end - 1) + 1, end - out.rfind('\n', end - 1) - 1);
  }
};

TEST_F(RetentionCommand, AnArchiveOfOtherMessagesDoesNotCoverTheLiveWindow) {
  archive(0, 40);
  const auto r = retention();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("KEEP MESSAGES: One Year\n  read from com.apple.MobileSMS / SSKeepMessages\n\n"
                        "  live database:  12 messages, oldest ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  this archive:   40 messages\n"), std::string::npos);
  EXPECT_EQ(lastLine(r.out), kArchiveFirst12);
}

// As many messages as the live database, but not the same ones.
TEST_F(RetentionCommand, EqualCountsOfDifferentMessagesDoNotCoverIt) {
  archive(11, 1);
  const auto r = retention();
  EXPECT_NE(r.out.find("\n  this archive:   12 messages\n"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out),
            "Do not change this setting yet. The archive is behind the live database by about 1 messages. Run a scan "
            "first.");
}

TEST_F(RetentionCommand, EveryLiveMessageArchivedCoversIt) {
  archive(12, 3);
  EXPECT_EQ(lastLine(retention().out).rfind("Your Mac keeps 365 days and this archive already covers that.", 0), 0u);
}

// What stands in the way of a comparison is said, never "about 0 messages".
TEST_F(RetentionCommand, WithoutWhatTheComparisonNeedsTheAdviceSaysSo) {
  archive(12, 0);
  const std::string needsAll =
      "Do not change this setting yet. Whether the archive holds every message of the live database is checked only "
      "with the source list and the archive: run qxctl retention --registry <sources.json> --dest <dir> --owner "
      "<name>.";
  EXPECT_EQ(lastLine(retention(false).out), needsAll);
  EXPECT_EQ(lastLine(runQxctl({"retention"}).out), needsAll);

  test::writeRegistry(home.file("sources.json"), {test::makeSource("old", "o", "/old", SourceFormat::macosMessagesFolder),
                                                  test::makeSource("live", "p", messages, SourceFormat::liveChatDB)});
  EXPECT_EQ(lastLine(retention().out),
            "Do not change this setting yet. No source of o in " + home.file("sources.json") +
                " reads the live database, so nothing archives what arrives there.");
}

TEST_F(RetentionCommand, AnUnreadableLiveDatabaseIsSaidAndNeverShortens) {
  archive(12, 0);
  // Root reads any file, so a folder at the database's path stands for one
  // this process may not read.
  std::filesystem::remove(messages + "/chat.db");
  FileSystem::createFolders(messages + "/chat.db");
  const auto r = retention();
  EXPECT_NE(r.out.find("\n  live database:  not readable by this process\n"), std::string::npos) << r.out;
  EXPECT_EQ(lastLine(r.out).rfind("Do not change this setting yet.", 0), 0u);
}

// The headline counts what only the archive holds message by message, as the
// advice does: the archive's messages that the live database does not hold,
// never the difference of the two counts.
TEST_F(RetentionCommand, TheHeadlineCountsTheMessagesOnlyInTheArchive) {
  const std::string year = "Your Mac deletes messages older than one year. ";
  struct Case {
    int fromLive;
    int fromOther;
    std::string headline;
  };
  const Case cases[] = {
      {0, 40, year + "40 messages exist only in this archive."},  // the counts said 28
      {6, 6, year + "6 messages exist only in this archive."},    // the counts said none
      {12, 3, year + "3 messages exist only in this archive."},
      {12, 0, year + "This archive is what keeps them."},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(home.file("dest"));
    archive(c.fromLive, c.fromOther);
    for (const bool withRegistry : {true, false}) {
      const auto r = retention(withRegistry);
      EXPECT_NE(r.out.find("\n" + c.headline + "\n"), std::string::npos) << r.out;
    }
    const auto j = runQxctl({"retention", "--json", "--dest", home.file("dest"), "--owner", "o"});
    EXPECT_EQ(JsonRead::parse(j.out)["onlyInArchive"], c.fromOther) << c.headline;
  }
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
