// The in-memory merger: one record per guid, source lists, gap filling and
// the counts.
#include "ingest/Merger.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The date stays empty unless a caller passes one, even though rawDate is set, so a test can build
// a record with a date missing for the merge to fill.
VorpMessage msg(const std::string& guid, int64_t raw, std::optional<std::string> text, const std::string& source,
                std::optional<TimePoint> date = std::nullopt) {
  VorpMessage m;
  m.guid = guid;
  m.owner = "alice";
  m.text = std::move(text);
  m.rawDate = raw;
  m.date = date;
  m.seenIn = {source};
  return m;
}

// The owner is the one msg and att use, and the two trailing optional fields stay empty, so
// results differ just in source name and rows.
IngestResult result(const std::string& source, std::vector<VorpMessage> messages,
                    std::vector<VorpAttachment> attachments = {}) {
  return IngestResult{source, "alice", std::move(messages), std::move(attachments), std::nullopt, std::nullopt};
}

VorpAttachment att(const std::string& guid, const std::string& message, int64_t bytes, std::optional<std::string> name,
                   const std::string& source) {
  return VorpAttachment(guid, std::nullopt, std::move(name), std::nullopt, bytes, "alice", {source}, message,
                        std::nullopt);
}

TEST(MergerTest, EmptyInput) {
  const auto out = Merger().merge({});
  EXPECT_TRUE(out.messages.empty());
  EXPECT_TRUE(out.attachments.empty());
  EXPECT_TRUE(out.corroboration.empty());
  EXPECT_EQ(out.totalRowsRead, 0);
  EXPECT_EQ(out.uniqueMessages, 0);
  EXPECT_EQ(out.duplicatesCollapsed, 0);
}

TEST(MergerTest, SameGuidInThreeSources) {
  // The first record already names a second source, so the expected list shows that an incoming
  // list is extended, not rebuilt from the results' names.
  VorpMessage first = msg("g", 5, "hi", "a");
  first.seenIn = {"a", "x"};
  // The record in the third result claims to be seen in "ignored", yet the merged list ends in
  // "c": for a later duplicate, the name of the result counts and not the record's own list. Three
  // rows making one message leave two collapsed.
  const auto out = Merger().merge(
      {result("a", {first}), result("b", {msg("g", 5, "hi", "b")}), result("c", {msg("g", 5, "hi", "ignored")})});
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].seenIn, (std::vector<std::string>{"a", "x", "b", "c"}));
  EXPECT_EQ(out.totalRowsRead, 3);
  EXPECT_EQ(out.uniqueMessages, 1);
  EXPECT_EQ(out.duplicatesCollapsed, 2);
  EXPECT_EQ(out.corroboration.at("g"), out.messages[0].seenIn);
}

// A repeat within one source counts as a collapsed duplicate but is no second witness: the source
// is named once and corroboration gets no entry, unlike a guid found in several sources.
TEST(MergerTest, SameGuidTwiceInOneResult) {
  const auto out = Merger().merge({result("a", {msg("g", 1, "x", "a"), msg("g", 1, "x", "a")})});
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].seenIn, (std::vector<std::string>{"a"}));
  EXPECT_EQ(out.duplicatesCollapsed, 1);
  EXPECT_TRUE(out.corroboration.empty());
}

