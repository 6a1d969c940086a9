/*
 * Pins when a coverage report counts as stale and how dates and byte counts become text, with the
 * current time passed in and the zone set per scope so that the host's own don't matter.
 */
#include "tool/FrameHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/VorpEngine.h"
#include "support/ScopedTimeZone.h"

namespace tessaly::qxctl {
namespace {

TEST(FrameHelpers, StatusIsStaleOnlyStrictlyBeyondTheThreshold) {
  const TimePoint now = TimePoint::fromSeconds(1'750'000'000);
  auto reportAged = [&](double seconds) {
    CoverageReport r;
    r.generatedAt = now - seconds;
    return std::optional<CoverageReport>(r);
  };
  // The limit is 172800 s: that exact age is still fresh, while half a second more is stale, so
  // fractions count.
  const std::vector<std::pair<double, bool>> cases = {
      {0, false},       {47 * 3600.0, false}, {172800, false},                       // exactly 48 hours
      {172800.5, true}, {172801, true},       {49 * 3600.0, true}, {-86400, false},  // dated in the future
  };
  for (const auto& [age, stale] : cases)
    EXPECT_EQ(VorpEngine::isStale(reportAged(age), kStatusStaleAfterSeconds, now), stale) << age;
  // Having no report at all counts as stale.
  EXPECT_TRUE(VorpEngine::isStale(std::nullopt, kStatusStaleAfterSeconds, now));
}

TEST(FrameHelpers, FormattedDateUsesTheLocalTimeZone) {
  const TimePoint t = TimePoint::fromSeconds(1'740'818'000);  // 2025-03-01T08:33:20Z
  // Built before either zone is set, so both expectations need the zone applied at formatting, not
  // at construction.
  const DateFormatter minutes = DateFormatter::withPattern("yyyy-MM-dd HH:mm");
  EXPECT_EQ(formattedDate(std::nullopt, minutes), std::nullopt);
  {
    test::ScopedTimeZone tz("UTC0");
    EXPECT_EQ(formattedDate(t, minutes), "2025-03-01 08:33");
  }
  {
    // POSIX offsets count westward, hence the positive 10: 08:33 less ten hours is 22:33.
    test::ScopedTimeZone tz("<-10>10");  // ten hours behind UTC: the day before
    EXPECT_EQ(formattedDate(t, minutes), "2025-02-28 22:33");
  }
  // The locale's own layout; only the day is certain to show as digits.
  test::ScopedTimeZone tz("<-10>10");
  const std::optional<std::string> medium = formattedDate(t, DateFormatter::mediumDateShortTime());
  ASSERT_TRUE(medium);
  EXPECT_NE(medium->find("28"), std::string::npos) << *medium;
  EXPECT_NE(medium->find("2025"), std::string::npos) << *medium;
}

TEST(FrameHelpers, ByteCountTextUsesDecimalUnits) {
  EXPECT_EQ(byteCountText(999), "999 bytes");
  // 1,500,000 / 1000² is 1.5; units of 1024 would give about 1.43.
  EXPECT_EQ(byteCountText(1'500'000), "1.5 MB");
}

}  // namespace
}  // namespace tessaly::qxctl
