// Merges into the archive store: the column rules on conflict, the source
// lists, batch counts, all-or-nothing batches, and the run records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::attachment;
using test::message;
using test::queryAll;
using test::queryValue;
using test::SqlRow;
using Messages = std::vector<VorpMessage>;
using Attachments = std::vector<VorpAttachment>;
using Text = std::optional<std::string>;

class VorpStoreMerge : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<VorpStore> store = std::make_shared<VorpStore>(tmp.file("vorp.db"));

  SqlRow messageRow(const std::string& guid) {
    const auto rows = queryAll(store->db(),
                               "SELECT guid, owner, text, date, raw_date, is_from_me, handle, chat_identifier, "
                               "chat_display_name, service, seen_in FROM message WHERE guid='" +
                                   guid + "';");
    return rows.empty() ? SqlRow{} : rows[0];
  }
  SqlRow attachmentRow(const std::string& guid) {
    const auto rows = queryAll(store->db(),
                               "SELECT owner, original_filename, mime_type, total_bytes, content_hash, seen_in, "
                               "had_source_file FROM attachment WHERE guid='" +
                                   guid + "';");
    return rows.empty() ? SqlRow{} : rows[0];
  }
  std::string value(const std::string& sql) { return queryValue(store->db(), sql); }
};

TEST_F(VorpStoreMerge, ASecondSourceFillsGapsAndAppendsToTheSourceList) {
  VorpMessage first = message("g1", "alice", {"b"}, "first", 1000.9);
  first.rawDate = 11;
  first.isFromMe = true;
  VorpMessage second = message("g1", "bob", {"a"}, "first", 2000);
  second.rawDate = 22;
  second.handle = "+15550001";
  second.chatIdentifier = "chat1";
  second.chatDisplayName = "Family";
  second.service = "iMessage";

  EXPECT_EQ(store->mergeBatch(Messages{first}), (VorpStore::BatchOutcome{1, 0}));
  EXPECT_EQ(store->mergeBatch(Messages{second}), (VorpStore::BatchOutcome{0, 1}));
  // guid, owner, raw_date and is_from_me stay; text and date stay; the gaps
  // are filled; the list keeps the order in which sources first came.
  EXPECT_EQ(messageRow("g1"),
            (SqlRow{"g1", "alice", "first", "1000", "11", "1", "+15550001", "chat1", "Family", "iMessage", "b,a"}));

  // The same source again changes nothing and still counts as merged; a
  // third source cannot replace values that are already there.
  EXPECT_EQ(store->mergeBatch(Messages{message("g1", "alice", {"b"})}), (VorpStore::BatchOutcome{0, 1}));
  VorpMessage third = message("g1", "alice", {"c"}, "", 3000);
  third.handle = "+15550002";
  third.service = "SMS";
  store->mergeBatch(Messages{third});
  EXPECT_EQ(messageRow("g1"),
            (SqlRow{"g1", "alice", "first", "1000", "11", "1", "+15550001", "chat1", "Family", "iMessage", "b,a,c"}));
}

TEST_F(VorpStoreMerge, TextRulesOnConflict) {
  struct Case {
    Text existing, incoming, stored;
  };
  const std::vector<Case> cases{
      {"", "new", "new"},
      {std::nullopt, "new", "new"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"kept", "new", "kept"},
      {"kept", std::nullopt, "kept"},
      {"", std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string guid = fmt::format("t{}", i);
    store->mergeBatch(Messages{message(guid, "alice", {"a"}, cases[i].existing)});
    store->mergeBatch(Messages{message(guid, "alice", {"b"}, cases[i].incoming)});
    EXPECT_EQ(messageRow(guid)[2], cases[i].stored) << "case " << i;
  }
}

// A source is listed for a message only when it holds the text the archive
// keeps (or either text is empty), whether the merge rewrites the row or its
// list alone; texts are compared whole, NUL bytes and all.
TEST_F(VorpStoreMerge, ASourceIsListedOnlyWhereItHoldsTheKeptText) {
  using namespace std::string_literals;
  struct Case {
    Text existing, incoming;
    const char* sources;
  };
  const std::vector<Case> cases{
      {"same", "same", "a,b"},
      {"kept", "other", "a"},
      {"kept", "", "a,b"},
      {"kept", std::nullopt, "a,b"},
      {"", "new", "a,b"},
      {std::nullopt, "new", "a,b"},
      {"a\0b"s, "a\0b"s, "a,b"},
      {"a\0b"s, "a\0c"s, "a"},
      {"a"s, "a\0b"s, "a"},
      {"a\0b"s, "a"s, "a"},
  };
  for (const bool fillsHandle : {false, true}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(fmt::format("case {}, {}", i, fillsHandle ? "row rewritten" : "list alone"));
      const std::string guid = fmt::format("{}{}", fillsHandle ? "h" : "l", i);
      store->mergeBatch(Messages{message(guid, "alice", {"a"}, cases[i].existing, 1000)});
      VorpMessage incoming = message(guid, "alice", {"b"}, cases[i].incoming, 1000);
      if (fillsHandle) incoming.handle = "+1";
      store->mergeBatch(Messages{incoming});
      EXPECT_EQ(messageRow(guid)[10], cases[i].sources);
    }
  }
  EXPECT_EQ(store->corroboratedCount(), 2 * 6);
}

