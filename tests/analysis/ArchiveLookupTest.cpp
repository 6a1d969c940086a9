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

}  // namespace
}  // namespace tessaly
