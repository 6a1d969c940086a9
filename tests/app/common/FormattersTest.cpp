/*
 * Compares the formatters' output with exact user-visible text for numbers, byte counts, dates and
 * time spans. Most expectations hold for en_US and UTC, so they depend on the process-wide default
 * locale, which one test changes and puts back. Relative and elapsed times take the current moment
 * as an argument, which keeps their results independent of the clock.
 */
#include "app/common/Formatters.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace penwold {
namespace {

using tessaly::TimePoint;

// Tuesday 2024-03-05 15:07:00 UTC; the tests run in UTC with en_US.
constexpr double kMarch5 = 1709651220;

TEST(FormattersTest, GroupedNumbers) {
  struct Case {
    int64_t value;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{999, "999"}, Case{12345, "12,345"}, Case{1234567, "1,234,567"}, Case{-4200, "-4,200"}}) {
    EXPECT_EQ(Formatters::groupedNumber(c.value).toStdString(), c.text) << c.value;
  }
}

TEST(FormattersTest, FileStyleByteCounts) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // Units step by 1000, with no decimals for kB, up to one for MB and up to two for GB. 999999
  // bytes would round to 1000 kB and is shown as 1 MB instead.
  for (const Case& c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{999, "999 bytes"}, Case{12345, "12 kB"},
                        Case{1500000, "1.5 MB"}, Case{1234567890, "1.23 GB"}, Case{999999, "1 MB"}}) {
    EXPECT_EQ(Formatters::byteCount(c.bytes).toStdString(), c.text) << c.bytes;
  }
}

TEST(FormattersTest, DatesInTheUsersLocaleAndZone) {
  const TimePoint t{kMarch5};
  EXPECT_EQ(Formatters::abbreviatedDate(t).toStdString(), "Mar 5, 2024");
  // The character before PM is U+202F, a narrow no-break space; an ordinary space looks alike but
  // fails the comparison.
  EXPECT_EQ(Formatters::abbreviatedDateTime(t).toStdString(), "Mar 5, 2024 at 3:07\u202fPM");
  EXPECT_EQ(Formatters::numericDateTime(t).toStdString(), "3/5/2024, 3:07\u202fPM");
  EXPECT_EQ(Formatters::weekdayDate(t).toStdString(), "Tuesday, Mar 5, 2024");
  EXPECT_EQ(Formatters::timeOfDay(t).toStdString(), "3:07\u202fPM");
}

// The date and number formatters are kept between calls; a change of locale
// is still followed, and the locale before it is found again.
TEST(FormattersTest, DatesFollowAChangeOfLocale) {
  const TimePoint t{kMarch5};
  EXPECT_EQ(Formatters::abbreviatedDate(t).toStdString(), "Mar 5, 2024");
  const QLocale before;
  QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
  const std::string german = Formatters::abbreviatedDate(t).toStdString();
  const std::string germanWeekday = Formatters::weekdayDate(t).toStdString();
  const std::string germanNumber = Formatters::groupedNumber(12345).toStdString();
  // The German texts are collected first and the default is restored before the checks, so the
  // later calls here and the other tests run under the earlier locale again.
  QLocale::setDefault(before);
  EXPECT_EQ(germanNumber, "12.345");
  EXPECT_EQ(Formatters::groupedNumber(12345).toStdString(), "12,345");
  EXPECT_NE(german, "Mar 5, 2024");
  EXPECT_NE(german.find("2024"), std::string::npos);
  EXPECT_NE(germanWeekday.find("Dienstag"), std::string::npos) << germanWeekday;
  EXPECT_EQ(Formatters::abbreviatedDate(t).toStdString(), "Mar 5, 2024");
  EXPECT_EQ(Formatters::weekdayDate(t).toStdString(), "Tuesday, Mar 5, 2024");
}

TEST(FormattersTest, ADateThatCannotBeRepresentedStillFormats) {
  // Damaged sources can carry absurd dates; the text must not crash or be empty.
  EXPECT_FALSE(Formatters::abbreviatedDate(TimePoint{1e300}).isEmpty());
  EXPECT_FALSE(Formatters::abbreviatedDateTime(TimePoint{std::numeric_limits<double>::quiet_NaN()}).isEmpty());
}

TEST(FormattersTest, RelativeDatesWithNamedPresentation) {
  const TimePoint now{kMarch5};
  struct Case {
    double offset;
    const char* text;
  };
  // Offsets are seconds from now, negative for the past. The largest unit is named and the rest
  // dropped: 3 hours and 5 seconds gives "3 hours ago", and 25 hours gives "yesterday".
  for (const Case& c : {Case{0, "now"}, Case{-30, "30 seconds ago"}, Case{-3 * 3600 - 5, "3 hours ago"},
                        Case{-86400 - 3600, "yesterday"}, Case{-3 * 86400, "3 days ago"}, Case{2 * 86400, "in 2 days"},
                        Case{-400 * 86400.0, "1 year ago"}}) {
    EXPECT_EQ(Formatters::relativeNamed(TimePoint{kMarch5 + c.offset}, now).toStdString(), c.text) << c.offset;
  }
}

TEST(FormattersTest, ElapsedTimeInTheTwoLargestUnits) {
  const TimePoint now{kMarch5};
  struct Case {
    double ago;
    const char* text;
  };
  // The second unit is the one directly below the first, and is left out when zero: 3 days and 60
  // seconds has no full hour, so it reads "3 days", not "3 days, 1 minute". A start 50 seconds in
  // the future counts as zero.
  for (const Case& c : {Case{0, "0 seconds"}, Case{59, "59 seconds"}, Case{2 * 3600 + 5 * 60 + 7, "2 hours, 5 minutes"},
                        Case{3 * 86400 + 60, "3 days"}, Case{-50, "0 seconds"}}) {
    EXPECT_EQ(Formatters::elapsed(TimePoint{kMarch5 - c.ago}, now).toStdString(), c.text) << c.ago;
  }
}

}  // namespace
}  // namespace penwold