TEST_F(VorpStoreMerge, SourceIdsMatchOnlyAsWholeExactElements) {
  // "_" is no wildcard and case matters; a record's own list is sorted.
  store->mergeBatch(Messages{message("g1", "alice", {"axb"}), message("g2", "alice", {"A"}),
                             message("g3", "alice", {"z", "m"}), message("g4", "alice", {"ab"})});
  store->mergeBatch(Messages{message("g1", "alice", {"a_b"}), message("g2", "alice", {"a"}),
                             message("g3", "alice", {"m"}), message("g4", "alice", {"a"})});
  EXPECT_EQ(messageRow("g1")[10], "axb,a_b");
  EXPECT_EQ(messageRow("g2")[10], "A,a");
  EXPECT_EQ(messageRow("g3")[10], "m,z");
  EXPECT_EQ(messageRow("g4")[10], "ab,a");

  store->mergeBatch(Attachments{attachment("x1", "alice", {"axb"}), attachment("x2", "alice", {"A"})});
  store->mergeBatch(Attachments{attachment("x1", "alice", {"a_b"}), attachment("x2", "alice", {"a"})});
  EXPECT_EQ(attachmentRow("x1")[5], "axb,a_b");
  EXPECT_EQ(attachmentRow("x2")[5], "A,a");
}

TEST_F(VorpStoreMerge, BatchCountsAddUpToTheBatchSize) {
  store->mergeBatch(Messages{message("old", "alice", {"a"})});
  const Messages batch{message("n1", "alice", {"a"}), message("old", "alice", {"b"}), message("n2", "alice", {"a"}),
                       message("n1", "alice", {"c"})};
  EXPECT_EQ(store->mergeBatch(batch), (VorpStore::BatchOutcome{2, 2}));
  EXPECT_EQ(value("SELECT seen_in FROM message WHERE guid='n1';"), "a,c");
}

// Reading a source whole again re-merges rows the store already holds: a
// row that the merge would leave as it is must not be written at all, and
// one that gains only a source must not rewrite its index entries.
TEST_F(VorpStoreMerge, RowsMergedAgainAreWrittenOnlyWhereTheMergeChangesThem) {
  Messages mac, phone;
  for (int i = 0; i < 20; ++i) {
    mac.push_back(message(fmt::format("g{}", i), "alice", {"mac"}, fmt::format("text {}", i), 1000 + i));
    phone.push_back(message(fmt::format("g{}", i), "alice", {"phone"}, fmt::format("text {}", i), 1000 + i));
  }
  store->mergeBatch(mac);
  const int before = sqlite3_total_changes(store->db());
  EXPECT_EQ(store->mergeBatch(mac), (VorpStore::BatchOutcome{0, 20}));
  EXPECT_EQ(sqlite3_total_changes(store->db()), before);

  EXPECT_EQ(store->mergeBatch(phone), (VorpStore::BatchOutcome{0, 20}));
  EXPECT_EQ(sqlite3_total_changes(store->db()), before + 20);
  EXPECT_EQ(messageRow("g7"), (SqlRow{"g7", "alice", "text 7", "1007", "0", "0", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, "mac,phone"}));
  EXPECT_EQ(store->mergeBatch(phone), (VorpStore::BatchOutcome{0, 20}));
  EXPECT_EQ(sqlite3_total_changes(store->db()), before + 20);
}

// Each kind of change a merge can make to a stored row, in one batch that
// also names one guid twice: the rows end as the column rules say.
TEST_F(VorpStoreMerge, EveryColumnRuleHoldsForRowsMergedAgainInOneBatch) {
  store->mergeBatch(Messages{message("d", "alice", {"mac"}, "no date", std::nullopt),
                             message("t", "alice", {"mac"}, "", 1000), message("e", "alice", {"mac"}, "kept", 1000)});
  VorpMessage handle = message("e", "alice", {"mac"}, "other", 1000);
  handle.handle = "+1";
  const Messages again{message("d", "alice", {"phone"}, "other", 2000),
                       message("e", "alice", {"phone"}),
                       message("t", "alice", {"mac"}, "filled", 1000),
                       message("e", "alice", {"pad"}),
                       message("e", "alice", {}),
                       handle};
  // "t" gains its text; the other texts of "d" and "e" are kept as versions.
  EXPECT_EQ(store->mergeBatch(again), (VorpStore::BatchOutcome{0, 6, 1, 2}));
  // "phone" holds another text under "d": it is not listed as holding it.
  EXPECT_EQ(messageRow("d"), (SqlRow{"d", "alice", "no date", "2000", "0", "0", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, "mac"}));
  EXPECT_EQ(messageRow("t")[2], "filled");
  EXPECT_EQ(messageRow("t")[10], "mac");
  EXPECT_EQ(messageRow("e"), (SqlRow{"e", "alice", "kept", "1000", "0", "0", "+1", std::nullopt, std::nullopt,
                                     std::nullopt, "mac,phone,pad"}));
  EXPECT_EQ(value("SELECT count(*) FROM message WHERE handle = '+1';"), "1");  // its index entry too
}

TEST_F(VorpStoreMerge, ANewRowIsCountedAsInsertedWhateverTheLastInsertElsewhere) {
  // After one message and two attachments, the next message row gets the
  // rowid the last attachment got.
  store->mergeBatch(Messages{message("m1", "alice", {"a"})});
  store->mergeBatch(Attachments{attachment("a1", "alice", {"a"}), attachment("a2", "alice", {"a"})});
  EXPECT_EQ(store->mergeBatch(Messages{message("m2", "alice", {"a"})}), (VorpStore::BatchOutcome{1, 0}));
  EXPECT_EQ(value("SELECT rowid FROM message WHERE guid='m2';"), "2");
}

TEST_F(VorpStoreMerge, ABatchWhoseSeventhRowFailsLeavesNoRowOfTheBatch) {
  store->mergeBatch(Messages{message("before", "alice", {"a"})});
  store->exec(
      "CREATE TRIGGER refuse_seventh BEFORE INSERT ON message WHEN NEW.guid = 'g7' "
      "BEGIN SELECT RAISE(ABORT, 'seventh row refused'); END;");
  Messages batch;
  for (int i = 1; i <= 10; ++i) batch.push_back(message(fmt::format("g{}", i), "alice", {"a"}));
  batch.push_back(message("before", "alice", {"b"}));
  try {
    store->mergeBatch(batch);
    FAIL() << "batch stored";
  } catch (const VorpError& e) {
    EXPECT_STREQ(e.what(), "sqlite: mergeBatch step: seventh row refused");
  }
  EXPECT_EQ(store->messageCount(), 1);
  EXPECT_EQ(value("SELECT seen_in FROM message WHERE guid='before';"), "a");

  // The transaction is gone: the next batch runs normally.
  store->exec("DROP TRIGGER refuse_seventh;");
  EXPECT_EQ(store->mergeBatch(batch), (VorpStore::BatchOutcome{10, 1}));
}

TEST_F(VorpStoreMerge, EmptyBatchesTouchNothing) {
  // Another store holds the write lock: an empty batch must not ask for it.
  auto other = std::make_shared<VorpStore>(store->path());
  other->exec("BEGIN IMMEDIATE;");
  EXPECT_EQ(store->mergeBatch(Messages{}), (VorpStore::BatchOutcome{0, 0}));
  EXPECT_EQ(store->mergeBatch(Attachments{}), 0);
  other->exec("ROLLBACK;");
}

