/*
 * Checks how a time point becomes text in the local time zone: numeric patterns, the calendar day,
 * refused patterns and times far outside the calendar. The calls carry no zone, so a test whose
 * result depends on it first sets one through a scoped object.
 */
#include "common/LocalDateFormat.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/ScopedTimeZone.h"

namespace tessaly {
namespace {

// 2024-12-31T23:30:05Z
constexpr TimePoint kNewYearsEve = TimePoint::fromSeconds(1'735'687'805);

TEST(LocalDateFormat, PatternsInTheLocalTimeZone) {
  struct Case {
    const char* tz;
    TimePoint t;
    const char* pattern;
    const char* text;
  };
  // POSIX zone strings count hours west as positive, so "<+01>-1" is one hour ahead of UTC and
  // 23:30 becomes 00:30.
  const Case cases[] = {
      {"UTC0", kNewYearsEve, "yyyy-MM-dd HH:mm:ss", "2024-12-31 23:30:05"},
      {"<+01>-1", kNewYearsEve, "yyyy-MM-dd HH:mm", "2025-01-01 00:30"},  // already the next year east of UTC
      {"<-05>5", kNewYearsEve, "yyyy-MM-dd", "2024-12-31"},
      {"UTC0", kNewYearsEve + 0.999, "HH:mm:ss", "23:30:05"},  // fractions are dropped, not rounded
      {"UTC0", TimePoint::fromSeconds(-0.5), "yyyy-MM-dd HH:mm:ss", "1969-12-31 23:59:59"},
      {"UTC0", TimePoint::fromSeconds(0), "d/M/yyyy H:m:s", "1/1/1970 0:0:0"},
      {"UTC0", TimePoint::fromSeconds(-62135596800.0), "yyyy-MM-dd", "0001-01-01"},
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone tz(c.tz);
    EXPECT_EQ(LocalDateFormat::format(c.t, c.pattern), c.text) << c.tz << " " << c.pattern;
  }
}

TEST(LocalDateFormat, DayIsTheLocalCalendarDay) {
  {
    test::ScopedTimeZone tz("<+01>-1");
    EXPECT_EQ(LocalDateFormat::day(kNewYearsEve), "2025-01-01");
  }
  // The block above ends the first zone before this one is set, so the two do not nest.
  test::ScopedTimeZone tz("UTC0");
  EXPECT_EQ(LocalDateFormat::day(kNewYearsEve), "2024-12-31");
}

TEST(LocalDateFormat, UnsupportedPatternLettersAreAProgrammingError) {
  // MM is accepted but MMM is not: the length of a run counts, not just its letter.
  EXPECT_THROW(LocalDateFormat::format(kNewYearsEve, "yyyy-MMM-dd"), std::invalid_argument);
  EXPECT_THROW(LocalDateFormat::format(kNewYearsEve, "hh:mm a"), std::invalid_argument);
}

TEST(LocalDateFormat, DamagedDatesStillPrint) {
  test::ScopedTimeZone tz("UTC0");
  // 1e300 seconds do not fit a 64-bit integer, so only some non-empty text is asked for, not a
  // particular date.
  EXPECT_FALSE(LocalDateFormat::day(TimePoint::fromSeconds(1e300)).empty());
  EXPECT_FALSE(LocalDateFormat::day(TimePoint::fromSeconds(-1e300)).empty());
}

}  // namespace
}  // namespace tessaly
