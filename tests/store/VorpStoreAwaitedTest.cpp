// The archive's record of the attachment files it waits for: why it waits
// for each, what a run that did not copy leaves to the next one that does,
// and a shorter copy that never takes the place of a whole one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using State = VorpStore::AwaitedState;
using test::queryFile;
using test::SqlRow;

class VorpStoreAwaitedTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string path = dir.file("alice/vorp.db");

  void addAttachments(VorpStore& store, const std::vector<std::string>& guids) {
    std::vector<VorpAttachment> rows;
    for (const std::string& guid : guids) {
      VorpAttachment a = test::attachment(guid, "alice", {"mac"});
      a.totalBytes = 14551;
      rows.push_back(a);
    }
    store.mergeBatch(rows);
  }
  std::vector<SqlRow> awaited() const {
    return queryFile(path, "SELECT guid, source_id, source_path, state FROM attachment_awaited ORDER BY guid");
  }
  static VorpStore::AwaitedAttachment waiting(const std::string& guid, State state,
                                              std::optional<std::string> hash = std::nullopt) {
    return {guid, "mac", "~/Library/Messages/Attachments/" + guid, state, std::move(hash)};
  }
};

// An archive made before the states gains the column; every file it waited
// for was not on disk, and no computer's own.
TEST_F(VorpStoreAwaitedTest, AnArchiveWithoutStatesWaitsForEachFileAsNotOnDisk) {
  { VorpStore store(path); }
  test::execFile(path,
                 "DROP TABLE attachment_awaited;"
                 "CREATE TABLE attachment_awaited (guid TEXT PRIMARY KEY, source_id TEXT NOT NULL, "
                 "source_path TEXT NOT NULL);"
                 "INSERT INTO attachment_awaited VALUES ('OLD', 'mac', '~/x.jpg');");
  {
    // Looked at, it is not changed.
    VorpStore inspecting(path, VorpStore::OpenMode::inspect);
    const std::vector<VorpStore::AwaitedAttachment> seen = inspecting.awaitedAttachments();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].state, State::notOnDisk);
  }
  VorpStore store(path);
  EXPECT_EQ(awaited(), (std::vector<SqlRow>{{"OLD", "mac", "~/x.jpg", "not-on-disk"}}));
  const std::vector<VorpStore::AwaitedAttachment> seen = store.awaitedAttachments();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, State::notOnDisk);
  // No computer was told: every computer counts it.
  EXPECT_EQ(seen[0].machineID, std::nullopt);
}

// What a run read without copying waits for the next run that copies: not
// an attachment stored already, and not one already waited for for another
// reason.
TEST_F(VorpStoreAwaitedTest, RowsReadWithoutCopyingAreWaitedForUnlessStoredOrWaitedForAlready) {
  VorpStore store(path);
  addAttachments(store, {"NEW", "STORED", "ABSENT", "REFUSED"});
  store.recordAttachmentCopy({{"STORED", "hash-of-stored"}},
                             {waiting("ABSENT", State::notOnDisk), waiting("REFUSED", State::refused)});
  store.recordAttachmentsNotCopied({waiting("NEW", State::notOnDisk), waiting("STORED", State::notOnDisk),
                                    waiting("ABSENT", State::notOnDisk), waiting("REFUSED", State::notOnDisk)});
  EXPECT_EQ(awaited(), (std::vector<SqlRow>{{"ABSENT", "mac", "~/Library/Messages/Attachments/ABSENT", "not-on-disk"},
                                            {"NEW", "mac", "~/Library/Messages/Attachments/NEW", "not-looked-for"},
                                            {"REFUSED", "mac", "~/Library/Messages/Attachments/REFUSED", "refused"}}));
  const std::vector<VorpStore::AwaitedAttachment> seen = store.awaitedAttachments();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].guid, "ABSENT");  // in the order first waited for
  EXPECT_EQ(seen[1].guid, "REFUSED");
  EXPECT_EQ(seen[2].state, State::notLookedFor);
}

