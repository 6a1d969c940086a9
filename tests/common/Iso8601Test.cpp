#include "common/Iso8601.h"

#include <gtest/gtest.h>

#include "common/Json.h"

namespace tessaly {
namespace {

TEST(Iso8601, FormatsWholeSecondsInUtc) {
  EXPECT_EQ(Iso8601::format(TimePoint{0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Iso8601::format(TimePoint{1740817800.999}), "2025-03-01T08:30:00Z");
  EXPECT_EQ(Iso8601::format(TimePoint{-0.5}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(Iso8601::format(TimePoint{951782400}), "2000-02-29T00:00:00Z");
  EXPECT_EQ(Iso8601::formatDay(TimePoint{1740817800}), "2025-03-01");
}

TEST(Iso8601, ParsesOnlyTheStrictForm) {
  EXPECT_EQ(Iso8601::parse("2025-03-01T08:30:00Z"), TimePoint{1740817800});
  EXPECT_EQ(Iso8601::parse("2000-02-29T23:59:59Z"), TimePoint{951868799});
  const char* refused[] = {
      "2025-03-01T08:30:00",      "2025-03-01T08:30:00.000Z", "2025-03-01T08:30:00+00:00", "2025-03-01 08:30:00Z",
      "2025-03-01t08:30:00z",     "2025-02-29T00:00:00Z",     "2025-13-01T00:00:00Z",      "2025-03-01T24:00:00Z",
      "2025-03-01T08:60:00Z",     " 2025-03-01T08:30:00Z",    "",                          "2025-3-01T08:30:00Z",
  };
  for (const char* text : refused) EXPECT_FALSE(Iso8601::parse(text)) << text;
}

TEST(Iso8601, RoundTripsAcrossCenturies) {
  for (double s : {-2208988800.0, 0.0, 978307200.0, 4102444799.0, 253402300799.0}) {
    EXPECT_EQ(Iso8601::parse(Iso8601::format(TimePoint{s})), TimePoint{s});
  }
}

TEST(Iso8601, EveryDateTheWriterWritesReadsBack) {
  // Far-future and negative years are what a damaged or odd message date
  // gives; once written they must not make the file unreadable.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {316600820645.0, "12002-09-06T08:24:05Z"},  // year 12002
      {253402300800.0, "10000-01-01T00:00:00Z"},  // first five-digit year
      {253402300799.0, "9999-12-31T23:59:59Z"},
      {-62167219200.0, "0000-01-01T00:00:00Z"},
      {-62167219201.0, "-001-12-31T23:59:59Z"},  // year -1, as written so far
      {-377736739200.0, "-10000-01-01T00:00:00Z"},
      {9.0e18, "285198648531-04-21T16:00:00Z"},  // the writer's upper clamp
      {1.0e300, "285198648531-04-21T16:00:00Z"},
      {-9.0e18, "-285198644592-09-12T08:00:00Z"},  // the lower clamp
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Iso8601::format(TimePoint{c.seconds}), c.text) << c.seconds;
    const auto back = Iso8601::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(Iso8601::format(*back), c.text);
  }
  EXPECT_EQ(Iso8601::parse("12002-09-06T08:24:05Z"), TimePoint{316600820645.0});
  EXPECT_EQ(Iso8601::parse("-001-12-31T23:59:59Z"), TimePoint{-62167219201.0});

  // The same date through a record's date field, as STATUS.json stores it.
  const Json doc = Json{{"at", JsonWrite::date(TimePoint{316600820645.0}, DateForm::iso8601)}};
  EXPECT_EQ(JsonRead::date(JsonRead::parse(doc.dump()), "at", DateForm::iso8601), TimePoint{316600820645.0});

  // Only the writer's spelling: no extra leading zeros, no "+", and the
  // calendar still checked.
  for (const char* text : {"02025-03-01T08:30:00Z", "-0001-12-31T23:59:59Z", "+2025-03-01T08:30:00Z",
                           "-01-12-31T23:59:59Z", "12001-02-29T00:00:00Z", "1234567890123-01-01T00:00:00Z",
                           "-2025-03-01T08:30:00", "999999999999-01-01T00:00:00Z"})
    EXPECT_FALSE(Iso8601::parse(text)) << text;
  EXPECT_TRUE(Iso8601::parse("12000-02-29T00:00:00Z"));  // 12000 is a leap year
}

}  // namespace
}  // namespace tessaly