TEST_F(VorpStoreMerge, AttachmentColumnRulesAndLinks) {
  VorpAttachment first = attachment("x1", "alice", {"a"}, "m1");
  first.hadSourceFile = true;
  first.mimeType = "image/jpeg";
  VorpAttachment unknown = attachment("x2", "alice", {"a"});  // no file flag, no size, no link
  VorpAttachment sized = attachment("x3", "alice", {"a"}, "m1");
  sized.totalBytes = 300;
  sized.hadSourceFile = false;
  EXPECT_EQ(store->mergeBatch(Attachments{first, unknown, sized}), 3);
  EXPECT_EQ(attachmentRow("x2")[6], std::nullopt);
  store->setAttachmentHash("x1", "abc123");

  VorpAttachment again = attachment("x1", "bob", {"b"}, "m1");
  again.hadSourceFile = false;
  again.originalFilename = "IMG_1.jpg";
  again.mimeType = "image/png";
  again.totalBytes = 500;
  VorpAttachment unknownAgain = attachment("x2", "alice", {"b"}, "m2");
  VorpAttachment sizedAgain = attachment("x3", "alice", {"b"}, "m1");
  sizedAgain.totalBytes = 900;
  sizedAgain.hadSourceFile = true;
  EXPECT_EQ(store->mergeBatch(Attachments{again, unknownAgain, sizedAgain}), 3);

  // owner and hash stay; a missing name is filled, a present type kept; a
  // size of 0 is replaced, a real one kept; the file flag is the larger.
  EXPECT_EQ(attachmentRow("x1"), (SqlRow{"alice", "IMG_1.jpg", "image/jpeg", "500", "abc123", "a,b", "1"}));
  EXPECT_EQ(attachmentRow("x2"), (SqlRow{"alice", std::nullopt, std::nullopt, "0", std::nullopt, "a,b", "0"}));
  EXPECT_EQ(attachmentRow("x3"), (SqlRow{"alice", std::nullopt, std::nullopt, "300", std::nullopt, "a,b", "1"}));

  // One link per pair, none without a message guid.
  EXPECT_EQ(queryAll(store->db(), "SELECT message_guid, attachment_guid FROM message_attachment ORDER BY 1, 2;"),
            (std::vector<SqlRow>{{"m1", "x1"}, {"m1", "x3"}, {"m2", "x2"}}));
}

TEST_F(VorpStoreMerge, UpsertReplacesTextUnionsSourcesAndRebuildsTheSearchIndex) {
  VorpMessage first = message("g1", "alice", {"b"}, "old words", 1000);
  store->mergeBatch(Messages{first});
  VorpMessage update = message("g1", "alice", {"c", "a"}, "fresh words", 2000);
  update.chatIdentifier = "chat1";
  update.handle = "+1";
  EXPECT_EQ(store->upsert(Messages{update, message("g2", "alice", {"a"}, "other")}), 2);
  // date and chat identifier of an existing row stay as they were.
  EXPECT_EQ(messageRow("g1"), (SqlRow{"g1", "alice", "fresh words", "1000", "0", "0", "+1", std::nullopt, std::nullopt,
                                      std::nullopt, "a,b,c"}));
  EXPECT_EQ(store->searchCount("fresh", std::nullopt), 1);
}

TEST_F(VorpStoreMerge, RunRecordsAndHashesForMissingRows) {
  store->recordRun("src-1", TimePoint::fromSeconds(1714534200.7), TimePoint::fromSeconds(1714534260), 42, std::nullopt,
                   true, std::nullopt);
  store->recordRun("src-2", TimePoint::fromSeconds(1714534200), TimePoint::fromSeconds(1714534201), 0,
                   700000000000000000LL, false, "source unreachable: /x");
  EXPECT_EQ(queryAll(store->db(),
                     "SELECT id, started_at, finished_at, source_id, messages_added, watermark, ok, error "
                     "FROM ingest_run ORDER BY id;"),
            (std::vector<SqlRow>{
                {"1", "2024-05-01T03:30:00Z", "2024-05-01T03:31:00Z", "src-1", "42", std::nullopt, "1", std::nullopt},
                {"2", "2024-05-01T03:30:00Z", "2024-05-01T03:30:01Z", "src-2", "0", "700000000000000000", "0",
                 "source unreachable: /x"}}));

  store->setAttachmentHash("nobody", "abc");
  EXPECT_EQ(value("SELECT count(*) FROM attachment;"), "0");
}

