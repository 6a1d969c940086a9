/*
 * Checks the rules that turn search state and hits into what the search screen shows, using plain
 * values with no widget or archive. The state flags choose the page, the owner list decides on the
 * picker and the starting owner, and counts and time become the summary line. A hit becomes a row
 * with the help of a contact resolver, which supplies the name.
 */
#include "app/screens/search/SearchViewModel.h"

#include <gtest/gtest.h>

#include "contacts/LayeredContactResolver.h"

namespace penwold {
namespace {

using tessaly::VorpStore;
namespace vm = SearchViewModel;

// Several flags can hold at once, so the rows fix the precedence: searching, failed, no results,
// nothing to search, results, intro. For example, a finished search with hits but no source left
// skips the first three and ends at nothingToSearch.
TEST(SearchViewModel, ContentFollowsTheFirstCaseThatApplies) {
  using C = vm::Content;
  struct Case {
    bool isSearching, searched, resultsEmpty, sourcesEmpty, failed;
    C expected;
  };
  const Case cases[] = {
      {true, true, false, false, false, C::searching},
      {true, false, true, true, false, C::searching},
      {true, true, true, false, true, C::searching},
      // A search that could not answer never passes for one without results.
      {false, true, true, false, true, C::failed},
      {false, true, true, true, true, C::failed},
      // A search that found nothing says so even with no source left.
      {false, true, true, true, false, C::noResults},
      {false, true, true, false, false, C::noResults},
      {false, false, true, true, false, C::nothingToSearch},
      // Results give way once every source is removed.
      {false, true, false, true, false, C::nothingToSearch},
      {false, true, false, false, false, C::results},
      {false, false, true, false, false, C::intro},
  };
  // The flags are streamed in the order of the fields, so a failure identifies its row of the
  // table.
  for (const Case& c : cases)
    EXPECT_EQ(vm::content(c.isSearching, c.searched, c.resultsEmpty, c.sourcesEmpty, c.failed), c.expected)
        << c.isSearching << c.searched << c.resultsEmpty << c.sourcesEmpty << c.failed;
}

// Text is not trimmed before the check, so three spaces are enough. A true second argument refuses
// even valid text.
TEST(SearchViewModel, SearchIsEnabledForAnyTextIncludingSpaces) {
  EXPECT_FALSE(vm::canSearch("", false));
  EXPECT_TRUE(vm::canSearch("   ", false));
  EXPECT_TRUE(vm::canSearch("pizza", false));
  EXPECT_FALSE(vm::canSearch("pizza", true));
}

// The picker appears from two owners up. An owner already chosen is kept; an empty choice becomes
// the first in the list, or stays empty if there is none.
TEST(SearchViewModel, OwnerPickerAndDefaultOwner) {
  EXPECT_FALSE(vm::showsOwnerPicker({}));
  EXPECT_FALSE(vm::showsOwnerPicker({"ann"}));
  EXPECT_TRUE(vm::showsOwnerPicker({"ann", "bob"}));
  EXPECT_EQ(vm::defaultOwner("", {}), "");
  EXPECT_EQ(vm::defaultOwner("", {"ann", "bob"}), "ann");
  EXPECT_EQ(vm::defaultOwner("bob", {"ann", "bob"}), "bob");
}

// The middle part appears when fewer are shown than were found, as with 200 of 350. Times are
// rounded, so 12.4 gives 12ms and 12.6 gives 13ms, and no time drops that part. One takes the
// singular, zero the plural.
TEST(SearchViewModel, SummaryLine) {
  struct Case {
    int64_t total, shown;
    std::optional<double> ms;
    QString expected;
  };
  const Case cases[] = {
      {350, 200, 12.4, "350 results · showing first 200 · 12ms"},
      {200, 200, 12.6, "200 results · 13ms"},
      {1, 1, std::nullopt, "1 result"},
      {0, 0, 3.0, "0 results · 3ms"},
      {2, 2, 1234.0, "2 results · 1,234ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(vm::summaryText(vm::summary(c.total, c.shown, c.ms)), c.expected);
  // The separator belongs to the part that follows it, so a missing part leaves no stray dot
  // behind.
  const auto parts = vm::summary(350, 200, std::nullopt);
  EXPECT_EQ(parts.total, "350 results");
  EXPECT_EQ(parts.showing, QString("· showing first 200"));
  EXPECT_FALSE(parts.elapsed);
}

VorpStore::SearchHit hit(std::optional<std::string> handle, std::optional<std::string> chat) {
  VorpStore::SearchHit h;
  h.guid = "g1";
  h.owner = "ann";
  h.handle = std::move(handle);
  h.chatDisplayName = std::move(chat);
  return h;
}

// A contact name for the handle wins over the chat name, as "Mum" does over "Family". Without one,
// the trimmed chat name is used, then the bare handle, and last "unknown".
TEST(SearchViewModel, RowNamesByHandleThenChatThenUnknown) {
  tessaly::ContactOverrides overrides;
  overrides.set("+15550001", "Mum");
  overrides.set("unknown", "Mystery");
  tessaly::LayeredContactResolver resolver(
      overrides, tessaly::ContactDirectory(std::vector<tessaly::ContactDirectory::Pair>{{"+15550002", "Dad"}}),
      tessaly::ContactsAuthorization::authorized);
  // Has no override for "unknown", so the fallback word comes through unchanged.
  tessaly::LayeredContactResolver plain({}, {}, tessaly::ContactsAuthorization::authorized);
  EXPECT_EQ(vm::row(hit("+15550001", "Family"), resolver).name, "Mum");
  EXPECT_EQ(vm::row(hit("+15550002", std::nullopt), resolver).name, "Dad");
  EXPECT_EQ(vm::row(hit("+15550003", "  Family  "), resolver).name, "Family");
  EXPECT_EQ(vm::row(hit("+15550003", std::nullopt), resolver).name, "+15550003");
  EXPECT_EQ(vm::row(hit(std::nullopt, "Book club"), resolver).name, "Book club");
  EXPECT_EQ(vm::row(hit(std::nullopt, std::nullopt), plain).name, "unknown");
  // The user may have named the handle "unknown" itself.
  EXPECT_EQ(vm::row(hit(std::nullopt, std::nullopt), resolver).name, "Mystery");
}

TEST(SearchViewModel, RowDateTextAndProvenance) {
  tessaly::LayeredContactResolver resolver({}, {}, tessaly::ContactsAuthorization::authorized);
  auto h = hit("+1", std::nullopt);
  h.text = "pizza on friday?";
  // Close to noon UTC, so the day is March 3 in zones from UTC-11 to UTC+12.
  h.date = tessaly::TimePoint::fromSeconds(1741000000);  // 2025-03-03 11:06 UTC
  h.isFromMe = true;
  h.seenIn = {"mac", "phone", "old-mac"};
  const auto r = vm::row(h, resolver);
  EXPECT_EQ(r.date, "Mar 3, 2025");
  EXPECT_EQ(r.text, "pizza on friday?");
  EXPECT_TRUE(r.fromMe);
  EXPECT_EQ(r.corroboration, QString("corroborated in 3 sources"));
  EXPECT_EQ(r.corroborationTooltip, "mac, phone, old-mac");

  h.text.reset();
  h.date.reset();
  h.isFromMe = false;
  // A single source corroborates nothing, so the label is absent rather than counting to one.
  h.seenIn = {"mac"};
  const auto bare = vm::row(h, resolver);
  EXPECT_EQ(bare.date, "");
  EXPECT_EQ(bare.text, "");
  EXPECT_FALSE(bare.fromMe);
  EXPECT_FALSE(bare.corroboration);
}

}  // namespace
}  // namespace penwold