// A non-empty first value wins over whatever follows, and a non-empty second one fills an empty or
// absent first. An empty string paired with an absent value comes out absent in either order,
// while two empty strings stay an empty string.
TEST(MergerTest, PreferredText) {
  struct Case {
    std::optional<std::string> first, second, expected;
  };
  const Case cases[] = {
      {"", "later", "later"},           {"kept", "other", "kept"}, {"", std::nullopt, std::nullopt}, {"", "", ""},
      {std::nullopt, "", std::nullopt}, {std::nullopt, "b", "b"},  {"kept", std::nullopt, "kept"}};
  for (const Case& c : cases) {
    // The placeholder keeps an absent value apart from an empty string in the trace, as the two
    // have different expected results.
    SCOPED_TRACE(c.first.value_or("<none>") + " / " + c.second.value_or("<none>"));
    VorpMessage a = msg("g", 1, c.first, "a"), b = msg("g", 1, c.second, "b");
    // Handle and service carry the same pair as the text, so one table holds the three fields to
    // the same rule.
    a.handle = c.first;
    b.handle = c.second;
    a.service = c.first;
    b.service = c.second;
    const auto out = Merger().merge({result("a", {a}), result("b", {b})});
    EXPECT_EQ(out.messages[0].text, c.expected);
    EXPECT_EQ(out.messages[0].handle, c.expected);
    EXPECT_EQ(out.messages[0].service, c.expected);
  }
}

TEST(MergerTest, DatesAndFixedFields) {
  VorpMessage a = msg("g", 1, "x", "a");
  // This record differs from the first in raw date, date, direction and attachment list, but just
  // the date is a gap in the first. So 100 is taken over, while rawDate stays 1, isFromMe stays
  // false and the attachment list stays empty.
  VorpMessage b = msg("g", 2, "x", "b", TimePoint{100});
  b.isFromMe = true;
  b.attachmentGUIDs = {"att"};
  auto out = Merger().merge({result("a", {a}), result("b", {b})});
  EXPECT_EQ(out.messages[0].date, TimePoint{100});
  EXPECT_EQ(out.messages[0].rawDate, 1);
  EXPECT_FALSE(out.messages[0].isFromMe);
  EXPECT_TRUE(out.messages[0].attachmentGUIDs.empty());

  // With both dates present there is no gap, so the first record's 5 stands against the later 100.
  out = Merger().merge(
      {result("a", {msg("g", 1, "x", "a", TimePoint{5})}), result("b", {msg("g", 1, "x", "b", TimePoint{100})})});
  EXPECT_EQ(out.messages[0].date, TimePoint{5});
}

// "early" arrives last but has raw date 1, so it leads. The other three tie at 2 and fall back to
// guid order, which is neither their arrival order nor grouped by source.
TEST(MergerTest, OrderByRawDateThenGuid) {
  const auto out = Merger().merge({result("a", {msg("zeta", 2, "", "a"), msg("beta", 2, "", "a")}),
                                   result("b", {msg("alpha", 2, "", "b"), msg("early", 1, "", "b")})});
  std::vector<std::string> guids;
  for (const auto& m : out.messages) guids.push_back(m.guid);
  EXPECT_EQ(guids, (std::vector<std::string>{"early", "alpha", "beta", "zeta"}));
}

TEST(MergerTest, Attachments) {
  // "p" arrives three times. Its first copy has 0 bytes and no name, which count as gaps, so the
  // second fills in 42 and "p.png". The third finds nothing left to fill, and its 99 and
  // "other.png" are dropped. The message stays "m1" from the first copy, and "b" is listed once
  // although it held two copies.
  const auto out =
      Merger().merge({result("a", {}, {att("p", "m1", 0, std::nullopt, "a"), att("q", "m1", 3, "q.jpg", "a")}),
                      result("b", {}, {att("p", "m2", 42, "p.png", "b"), att("p", "m3", 99, "other.png", "b")})});
  ASSERT_EQ(out.attachments.size(), 2u);
  EXPECT_EQ(out.attachments[0].guid, "p");
  EXPECT_EQ(out.attachments[0].totalBytes, 42);
  EXPECT_EQ(out.attachments[0].originalFilename, "p.png");
  EXPECT_EQ(out.attachments[0].messageGUID, "m1");
  EXPECT_EQ(out.attachments[0].seenIn, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.attachments[1].guid, "q");
  EXPECT_EQ(out.totalRowsRead, 0);  // attachments are not message rows
}

}  // namespace
}  // namespace tessaly
