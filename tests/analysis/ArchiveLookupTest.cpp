// Which guids of a list the archive holds: the same answer whether the
// guids are looked up one by one (a few) or matched in one walk (many).
#include "analysis/ArchiveLookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/Path.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Found = std::map<std::string, std::pair<int64_t, std::optional<std::string>>>;

TEST(ArchiveLookup, FewAndManyGuidsGiveTheSameMatches) {
  test::TempDir tmp;
  VorpStore store(Path::join(tmp.path(), "o/vorp.db"));
  std::vector<VorpMessage> batch;
  for (int i = 0; i < 40; ++i) batch.push_back(test::message("g" + std::to_string(i), "o", {"a", "b"}));
  batch.push_back(test::message("lonely", "o", {"a"}));
  store.mergeBatch(batch);
  store.exec("UPDATE message SET seen_in = NULL WHERE guid = 'g3';");

  struct Case {
    std::vector<std::string> guids;
    Found expected;
  };
  const std::vector<Case> cases = {
      // 3 distinct guids against 41 rows: looked up one by one.
      {{"g1", "absent", "g3", "g1"}, {{"g1", {2, "a,b"}}, {"g3", {1, std::nullopt}}}},
      // Many: one walk of the table.
      {{"lonely", "g3", "absent", "g7", "g7", "g8", "g9", "g10", "g11", "g12", "g13", "g14", "g15", ""},
       {{"lonely", {1, "a"}},
        {"g3", {1, std::nullopt}},
        {"g7", {2, "a,b"}},
        {"g8", {1, "a,b"}},
        {"g9", {1, "a,b"}},
        {"g10", {1, "a,b"}},
        {"g11", {1, "a,b"}},
        {"g12", {1, "a,b"}},
        {"g13", {1, "a,b"}},
        {"g14", {1, "a,b"}},
        {"g15", {1, "a,b"}}}},
      {{}, {}},
  };
  ArchiveLookup lookup(store);
  for (const Case& c : cases) {
    Found found;
    lookup.messagesAmong(c.guids, [&](std::string_view guid, int64_t times, const std::optional<std::string_view>& v) {
      EXPECT_TRUE(found.emplace(std::string(guid), std::make_pair(times, v ? std::optional<std::string>(*v)
                                                                            : std::nullopt))
                      .second)
          << guid;
    });
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ArchiveLookup, SourceListsAreMatchedByWholeElement) {
  struct Case {
    std::optional<std::string_view> seenIn;
    bool namesA;
    bool namesAnother;
  };
  const std::vector<Case> cases = {
      {"a", true, false},  {"a,b", true, true}, {"ab", false, true}, {",a,", true, false},
      {"", false, false},  {std::nullopt, false, false},          {"A", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveLookup::namesSource(c.seenIn, "a"), c.namesA) << c.seenIn.value_or("(null)");
    EXPECT_EQ(ArchiveLookup::namesAnotherSource(c.seenIn, "a"), c.namesAnother) << c.seenIn.value_or("(null)");
  }
}

// How each message was sent comes from the same lookup or walk as its text,
// read as VorpStore::message() reads it, before the text is handed on.
TEST(ArchiveLookup, HowEachWasSentComesWithItsText) {
  test::TempDir tmp;
  VorpStore store(Path::join(tmp.path(), "o/vorp.db"));
  std::vector<VorpMessage> batch;
  for (int i = 0; i < 40; ++i) {
    VorpMessage m = test::message("g" + std::to_string(i), "o", {"a"}, "text " + std::to_string(i), 1000.0 + i);
    m.isFromMe = i % 2 == 1;
    if (i % 3 != 0) m.handle = "+1555010" + std::to_string(i % 3);
    batch.push_back(std::move(m));
  }
  store.mergeBatch(batch);
  // A date of no whole seconds, none at all, "from me" other than 1.
  store.exec("UPDATE message SET date = 1007.75 WHERE guid = 'g7';"
             "UPDATE message SET date = NULL WHERE guid = 'g8';"
             "UPDATE message SET is_from_me = 2 WHERE guid = 'g10';");
  struct Sent {
    std::optional<int64_t> date;
    bool fromMe;
    std::optional<std::string> handle;
    std::string text;
    bool operator==(const Sent&) const = default;
  };
  const auto expected = [](int i) {
    Sent sent{1000 + i, i % 2 == 1, std::nullopt, "text " + std::to_string(i)};
    if (i % 3 != 0) sent.handle = "+1555010" + std::to_string(i % 3);
    if (i == 8) sent.date = std::nullopt;
    if (i == 10) sent.fromMe = false;
    return sent;
  };
  // A few guids are looked up one by one, many matched in one walk.
  for (const std::vector<int>& wanted : {std::vector<int>{7, 8, 10}, std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                     11, 12, 13, 14, 15, 16, 17}}) {
    std::vector<std::string> guids{"absent"};
    for (const int i : wanted) guids.push_back("g" + std::to_string(i));
    std::map<uint32_t, Sent> found;
    std::optional<uint32_t> pending;
    ArchiveLookup lookup(store);
    lookup.messagesWithTextsAmong(
        guids,
        [&](uint32_t place, int64_t, const std::optional<std::string_view>&,
            const std::optional<std::string_view>& text) {
          ASSERT_EQ(pending, place);
          found[place].text = std::string(text.value_or(""));
          pending.reset();
        },
        {},
        [&](uint32_t place, int64_t, const ArchiveLookup::Sending& sending) {
          EXPECT_FALSE(pending);
          pending = place;
          found[place] = Sent{sending.date, sending.fromMe,
                              sending.handle ? std::optional<std::string>(*sending.handle) : std::nullopt, ""};
        });
    ASSERT_EQ(found.size(), wanted.size());
    for (uint32_t place = 1; place < guids.size(); ++place) {
      SCOPED_TRACE(guids[place]);
      EXPECT_EQ(found[place], expected(wanted[place - 1]));
    }
  }
}

}  // namespace
}  // namespace tessaly
