#include "common/Iso8601.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly
