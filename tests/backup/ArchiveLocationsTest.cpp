// Where copies of the archive live: standing, summary and attention over
// the edge cases of the 30-day window.

#include <gtest/gtest.h>

#include "backup/ArchiveLocations.h"

namespace tessaly {
namespace {

using Protection = ArchiveLocations::Protection;
using Standing = ArchiveLocations::Standing;

// Checks how a set of backup places is judged at a fixed moment, so results don't depend on the
// clock. A table of cases runs through standing, summary and attention together, since all three
// are drawn from the same places and the same window. A second test covers how switched-off places
// are filtered out, and a third the texts and JSON form of the protection kinds. Times are whole
// seconds, which keeps the 30-day edge exact: 30 * 86400 is 2,592,000 seconds before the fixed
// moment.
const TimePoint kNow = TimePoint::fromSeconds(1'750'000'000);
constexpr double kDay = 86400;

// The values are positional, so their order must match the fields of Location. Id, kind and where
// are the same for every place; cases differ only in protection, enabled and verified, where
// nullopt means never verified.
ArchiveLocations::Location place(Protection protection, bool enabled, std::optional<TimePoint> verified) {
  return {"id", "kind", "where", protection, enabled, verified};
}

TEST(ArchiveLocations, StandingSummaryAndAttention) {
  struct Case {
    const char* name;
    std::vector<ArchiveLocations::Location> locations;
    // protectedCopies takes the independent copies first, then all current ones: one synced and
    // one independent copy give (1, 2).
    Standing standing;
    std::string summary;
    // Not implied by the standing: one current independent copy still needs attention when another
    // enabled place was never verified.
    bool attention;
  };
  // Shared by the empty and the all-disabled case, because a disabled place counts as none even if
  // verified a day ago.
  const std::string onlyThisMac =
      "Your archive exists only on this computer. If it is lost, stolen or fails, the archive goes with it. Add a "
      "backup destination.";
  // The window includes its edge: 30 days is still current, 31 is not and reads like never
  // verified. A verification dated a day ahead also counts as current.
  const std::vector<Case> cases{
      {"empty", {}, Standing::onlyThisMac(), onlyThisMac, true},
      {"all disabled",
       {place(Protection::independent, false, kNow - kDay)},
       Standing::onlyThisMac(),
       onlyThisMac,
       true},
      {"verified 29 days ago",
       {place(Protection::independent, true, kNow - 29 * kDay)},
       Standing::protectedCopies(1, 1),
       "1 current copy, 1 of them independent of this computer and of your everyday cloud accounts.",
       false},
      {"exactly 30 days",
       {place(Protection::independent, true, kNow - 30 * kDay)},
       Standing::protectedCopies(1, 1),
       "1 current copy, 1 of them independent of this computer and of your everyday cloud accounts.",
       false},
      {"verified 31 days ago",
       {place(Protection::independent, true, kNow - 31 * kDay)},
       Standing::noneProven(),
       "1 backup destination is set up, but no copy has been verified yet. Until one completes, your archive exists "
       "only on this computer.",
       true},
      {"two never verified",
       {place(Protection::independent, true, std::nullopt), place(Protection::syncedCopy, true, std::nullopt)},
       Standing::noneProven(),
       "2 backup destinations are set up, but no copy has been verified yet. Until one completes, your archive exists "
       "only on this computer.",
       true},
      {"protected but one unproven",
       {place(Protection::independent, true, kNow - kDay), place(Protection::sameMachine, true, std::nullopt)},
       Standing::protectedCopies(1, 1),
       "1 current copy, 1 of them independent of this computer and of your everyday cloud accounts.",
       true},
      {"two current, one independent",
       {place(Protection::syncedCopy, true, kNow - kDay), place(Protection::independent, true, kNow + kDay)},
       Standing::protectedCopies(1, 2),
       "2 current copies, 1 of them independent of this computer and of your everyday cloud accounts.",
       false},
      {"synced only",
       {place(Protection::syncedCopy, true, kNow - kDay), place(Protection::sameMachine, true, kNow - 2 * kDay)},
       Standing::syncedOnly(2),
       "2 current copies, but all of them are synced folders or on this computer. That protects against a failed "
       "disk, not against deletion or someone gaining access to the account. Add an independent backup.",
       true},
  };
  for (const Case& c : cases) {
    const ArchiveLocations locations{c.locations, std::nullopt};
    EXPECT_EQ(locations.standing(kNow, 30), c.standing) << c.name;
    EXPECT_EQ(locations.summary(kNow, 30), c.summary) << c.name;
    EXPECT_EQ(locations.needsAttention(kNow, 30), c.attention) << c.name;
  }
}

TEST(ArchiveLocations, DisabledPlacesAreNeitherUnprovenNorStale) {
  const ArchiveLocations locations{
      {place(Protection::independent, false, std::nullopt), place(Protection::independent, false, kNow - 90 * kDay),
       place(Protection::independent, true, kNow - 90 * kDay)},
      "/archive/vorp.db"};
  // The place itself ignores its enabled flag; unprovenLocations() does the filtering.
  EXPECT_TRUE(locations.locations[0].isUnproven());
  EXPECT_TRUE(locations.unprovenLocations().empty());
  // Two places were verified 90 days ago, but only the enabled one counts. ASSERT stops here on a
  // wrong size, before the next line indexes the result.
  ASSERT_EQ(locations.staleLocations(kNow, 30).size(), 1u);
  EXPECT_TRUE(locations.staleLocations(kNow, 30)[0].enabled);
}

TEST(ArchiveProtections, Texts) {
  EXPECT_EQ(ArchiveProtections::rawValue(Protection::syncedCopy), "syncedCopy");
  EXPECT_EQ(ArchiveProtections::fromRawValue("sameMachine"), Protection::sameMachine);
  // Matching is case-sensitive, and an unknown text gives no value here, whereas decoding it from
  // JSON throws.
  EXPECT_FALSE(ArchiveProtections::fromRawValue("Independent").has_value());
  EXPECT_EQ(toJson(Protection::syncedCopy), Json("syncedCopy"));
  EXPECT_EQ(fromJson<Protection>(Json("sameMachine")), Protection::sameMachine);
  EXPECT_THROW(fromJson<Protection>(Json("cloud")), JsonDecodeError);
  EXPECT_EQ(ArchiveProtections::label(Protection::independent), "Independent backup");
  EXPECT_FALSE(ArchiveProtections::caveat(Protection::independent).has_value());
  EXPECT_EQ(ArchiveProtections::caveat(Protection::sameMachine),
            "Stored on or attached to this computer. Lost if the computer is lost, stolen or fails.");
}

}  // namespace
}  // namespace tessaly
