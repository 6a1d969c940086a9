#include "ingest/StreamingMerger.h"

#include <gtest/gtest.h>

#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

VorpMessage message(const std::string& guid, std::vector<std::string> seenIn = {"src"}) {
  return VorpMessage{guid, "alice", "hello " + guid, std::nullopt, 0, false, "+15550000000",
                     std::nullopt, std::nullopt, "iMessage", {}, std::move(seenIn)};
}

VorpAttachment attachment(const std::string& guid) {
  return VorpAttachment(guid, std::nullopt, std::nullopt, std::nullopt, 1, "alice", {"src"}, std::nullopt, std::nullopt);
}

// Counts committed transactions on the store's connection.
struct CommitCounter {
  int commits = 0;
  explicit CommitCounter(VorpStore& store) {
    sqlite3_commit_hook(
        store.db(),
        [](void* self) {
          static_cast<CommitCounter*>(self)->commits += 1;
          return 0;
        },
        this);
  }
};

class StreamingMergerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<VorpStore> store = std::make_shared<VorpStore>(dir.file("alice/vorp.db"));
};

TEST_F(StreamingMergerTest, WritesFullBatchesDuringAcceptAndTheRestInFinish) {
  struct Case {
    int rows;
    int commitsBeforeFinish;
    int commitsInFinish;  // the rebuild of the search index commits too
  } cases[] = {{12000, 2, 2}, {5000, 1, 1}, {0, 0, 0}};  // a complete index is not rebuilt
  int base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    StreamingMerger merger(store, 5000);
    CommitCounter counter(*store);
    for (int i = 0; i < c.rows; ++i) merger.accept(message("G" + std::to_string(base + i)));
    EXPECT_EQ(counter.commits, c.commitsBeforeFinish);
    const auto stats = merger.finish();
    EXPECT_EQ(counter.commits, c.commitsBeforeFinish + c.commitsInFinish);
    EXPECT_EQ(stats.totalRowsRead, c.rows);
    EXPECT_EQ(stats.newMessages + stats.duplicatesCollapsed, stats.totalRowsRead);
    base += c.rows;
  }
  EXPECT_EQ(store->messageCount(), 17000);
}

TEST_F(StreamingMergerTest, CountsSourcesAndDuplicates) {
  StreamingMerger merger(store, 2);
  merger.accept(message("A", {"s1", "s2"}));
  merger.accept(message("A", {"s2"}));
  merger.accept(message("B", {}));
  const auto stats = merger.finish();
  EXPECT_EQ(stats.totalRowsRead, 3);
  EXPECT_EQ(stats.newMessages, 2);
  EXPECT_EQ(stats.duplicatesCollapsed, 1);
  EXPECT_EQ(stats.rowsBySource, (std::map<std::string, int64_t>{{"s1", 1}, {"s2", 2}}));
}

TEST_F(StreamingMergerTest, AttachmentsFlushIndependentlyOfMessages) {
  StreamingMerger merger(store, 5000);
  CommitCounter counter(*store);
  for (int i = 0; i < 10; ++i) merger.accept(message("M" + std::to_string(i)));
  for (int i = 0; i < 6000; ++i) merger.accept(attachment("A" + std::to_string(i)));
  EXPECT_EQ(counter.commits, 1);  // the 5000th attachment
  EXPECT_EQ(store->messageCount(), 0);
  const auto stats = merger.finish();
  EXPECT_EQ(stats.attachmentRowsRead, 6000);
  EXPECT_EQ(stats.newAttachments, 6000);
  EXPECT_EQ(store->messageCount(), 10);
}

TEST_F(StreamingMergerTest, FailedBatchKeepsItsRowsForTheNextFlush) {
  store->exec(
      "CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON message WHEN NEW.guid = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  StreamingMerger merger(store, 2);
  merger.accept(message("OK1"));
  EXPECT_THROW(merger.accept(message("BAD")), VorpError);
  auto stats = merger.currentStats();
  EXPECT_EQ(stats.totalRowsRead, 2);
  EXPECT_EQ(stats.newMessages, 0);
  EXPECT_EQ(store->messageCount(), 0);

  store->exec("DROP TRIGGER refuse_bad;");
  merger.accept(message("OK2"));  // the kept rows and the new one go in one batch
  stats = merger.finish();
  EXPECT_EQ(stats.newMessages, 3);
  EXPECT_EQ(store->messageCount(), 3);
  // The index was rebuilt: the merged texts are searchable.
  EXPECT_EQ(store->searchCount("OK2", std::nullopt), 1);
}

// A batch is indexed alongside while the limit holds even if all its rows
// are new; a batch that could pass it and adds rows leaves them, and the
// whole index, to the rebuild in finish(). What a run stopped before
// finish() leaves is an index recorded incomplete, never one that misses
// rows unsaid.
TEST_F(StreamingMergerTest, IndexesAlongsideWithinTheLimitAndLeavesTheRestToOneRebuild) {
  {
    StreamingMerger first(store, 5000);
    for (int i = 0; i < 10; ++i) first.accept(message("OLD" + std::to_string(i)));
    first.finish();
  }
  ASSERT_TRUE(store->searchIndexComplete());
  StreamingMerger merger(store, 2);
  merger.indexAlongside(5);
  CommitCounter counter(*store);
  struct Step {
    std::vector<std::string> guids;
    bool completeAfter;
  } steps[] = {
      {{"N1", "N2"}, true},      // 2 of 5 indexed
      {{"OLD1", "OLD2"}, true},  // merged again: nothing to index
      {{"N3", "N4"}, true},      // 4 of 5
      {{"OLD3", "OLD4"}, true},  // could pass the limit, but adds nothing
      {{"N5", "N6"}, false},     // left to the rebuild
      {{"N7", "N8"}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.guids[0]);
    for (const std::string& guid : step.guids) merger.accept(message(guid, {"other"}));
    EXPECT_EQ(store->searchIndexComplete(), step.completeAfter);
  }
  EXPECT_EQ(counter.commits, 6);
  merger.finish();
  EXPECT_EQ(counter.commits, 7);  // the rebuild
  EXPECT_TRUE(store->searchIndexComplete());
  for (const char* guid : {"N1", "N4", "N5", "N8", "OLD2"}) EXPECT_EQ(store->searchCount(guid, std::nullopt), 1);
}

}  // namespace
}  // namespace tessaly