// The names of the message table's indexes, in order.
constexpr const char* indexes =
    "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
    "AND tbl_name = 'message' ORDER BY name);";

TEST(VorpStoreBulkLoad, AnEmptyStoreLoadsWithoutItsIndexesAndEveryWayOutBuildsThemAgain) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  std::string complete;
  {
    VorpStore store(path);
    complete = queryValue(store.db(), indexes);
    ASSERT_TRUE(store.beginBulkLoad());
    EXPECT_EQ(queryValue(store.db(), indexes), "sqlite_autoindex_message_1");
    store.mergeBatch(Messages{message("a", "alice", {"src"}, "hi", 1700000000.0)});
    store.endBulkLoad();
    EXPECT_EQ(queryValue(store.db(), indexes), complete);
    // A store that holds messages keeps its indexes.
    EXPECT_FALSE(store.beginBulkLoad());
    EXPECT_EQ(queryValue(store.db(), indexes), complete);
  }
  // A load that never ended (the process was killed) is mended by the next open.
  const std::string second = tmp.file("second.db");
  {
    VorpStore store(second);
    ASSERT_TRUE(store.beginBulkLoad());
    store.mergeBatch(Messages{message("b", "alice", {"src"}, "hello", 1700000000.0)});
  }
  VorpStore reopened(second);
  EXPECT_EQ(queryValue(reopened.db(), indexes), complete);
  EXPECT_EQ(reopened.messages("alice", "?", 10, 0).size(), 1u);
}

// A first run loads in batches, one transaction each, and may be killed
// between them: the next run finds a store that holds some rows and no
// indexes, merges everything again the ordinary way, and must reach the
// archive of a load that was never cut short, whatever the batch size.
// Rows come as a run reads them: one source after the other, the second
// holding some of the first one's guids with other fields.
TEST(VorpStoreBulkLoad, ALoadCutShortAtAnyBatchIsMadeWholeByTheNextRun) {
  auto withHandle = [](VorpMessage m, const char* handle) {
    m.handle = handle;
    return m;
  };
  const Messages rows{message("g3", "alice", {"mac"}, "three", 300),
                      message("g1", "alice", {"mac"}, "", 100),
                      message("g4", "alice", {"mac"}, "four", 400),
                      withHandle(message("g2", "alice", {"mac"}, "two", 200), "+1"),
                      message("g1", "alice", {"phone"}, "one", 150),
                      withHandle(message("g2", "alice", {"phone"}, "deux", std::nullopt), "+2"),
                      message("g5", "alice", {"phone"}, "five", 500),
                      message("g3", "alice", {"phone"}, std::nullopt, 300)};
  const std::string contents = "SELECT rowid, guid, owner, text, date, handle, seen_in FROM message ORDER BY rowid;";
  auto mergeInBatches = [&](VorpStore& store, size_t batch, size_t upTo) {
    VorpStore::BatchOutcome sum;
    for (size_t first = 0; first < upTo; first += batch) {
      const auto outcome =
          store.mergeBatch(Messages(rows.begin() + static_cast<ptrdiff_t>(first),
                                    rows.begin() + static_cast<ptrdiff_t>(std::min(first + batch, upTo))));
      sum.inserted += outcome.inserted;
      sum.merged += outcome.merged;
    }
    return sum;
  };

  test::TempDir tmp;
  std::vector<SqlRow> whole;
  std::string complete;
  {
    VorpStore store(tmp.file("whole.db"));
    ASSERT_TRUE(store.beginBulkLoad());
    EXPECT_EQ(mergeInBatches(store, rows.size(), rows.size()), (VorpStore::BatchOutcome{5, 3}));
    store.endBulkLoad();
    whole = queryAll(store.db(), contents);
    complete = queryValue(store.db(), indexes);
  }
  EXPECT_EQ(whole, (std::vector<SqlRow>{{"1", "g3", "alice", "three", "300", std::nullopt, "mac,phone"},
                                        {"2", "g1", "alice", "one", "100", std::nullopt, "mac,phone"},
                                        {"3", "g4", "alice", "four", "400", std::nullopt, "mac"},
                                        // "phone" holds "deux": not the kept text.
                                        {"4", "g2", "alice", "two", "200", "+1", "mac"},
                                        {"5", "g5", "alice", "five", "500", std::nullopt, "phone"}}));

  for (const size_t batch : {size_t{1}, size_t{3}, size_t{5}}) {
    SCOPED_TRACE(fmt::format("batches of {}", batch));
    const std::string path = tmp.file(fmt::format("cut{}.db", batch));
    {
      VorpStore store(path);
      ASSERT_TRUE(store.beginBulkLoad());
      mergeInBatches(store, batch, batch);
    }  // killed: the load never ends
    VorpStore next(path);
    EXPECT_FALSE(next.beginBulkLoad());
    const VorpStore::BatchOutcome again = mergeInBatches(next, batch, rows.size());
    EXPECT_EQ(again.inserted + again.merged, static_cast<int64_t>(rows.size()));
    EXPECT_EQ(queryAll(next.db(), contents), whole);
    EXPECT_EQ(queryValue(next.db(), indexes), complete);
    EXPECT_EQ(queryValue(next.db(), "PRAGMA integrity_check;"), "ok");
  }
}

