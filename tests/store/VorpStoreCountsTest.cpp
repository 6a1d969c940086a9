// Counts, days, presence and source contributions of an archive store, and
// how the reads behave on a damaged database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::attachment;
using test::message;
using Messages = std::vector<VorpMessage>;
using Attachments = std::vector<VorpAttachment>;
using Presence = VorpStore::SourcePresence;

const double day = 86400;
// A whole multiple of day, so it is a UTC midnight and offsets read as times of that day: d + 1800
// is 00:30 and d + 23 * 3600 + 1800 is 23:30.
const double d = 19675 * day;  // 2023-11-14T00:00:00Z

TimePoint at(double s) {
  return TimePoint::fromSeconds(s);
}

// Pins what each read gives when there is nothing to read: zero counts and empty lists, but no
// range at all from coveredRange, since a store without dates has no first or last one.
TEST(VorpStoreCountsEmpty, AnEmptyStoreCountsNothing) {
  test::TempDir tmp;
  auto store = std::make_shared<VorpStore>(tmp.file("vorp.db"));
  EXPECT_EQ(store->messageCount(), 0);
  EXPECT_EQ(store->messageCount("alice"), 0);
  EXPECT_EQ(store->corroboratedCount(), 0);
  EXPECT_EQ(store->attachmentCount("alice"), 0);
  EXPECT_TRUE(store->activeDays("alice").empty());
  EXPECT_EQ(store->coveredRange("alice"), std::nullopt);
  EXPECT_EQ(store->presence("a"), (Presence{0, 0}));
  EXPECT_EQ(store->attachmentPresence("a"), (Presence{0, 0}));
  EXPECT_TRUE(store->attachmentHashes("a").empty());
  EXPECT_TRUE(store->sourceContents().empty());
  EXPECT_TRUE(store->sourceOverlaps().empty());
  int calls = 0;
  store->forEachMessageInManifestOrder("alice", [&](const VorpStore::ManifestRow&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Whose messages a store holds besides an owner's: spellings of one name
// that compose the same are one owner, any other name is another, and a
// store of no message holds no one's.
TEST(VorpStoreOwners, AnotherOwnerIsAnyNameThatIsNotTheSameText) {
  // The two spellings differ as bytes: the first ends in the single code point U+00E9, the second
  // in a plain "e" followed by the combining accent U+0301. A bytewise comparison would take them
  // for two owners.
  const std::string composed = "Jos\u00e9", decomposed = "Jose\u0301";
  struct Case {
    std::vector<std::string> stored;
    std::string owner;
    std::optional<std::string> other;
  };
  // Apart from composition nothing is folded: "/" against "_", upper against lower case, and a
  // missing accent each make another owner. Where both kinds are stored, as in case 3, the answer
  // is the name that differs and not the owner's own.
  const std::vector<Case> cases = {
      {{}, "ann", std::nullopt},
      {{"ann", "ann"}, "ann", std::nullopt},
      {{"ann/mac"}, "ann_mac", "ann/mac"},
      {{"ann_mac", "ann/mac"}, "ann_mac", "ann/mac"},
      {{"Ann"}, "ann", "Ann"},
      {{decomposed}, composed, std::nullopt},
      {{composed, decomposed}, decomposed, std::nullopt},
      {{decomposed, "jose"}, composed, "jose"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own directory and database, so no owner stored by an earlier case can
    // show up in a later one.
    test::TempDir tmp;
    VorpStore store(tmp.file("vorp.db"));
    Messages rows;
    // Every row has its own guid, so two spellings in one case stay two rows instead of merging
    // into one that keeps only the first owner.
    for (size_t n = 0; n < cases[i].stored.size(); ++n)
      rows.push_back(message("m" + std::to_string(n), cases[i].stored[n], {"s"}, "text"));
    if (!rows.empty()) store.mergeBatch(rows);
    EXPECT_EQ(store.otherOwnerThan(cases[i].owner), cases[i].other) << "case " << i;
  }
}

class VorpStoreCounts : public ::testing::Test {
 protected:
  // Must stay declared before store: members are built in this order and destroyed in reverse, so
  // the path exists before the store opens it and the store closes before tmp goes.
  test::TempDir tmp;
  std::shared_ptr<VorpStore> store = std::make_shared<VorpStore>(tmp.file("vorp.db"));

  void SetUp() override {
    // The expected numbers of all the fixture's tests derive from these rows, so a changed row has
    // to be carried through each of them. The ids are chosen to be confused by careless matching:
    // "a_b" as a LIKE pattern would match "axb", "A" differs from "a" only by case, and "ab"
    // contains both "a" and "b".
    store->mergeBatch(Messages{
        message("m1", "alice", {"a_b"}, "one", d + 1800),              // 00:30 UTC
        message("m2", "alice", {"axb"}, "two", d + 23 * 3600 + 1800),  // 23:30 UTC, same UTC day
        message("m3", "alice", {"A"}, "three", 0),                     // exactly 1970-01-01T00:00:00Z
        message("m4", "alice", {"b", "a"}, "four", -2 * day),          // before 1970
        message("m5", "alice", {"ab"}, "five"),                        // no date
        message("m6", "bob", {"a", "b", "c"}, "six", d + 2 * day),
        message("m7", "bob", {"c"}, "seven", d + 2 * day + 60),
        message("m8", "bob", {}, "eight"),           // no source recorded
        message("m9", "carol", {"d", "d"}, "nine"),  // one id listed twice
    });
    // Merging a known guid appends the new source after the stored ones without sorting, whereas a
    // list that arrives in one record is sorted: m4 came as b, a and is stored as "a,b". This
    // merge carries no date, so m7 keeps the one it has.
    store->mergeBatch(Messages{message("m7", "bob", {"a"})});  // stored as "c,a"

    store->mergeBatch(Attachments{attachment("x1", "alice", {"a_b"}, "m1"), attachment("x2", "alice", {"A"}, "m3"),
                                  attachment("x3", "bob", {"b"}, "m6")});
    // Leaves x2 listed under "A,a", the one attachment here with two sources, and the next line
    // makes it the only one with a hash.
    store->mergeBatch(Attachments{attachment("x2", "alice", {"a"})});
    store->setAttachmentHash("x2", "h2");
  }
};

// For alice, m1 and m2 fall on one UTC day and give its count of 2. m3 at 0 and m4 at -2 * day are
// left out of the days, though m4 still opens the range; m5 has no date and only adds to
// messageCount. Carol has a message but no dated one, so she has no range, just like an unknown
// owner.
TEST_F(VorpStoreCounts, CountsDaysAndRange) {
  EXPECT_EQ(store->messageCount(), 9);
  EXPECT_EQ(store->messageCount("alice"), 5);
  EXPECT_EQ(store->messageCount("Alice"), 0);
  EXPECT_EQ(store->corroboratedCount(), 4);  // m4, m6, m7, m9
  EXPECT_EQ(store->attachmentCount("alice"), 2);

  // Days are UTC days; dates at or before 1970 count for the range only.
  EXPECT_EQ(store->activeDays("alice"), (std::vector<VorpStore::ActiveDay>{{at(d), 2}}));
  EXPECT_EQ(store->activeDays("bob"), (std::vector<VorpStore::ActiveDay>{{at(d + 2 * day), 2}}));
  EXPECT_EQ(store->coveredRange("alice"), (DateRange{at(-2 * day), at(d + 23 * 3600 + 1800)}));
  EXPECT_EQ(store->coveredRange("carol"), std::nullopt);
  EXPECT_EQ(store->coveredRange("nobody"), std::nullopt);
}

// The days are counted outside SQL: they equal SQLite's own grouping of the
// same day expression, on dates at the edges of days, before 1970, as real
// numbers and as text, and for two owners.
TEST_F(VorpStoreCounts, ActiveDaysEqualSQLGrouping) {
  // Written with plain SQL because the merge takes its dates as numbers. For alice, 86399 and 1
  // fall on day 0, 86400 and 172799.5 on day 86400, and '200000' on day 172800, as 200000 / 86400
  // is 2.31 and the cast cuts it to 2. The rows at -86400, at 0 and with NULL belong to no day.
  store->exec(
      "INSERT INTO message (guid, owner, date) VALUES "
      "('e1', 'alice', 86400), ('e2', 'alice', 86399), ('e3', 'alice', 172799.5), ('e4', 'alice', 1), "
      "('e5', 'alice', -86400), ('e6', 'alice', 0), ('e7', 'alice', '200000'), ('e8', 'alice', NULL), "
      "('e9', 'bob', 86401), ('e10', 'alice', 4000000000);");
  for (const std::string owner : {"alice", "bob", "nobody"}) {
    SCOPED_TRACE(owner);
    std::vector<VorpStore::ActiveDay> expected;
    // The expected days come from a query on the database file, not from a method of the store, so
    // a mistake in activeDays cannot repeat itself in the expectation. The fixture's rows are
    // counted on both sides too.
    for (const auto& row : test::queryFile(tmp.file("vorp.db"),
                                           "SELECT CAST(date / 86400 AS INTEGER) * 86400 AS day, COUNT(*) FROM message "
                                           "WHERE owner = '" + owner +
                                               "' AND date IS NOT NULL AND date > 0 GROUP BY day ORDER BY day ASC;"))
      expected.push_back({at(std::stod(*row[0])), std::stoll(*row[1])});
    EXPECT_EQ(store->activeDays(owner), expected);
  }
}

// A store of one owner is counted along the date index: the same days and
// counts as SQLite's grouping of that owner's rows, whose days come out of
// date order in the owner's conversation index; another owner's spelling
// counts nothing.
TEST(VorpStoreCountsOneOwner, DaysAndCountEqualSQLGrouping) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  // The chats are spread so that one day recurs in several of them: day 0 holds e2 in chat 'a',
  // e11 in 'b' and e4 in 'c'. Adding up only neighbouring rows in conversation order would
  // therefore split a day into several entries.
  store.exec(
      "INSERT INTO message (guid, owner, date, chat_identifier) VALUES "
      "('e1', 'alice', 86400, 'b'), ('e2', 'alice', 86399, 'a'), ('e3', 'alice', 172799.5, 'b'), "
      "('e4', 'alice', 1, 'c'), ('e5', 'alice', -86400, 'a'), ('e6', 'alice', 0, 'a'), "
      "('e7', 'alice', '200000', 'a'), ('e8', 'alice', NULL, 'b'), ('e9', 'alice', 86401, 'a'), "
      "('e10', 'alice', 4000000000, 'c'), ('e11', 'alice', 3, 'b'), ('e12', 'alice', 86402, 'c');");
  std::vector<VorpStore::ActiveDay> expected;
  for (const auto& row : test::queryFile(tmp.file("vorp.db"),
                                         "SELECT CAST(date / 86400 AS INTEGER) * 86400 AS day, COUNT(*) FROM message "
                                         "WHERE owner = 'alice' AND date IS NOT NULL AND date > 0 GROUP BY day "
                                         "ORDER BY day ASC;"))
    expected.push_back({at(std::stod(*row[0])), std::stoll(*row[1])});
  // Keeps the comparison below from passing on two empty lists. The four days start at 0, 86400,
  // 172800 and 3999974400, with 3, 4, 1 and 1 messages.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(store.activeDays("alice"), expected);
  // All twelve rows count here, including the three that have no active day: e5 before 1970, e6 at
  // 0 and e8 without a date.
  EXPECT_EQ(store.messageCount("alice"), 12);
  for (const std::string other : {"Alice", "alice ", "nobody", ""}) {
    EXPECT_TRUE(store.activeDays(other).empty()) << other;
    EXPECT_EQ(store.messageCount(other), 0) << other;
  }
}

TEST_F(VorpStoreCounts, PresenceMatchesWholeExactSourceIds) {
  struct Case {
    std::string id;
    Presence messages;
    Presence attachments;
  };
  // The first number of a pair counts the rows that list the id, the second those that list
  // nothing else. "a" is in m4, m6 and m7, each shared with another source, hence {3, 0}; "b" is
  // in m4 and m6, but alone on attachment x3, hence {2, 0} and {1, 1}. The ids made of "%" and "_"
  // must find nothing, as they would match rows if used as patterns.
  const std::vector<Case> cases{
      {"a_b", {1, 1}, {1, 1}}, {"axb", {1, 1}, {0, 0}}, {"A", {1, 1}, {1, 0}},  {"a", {3, 0}, {1, 0}},
      {"b", {2, 0}, {1, 1}},   {"c", {2, 0}, {0, 0}},   {"ab", {1, 1}, {0, 0}}, {"a%", {0, 0}, {0, 0}},
      {"_", {0, 0}, {0, 0}},   {"%", {0, 0}, {0, 0}},   {"B", {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->presence(c.id), c.messages) << c.id;
    EXPECT_EQ(store->attachmentPresence(c.id), c.attachments) << c.id;
  }
  // x2 was merged twice and given a hash; x3 was stored once and never hashed, so both of its
  // optional values are still unset.
  EXPECT_EQ(store->attachmentHashes("a"), (std::vector<VorpStore::AttachmentHash>{{"x2", "h2", false}}));
  EXPECT_EQ(store->attachmentHashes("b"), (std::vector<VorpStore::AttachmentHash>{{"x3", std::nullopt, std::nullopt}}));
  EXPECT_TRUE(store->attachmentHashes("a%").empty());
}

TEST_F(VorpStoreCounts, SourceContentsAndOverlaps) {
  using Content = SourceContent;
  // The rows are in byte order of the id, so "A" precedes "a" and "a_b" precedes "ab". The two
  // numbers agree with presence for ids listed once per row; m9 lists "d" twice and adds 2. m8 has
  // no source and appears nowhere.
  EXPECT_EQ(store->sourceContents(), (std::vector<Content>{
                                         {"A", "alice", 1, 1},
                                         {"a", "bob", 3, 0},  // the last row read names the owner
                                         {"a_b", "alice", 1, 1},
                                         {"ab", "alice", 1, 1},
                                         {"axb", "alice", 1, 1},
                                         {"b", "bob", 2, 0},
                                         {"c", "bob", 2, 0},
                                         {"d", "carol", 2, 0},
                                     }));
  // Each pair is named once, smaller id first, even where the stored list runs the other way, as
  // "c,a" does for m7. a and b share m4 and m6, a and c share m6 and m7, b and c share only m6.
  // The doubled "d" of m9 is no overlap with itself.
  EXPECT_EQ(store->sourceOverlaps(), (std::vector<SourceOverlap>{
                                         {"a", "b", 2},
                                         {"a", "c", 2},
                                         {"b", "c", 1},
                                     }));
}

TEST_F(VorpStoreCounts, TheManifestWalkStreamsInGuidOrderAndStopsOnAFailingCallback) {
  std::vector<VorpStore::ManifestRow> rows;
  // Fills the optional columns of m1 alone, so the first row shows every field carried over and
  // the last one, m5, shows what unset columns read as: 0, false and no value.
  store->exec(
      "UPDATE message SET raw_date = 42, is_from_me = 1, handle = '+1', chat_identifier = 'c' WHERE guid='m1';");
  store->forEachMessageInManifestOrder("alice", [&](const VorpStore::ManifestRow& r) { rows.push_back(r); });
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (VorpStore::ManifestRow{"m1", "alice", 42, true, "+1", "c", "one"}));
  EXPECT_EQ(rows[4], (VorpStore::ManifestRow{"m5", "alice", 0, false, std::nullopt, std::nullopt, "five"}));

  int calls = 0;
  try {
    store->forEachMessageInManifestOrder("alice", [&](const VorpStore::ManifestRow&) {
      // Alice has five rows, so throwing at the third shows that the walk neither goes on to the
      // remaining two nor swallows or rewraps the callback's exception.
      if (++calls == 3) throw std::runtime_error("callback refused");
    });
    FAIL() << "walk finished";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "callback refused");
  }
  EXPECT_EQ(calls, 3);
}

// Overwrites every leaf page of a table but the first with garbage, so a read
// gets some rows and then SQLite's corruption error.
void corruptTable(const std::string& path, const std::string& table) {
  const int pageSize = std::stoi(*test::queryFile(path, "PRAGMA page_size;")[0][0]);
  // Needs an SQLite built with the dbstat table. Ordering by path gives the leaves in tree order,
  // so the one spared is the first a scan reaches. Indexes have names of their own there and are
  // not touched.
  const auto pages =
      test::queryFile(path, "SELECT pageno FROM dbstat WHERE name='" + table + "' AND pagetype='leaf' ORDER BY path;");
  ASSERT_GT(pages.size(), 3u);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string garbage(static_cast<size_t>(pageSize), '\xA5');
  for (size_t i = 1; i < pages.size(); ++i) {
    // SQLite numbers pages from 1: with pages of 4096 bytes, page 3 starts at byte 8192.
    const off_t offset = static_cast<off_t>(std::stoll(*pages[i][0]) - 1) * pageSize;
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), offset), static_cast<ssize_t>(garbage.size()));
  }
  ::close(fd);
}

TEST(VorpStoreDamaged, ReadsThatVerdictsAndExportsRestOnReportAFailingStep) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  {
    VorpStore store(path);
    Messages messages;
    Attachments attachments;
    for (int i = 0; i < 2000; ++i) {
      // Starting at 10000 keeps every number at five digits, so guids sort as text in the order in
      // which they were inserted.
      const std::string n = std::to_string(10000 + i);
      // The long texts, and the long file names below, spread both tables over many leaf pages;
      // corruptTable insists on more than three.
      VorpMessage m = message("m" + n, "alice", {"src"}, std::string(200, 'x'), 1700000000.0 + i);
      m.chatIdentifier = "chat";
      messages.push_back(m);
      VorpAttachment a = attachment("a" + n, "alice", {"src"}, "m" + n);
      a.originalFilename = "file-" + n + "-" + std::string(60, 'y') + ".jpg";
      attachments.push_back(a);
    }
    store.mergeBatch(messages);
    store.mergeBatch(attachments);
  }  // closing the last connection folds the write-ahead log into the file
  corruptTable(path, "message");
  corruptTable(path, "attachment");

  VorpStore store(path);
  std::vector<std::string> page;
  // The same number of rows as the messages read asks for. 200 file names of 75 bytes already
  // exceed a 4096-byte page, so the read has to go past the intact first leaf.
  for (int i = 0; i < 200; ++i) page.push_back("m" + std::to_string(10000 + i));
  const std::string malformed = "database disk image is malformed";
  // Each prefix names the step expected to fail, so a read that reports under another's name is
  // caught as well as one that returns a short result.
  const std::vector<std::pair<std::string, std::function<void()>>> reads{
      {"presence step: ", [&] { store.presence("src"); }},
      {"attachmentPresence step: ", [&] { store.attachmentPresence("src"); }},
      {"attachmentHashes step: ", [&] { store.attachmentHashes("src"); }},
      {"messages step: ", [&] { store.messages("alice", "chat", 200, 0); }},
      {"attachments step: ", [&] { store.attachments(page); }},
      {"manifest scan step: ", [&] { store.forEachMessageInManifestOrder("alice", [](const auto&) {}); }},
      {"sourceContents step: ", [&] { store.sourceContents(); }},
  };
  for (const auto& [prefix, read] : reads) {
    try {
      read();
      // Not fatal, so the remaining reads are still tried after one that wrongly succeeds.
      ADD_FAILURE() << prefix << "no error";
    } catch (const VorpError& e) {
      // The whole text is compared, for example "sqlite: presence step: database disk image is
      // malformed".
      EXPECT_EQ(std::string(e.what()), "sqlite: " + prefix + malformed);
    }
  }
  // Reads whose callers accept a partial answer end quietly. (A search
  // fails instead: it never passes off a damaged table as no hits.)
  EXPECT_NO_THROW(store.messageCount("alice"));
}

}  // namespace
}  // namespace tessaly
