// The household's members: silence by seconds, status lines by whole days,
// the summary, and the changes recordRun, upsert and unlink make.

#include <gtest/gtest.h>

#include "backup/Household.h"

namespace tessaly {
namespace {

// Every test passes this fixed instant in as the current time, so the ages below are exact and do
// not depend on when the tests run.
const TimePoint kNow = TimePoint::fromSeconds(1'750'000'000);
constexpr double kHour = 3600;
constexpr double kDay = 86400;

// An empty lastRun stands for a computer that has not completed a run. The owner is "sam"
// whichever member holds the Mac, so tests that care about a Mac's owner spell the Mac out
// instead.
ContributingMac mac(const std::string& id, std::optional<TimePoint> lastRun) {
  return ContributingMac{id, "Mac " + id, "sam", lastRun, 5};
}

// The display name comes from the owner through capitalized, which is why the summary below
// expects "Alex" and "Kim" while silentMembers is checked against "alex".
Household::Member member(const std::string& owner, std::vector<ContributingMac> macs,
                         Household::Role role = Household::Role::member) {
  return Household::Member{owner, HouseholdRoles::capitalized(owner), role, std::move(macs)};
}

TEST(HouseholdMember, StatusLinesAndSilence) {
  struct Case {
    std::vector<ContributingMac> macs;
    std::string text;
    bool silent;
  };
  // The limit is 7 days, or 604800 seconds. At 7.5 days the member is silent, 648000 seconds being
  // over the limit, yet the line still counts 7 whole days and keeps its plain wording; the advice
  // to check the computer starts at 8. Exactly 7 days is not yet silent. With two Macs the newest
  // run decides, so 2 days wins over 10, and a run dated 5 hours ahead reads as today.
  const std::vector<Case> cases{
      {{}, "No computer set up yet", true},
      {{mac("a", std::nullopt)}, "Set up, but has never completed a run", true},
      {{mac("a", kNow - 10 * kDay), mac("b", kNow - 2 * kDay)}, "Archived 2 days ago", false},
      {{mac("a", kNow - 23 * kHour)}, "Archived today", false},
      {{mac("a", kNow + 5 * kHour)}, "Archived today", false},
      {{mac("a", kNow - 25 * kHour)}, "Archived 1 day ago", false},
      {{mac("a", kNow - 7.5 * kDay)}, "Archived 7 days ago", true},
      {{mac("a", kNow - 7 * kDay)}, "Archived 7 days ago", false},
      {{mac("a", kNow - 8 * kDay)}, "Last archived 8 days ago. Check their computer is on and awake.", true},
  };
  for (const Case& c : cases) {
    const Household::Member m = member("sam", c.macs);
    EXPECT_EQ(m.statusText(kNow, 7), c.text);
    EXPECT_EQ(m.isSilent(kNow, 7), c.silent) << c.text;
  }
}

TEST(Household, SummaryAndAttention) {
  // A household with no members needs attention even though nobody in it is silent.
  Household h{"Your Macs", {}};
  EXPECT_EQ(h.summary(kNow, 7), "No one linked yet. Add the people whose messages should be archived.");
  EXPECT_TRUE(h.needsAttention(kNow, 7));

  h.members.push_back(member("sam", {mac("a", kNow - kHour)}));
  EXPECT_EQ(h.summary(kNow, 7), "1 person archiving, all up to date.");
  EXPECT_FALSE(h.needsAttention(kNow, 7));

  // Two kinds of silence are counted together: Alex's run is 9 days old against a limit of 7, and
  // Kim has no computer at all.
  h.members.push_back(member("alex", {mac("b", kNow - 9 * kDay)}));
  h.members.push_back(member("kim", {}));
  EXPECT_EQ(h.summary(kNow, 7),
            "2 of 3 not archiving: Alex, Kim. Their history is being lost while their computer is not running.");
  EXPECT_TRUE(h.needsAttention(kNow, 7));
  // The size is asserted first because the next line indexes the result. Silent members keep the
  // household's order.
  ASSERT_EQ(h.silentMembers(kNow, 7).size(), 2u);
  EXPECT_EQ(h.silentMembers(kNow, 7)[0].owner, "alex");
}

TEST(Household, HostIsTheFirstHostMember) {
  Household h{"Home",
              {member("a", {}), member("b", {}, Household::Role::host), member("c", {}, Household::Role::host)}};
  ASSERT_TRUE(h.host().has_value());
  EXPECT_EQ(h.host()->owner, "b");
  EXPECT_FALSE((Household{"Home", {member("a", {})}}).host().has_value());
}

TEST(Household, RecordRunAddsMemberAndMacOnceThenUpdates) {
  Household h{"Your Macs", {}};
  h.recordRun("sam smith", "M1", "Studio", kNow - kDay, 12);
  ASSERT_EQ(h.members.size(), 1u);
  EXPECT_EQ(h.members[0].displayName, "Sam Smith");
  EXPECT_EQ(h.members[0].role, Household::Role::member);
  EXPECT_EQ(h.members[0].macs, (std::vector<ContributingMac>{{"M1", "Studio", "sam smith", kNow - kDay, 12}}));

  // The same owner and Mac id update the entry in place: the name and time change, and the count
  // becomes 3, not 12 + 3.
  h.recordRun("sam smith", "M1", "Studio 2", kNow, 3);
  ASSERT_EQ(h.members.size(), 1u);
  EXPECT_EQ(h.members[0].macs, (std::vector<ContributingMac>{{"M1", "Studio 2", "sam smith", kNow, 3}}));

  // An existing member keeps its name, role and place.
  h.members.insert(h.members.begin(), member("alex", {}, Household::Role::host));
  // "Lexi" differs from what capitalizing "alex" gives, so a recordRun that rebuilt the name would
  // show here.
  h.members[0].displayName = "Lexi";
  h.recordRun("alex", "M2", "Laptop", kNow, 1);
  EXPECT_EQ(h.members[0].displayName, "Lexi");
  EXPECT_EQ(h.members[0].role, Household::Role::host);
  EXPECT_EQ(h.members[0].macs.size(), 1u);
  // Owners compare exactly.
  h.recordRun("Alex", "M2", "Laptop", kNow, 1);
  // "sam smith", "alex" and "Alex" make three, even though the last two report the same Mac id.
  EXPECT_EQ(h.members.size(), 3u);
}

TEST(Household, UpsertReplacesInPlaceAndUnlinkRemovesEveryMatch) {
  // The two "a" entries surround "b", so an unlink that stopped at its first match would leave one
  // behind.
  Household h{"Home", {member("a", {}), member("b", {}), member("a", {})}};
  Household::Member replacement = member("b", {mac("x", kNow)}, Household::Role::host);
  h.upsert(replacement);
  EXPECT_EQ(h.members[1], replacement);
  h.unlink("a");
  EXPECT_EQ(h.members, std::vector<Household::Member>{replacement});
  // Unlinking an unknown owner changes nothing and raises no error.
  h.unlink("nobody");
  EXPECT_EQ(h.members.size(), 1u);
}

TEST(HouseholdRoles, TextsAndCapitalisation) {
  EXPECT_EQ(HouseholdRoles::rawValue(Household::Role::host), "host");
  EXPECT_EQ(HouseholdRoles::fromRawValue("member"), Household::Role::member);
  EXPECT_FALSE(HouseholdRoles::fromRawValue("Host").has_value());
  EXPECT_EQ(HouseholdRoles::label(Household::Role::member), "Member");
  EXPECT_EQ(HouseholdRoles::whatTheyCanSee(Household::Role::host),
            "Sets up the shared storage and sees whether everyone's computer is archiving. Cannot read anyone else's "
            "messages.");
  // The rest of each word is lowered, a tab starts a new word but an apostrophe does not, and a
  // letter outside ASCII is raised too.
  EXPECT_EQ(HouseholdRoles::capitalized("sAM o'neil\télodie"), "Sam O'neil\tÉlodie");
}

}  // namespace
}  // namespace tessaly