// A file that rows of several sources name is waited for at each place they
// recorded, each once: a phone records another path than a Mac. A run that
// did not copy adds the places it read to a file waited for already; a copy
// records the places it looked at.
TEST_F(VorpStoreAwaitedTest, AFileIsWaitedForAtEveryPlaceASourceNamedIt) {
  using Place = VorpStore::AwaitedAttachment::Place;
  VorpStore store(path);
  addAttachments(store, {"SHARED", "COPIED"});
  const std::string phonePath = "~/Library/SMS/Attachments/SHARED";
  VorpStore::AwaitedAttachment fromPhone{"SHARED", "phone", phonePath, State::notOnDisk};
  store.recordAttachmentsNotCopied(
      {waiting("SHARED", State::notOnDisk), fromPhone, waiting("SHARED", State::notOnDisk)});
  const auto placesOf = [&](const std::string& guid) {
    for (const VorpStore::AwaitedAttachment& a : store.awaitedAttachments())
      if (a.guid == guid) {
        std::vector<Place> places{{a.sourceID, a.sourcePath}};
        places.insert(places.end(), a.morePlaces.begin(), a.morePlaces.end());
        return places;
      }
    return std::vector<Place>{};
  };
  const Place mac{"mac", "~/Library/Messages/Attachments/SHARED"};
  EXPECT_EQ(placesOf("SHARED"), (std::vector<Place>{mac, {"phone", phonePath}}));
  // Read again, from a third source: the place is added, the state stays.
  store.recordAttachmentsNotCopied({{"SHARED", "copy", "~/elsewhere/SHARED"}, fromPhone});
  EXPECT_EQ(placesOf("SHARED"), (std::vector<Place>{mac, {"phone", phonePath}, {"copy", "~/elsewhere/SHARED"}}));
  EXPECT_EQ(awaited()[0][3], "not-looked-for");

  VorpStore::AwaitedAttachment copied = waiting("COPIED", State::beingWritten, "short-hash");
  copied.morePlaces = {{"phone", phonePath}};
  store.recordAttachmentCopy({}, {copied});
  EXPECT_EQ(placesOf("COPIED"),
            (std::vector<Place>{{"mac", "~/Library/Messages/Attachments/COPIED"}, {"phone", phonePath}}));
}

// A file still being written is pointed at while it is waited for; once
// stored whole, the row points at the whole file and nothing waits. A
// shorter copy never takes the place of a whole one stored before.
TEST_F(VorpStoreAwaitedTest, AShorterCopyIsPointedAtUntilTheWholeFileButNeverReplacesOne) {
  VorpStore store(path);
  addAttachments(store, {"GROWING", "WHOLE"});
  store.recordAttachmentCopy({{"WHOLE", "whole-hash"}}, {waiting("GROWING", State::beingWritten, "short-hash")});
  const auto hashes = [&] { return queryFile(path, "SELECT guid, content_hash FROM attachment ORDER BY guid"); };
  EXPECT_EQ(hashes(), (std::vector<SqlRow>{{"GROWING", "short-hash"}, {"WHOLE", "whole-hash"}}));
  const std::vector<VorpStore::AwaitedAttachment> seen = store.awaitedAttachments();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, State::beingWritten);
  const std::map<std::string, VorpStore::AttachmentRef> rows = store.attachmentRows({"GROWING", "NONE"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at("GROWING").contentHash, "short-hash");
  EXPECT_EQ(rows.at("GROWING").totalBytes, 14551);

  // Longer, still short: pointed at instead.
  store.recordAttachmentCopy({}, {waiting("GROWING", State::beingWritten, "longer-hash")});
  EXPECT_EQ(hashes()[0][1], "longer-hash");
  // A whole one stored before stays.
  store.recordAttachmentCopy({}, {waiting("WHOLE", State::beingWritten, "short-of-whole")});
  EXPECT_EQ(hashes()[1][1], "whole-hash");

  store.recordAttachmentCopy({{"GROWING", "grown-hash"}}, {});
  EXPECT_EQ(hashes(), (std::vector<SqlRow>{{"GROWING", "grown-hash"}, {"WHOLE", "whole-hash"}}));
  EXPECT_TRUE(awaited().empty());
}

}  // namespace
}  // namespace tessaly
