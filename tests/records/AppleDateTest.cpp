/*
 * Pins down how appleDate reads a raw count from the start of 2001: zero gives no date, a count
 * below 10^12 is seconds, and one from there up is nanoseconds. Ordinary results are compared as
 * ISO text, extreme ones as numbers.
 */
#include "records/AppleDate.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/Iso8601.h"

namespace tessaly {
namespace {

struct Case {
  int64_t raw;
  const char* expected;  // ISO text, or nullptr for no date
};

TEST(AppleDate, ConvertsSecondsAndNanosecondsAroundTheThreshold) {
  const Case cases[] = {
      {0, nullptr},
      {1, "2001-01-01T00:00:01Z"},
      {-86400, "2000-12-31T00:00:00Z"},
      {700000000, "2023-03-08T20:26:40Z"},
      {700000000000000000LL, "2023-03-08T20:26:40Z"},
      {1000000000000LL, "2001-01-01T00:16:40Z"},  // exactly 10^12 counts nanoseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto t = appleDate(c.raw);
    if (c.expected == nullptr) {
      EXPECT_FALSE(t.has_value());
    } else {
      // ASSERT ends the test here, since the next line dereferences t.
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(Iso8601::format(*t), c.expected);
    }
  }
}

TEST(AppleDate, JustBelowTheThresholdCountsSeconds) {
  auto t = appleDate(999999999999LL);
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->secondsSince1970, 999999999999.0 + appleEpochOffset);
  // Some 31,688 years after 2001.
  EXPECT_NEAR((t->secondsSince1970 - appleEpochOffset) / (365.2425 * 86400), 31688.7, 1.0);
}

TEST(AppleDate, ExtremeValuesNeitherOverflowNorTrap) {
  auto maxDate = appleDate(std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(maxDate);
  EXPECT_NEAR(maxDate->secondsSince1970, 9.223372036854775807e9 + appleEpochOffset, 1.0);
  auto minDate = appleDate(std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(minDate);
  // A negative count stays in seconds whatever its size: this one gives about -9.2e18. Read as
  // nanoseconds it would give about -9.2e9 and fail here.
  EXPECT_LT(minDate->secondsSince1970, -9e18);
  // Formatting an absurd date must not crash either.
  EXPECT_FALSE(Iso8601::format(*minDate).empty());
}

}  // namespace
}  // namespace tessaly