// A message's details version is kept once, as its bytes, and read back as
// itself; a row of a kind this build does not know (a later build's) is
// skipped, never read as another kind.
TEST_F(VorpStoreMerge, ADetailsVersionIsKeptOnceAndAnUnknownKindIsSkipped) {
  VorpMessage m = message("g1", "alice", {"a"}, Text("hi"));
  const std::string details = MessageVersion::detailsOf({{"group_title", "Trip"}});
  m.versions.push_back(MessageVersion::ofBytes(MessageVersion::Kind::details, details));
  EXPECT_EQ(store->mergeBatch(Messages{m}).versionsAdded, 1);
  EXPECT_EQ(store->mergeBatch(Messages{m}).versionsAdded, 0);
  EXPECT_EQ(value("SELECT text FROM message WHERE guid = 'g1';"), "hi");
  ASSERT_EQ(sqlite3_exec(store->db(),
                         "INSERT INTO message_version (guid, digest, kind, bytes) VALUES ('g1', 'later', "
                         "'later-kind', x'00');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<MessageVersion> kept = store->versionsOf("g1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], MessageVersion::ofBytes(MessageVersion::Kind::details, details));
}

// Each distinct member list of an owner's chat is kept once, beside the
// others, and asked for by owner, chat and digest; the files they were read
// from are recorded per computer and source.
TEST_F(VorpStoreMerge, ChatMemberListsAreKeptOnceEachAndNeverReplaced) {
  const ChatMembers before{"chat100", {"+15550001", "+15550999"}};
  const ChatMembers after{"chat100", {"+15550001"}};
  EXPECT_EQ(store->chatMembersReadFrom("m1", "mac"), std::nullopt);
  EXPECT_EQ(store->keepChatMembers("o", {before}, "m1", "mac", std::string("files 1")), 1);
  EXPECT_EQ(store->keepChatMembers("o", {after, before}, "m1", "mac", std::string("files 2")), 1);
  EXPECT_EQ(store->chatMembersOf("o", "chat100"), (std::vector<std::string>{before.text(), after.text()}));
  EXPECT_EQ(store->chatMembersReadFrom("m1", "mac"), std::optional<std::string>("files 2"));
  EXPECT_EQ(store->chatMembersReadFrom("m2", "mac"), std::nullopt);
  const std::string digest = before.digest();
  EXPECT_EQ(store->holdsChatMembers("o", {{"chat100", digest}, {"chat200", digest}, {"chat100", "other"}}),
            (std::vector<bool>{true, false, false}));
  EXPECT_EQ(store->holdsChatMembers("p", {{"chat100", digest}}), std::vector<bool>{false});
  // Files that cannot be told are no record of a read.
  store->keepChatMembers("o", {}, "m1", "mac", std::nullopt);
  EXPECT_EQ(store->chatMembersReadFrom("m1", "mac"), std::nullopt);
  EXPECT_EQ(store->chatMembersOf("o", "chat100").size(), 2u);
}

}  // namespace
}  // namespace tessaly
