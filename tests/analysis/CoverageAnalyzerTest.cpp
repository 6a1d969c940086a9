#include "analysis/CoverageAnalyzer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/Iso8601.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Day = CoverageAnalyzer::ActiveDayCount;

constexpr double kDay = 86400.0;

// 00:00 UTC of a calendar day.
TimePoint utc(int64_t year, int month, int day) {
  return TimePoint{static_cast<double>(Iso8601::daysFromCivil({year, month, day})) * kDay};
}

// Sets the process time zone for the test's lifetime; POSIX TZ strings need
// no zone database.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

const CoverageAnalyzer analyzer{30};

TEST(CoverageAnalyzer, NoActiveDayGivesNothingButTheTotal) {
  const auto c = analyzer.coverage("o", {}, 7, {{utc(2020, 1, 1), utc(2024, 1, 1)}}, utc(2030, 1, 1), true);
  EXPECT_EQ(c.owner, "o");
  EXPECT_EQ(c.totalMessages, 7);
  EXPECT_FALSE(c.firstMessage);
  EXPECT_FALSE(c.lastMessage);
  EXPECT_TRUE(c.covered.empty());
  EXPECT_TRUE(c.gaps.empty());
}

// How active days fold into periods, at the threshold boundary.
TEST(CoverageAnalyzer, PeriodsSplitExactlyAtTheThreshold) {
  struct Case {
    const char* name;
    std::vector<Day> days;
    std::vector<CoveredPeriod> periods;
    std::vector<int64_t> gapDays;
  };
  const TimePoint jan1 = utc(2024, 1, 1);
  const std::vector<Case> cases = {
      {"one day", {{jan1, 4}}, {{jan1, jan1, 4}}, {}},
      {"29 days apart stay together", {{jan1, 1}, {utc(2024, 1, 30), 2}}, {{jan1, utc(2024, 1, 30), 3}}, {}},
      {"exactly 30 days apart split",
       {{jan1, 1}, {utc(2024, 1, 31), 2}},
       {{jan1, jan1, 1}, {utc(2024, 1, 31), utc(2024, 1, 31), 2}},
       {30}},
      {"a chain of short steps is one period",
       {{jan1, 1}, {utc(2024, 1, 25), 1}, {utc(2024, 2, 18), 1}, {utc(2024, 3, 10), 5}},
       {{jan1, utc(2024, 3, 10), 8}},
       {}},
      {"three periods, two gaps in time order",
       {{jan1, 1}, {utc(2024, 1, 2), 1}, {utc(2024, 3, 1), 3}, {utc(2024, 6, 1), 2}},
       {{jan1, utc(2024, 1, 2), 2}, {utc(2024, 3, 1), utc(2024, 3, 1), 3}, {utc(2024, 6, 1), utc(2024, 6, 1), 2}},
       {59, 92}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // now is the last day itself: no trailing gap interferes.
    const auto c = analyzer.coverage("o", k.days, 100, {}, k.days.back().day, true);
    EXPECT_EQ(c.covered, k.periods);
    EXPECT_EQ(c.totalMessages, 100);
    EXPECT_EQ(c.firstMessage, k.periods.front().start);
    EXPECT_EQ(c.lastMessage, k.periods.back().end);
    std::vector<int64_t> gapDays;
    for (const auto& g : c.gaps) {
      gapDays.push_back(g.days);
      EXPECT_EQ(g.kind, GapKind::uncovered);
      EXPECT_EQ(g.note, std::string(CoverageAnalyzer::uncoveredNote));
      EXPECT_TRUE(g.coveringSources.empty());
    }
    EXPECT_EQ(gapDays, k.gapDays);
  }
}

TEST(CoverageAnalyzer, GapRunsFromLastActiveDayToNextAndCountsDays) {
  const auto c = analyzer.coverage("a", {{utc(2024, 1, 1), 1}, {utc(2024, 1, 31), 1}}, 2, {}, utc(2024, 1, 31), true);
  ASSERT_EQ(c.gaps.size(), 1u);
  const CoverageGap expected{"a",
                             utc(2024, 1, 1),
                             utc(2024, 1, 31),
                             30,
                             GapKind::uncovered,
                             std::string("No source covers this window. Data may exist only in iCloud or on a device."),
                             {},
                             std::nullopt};
  EXPECT_EQ(c.gaps[0], expected);
}

// Which source ranges span a gap, and how that classifies it.
TEST(CoverageAnalyzer, GapKindFollowsSpanningRangesAndCompleteness) {
  ScopedTimeZone tz("UTC0");
  const TimePoint gapStart = utc(2024, 1, 1);
  const TimePoint gapEnd = utc(2024, 3, 1);
  const std::vector<Day> days = {{gapStart, 1}, {gapEnd, 1}};
  struct Case {
    const char* name;
    std::vector<DateRange> ranges;
    bool complete;
    GapKind kind;
    std::vector<std::string> covering;
  };
  const DateRange wide{utc(2023, 6, 1), utc(2024, 6, 1)};
  const DateRange exact{gapStart, gapEnd};
  const std::vector<Case> cases = {
      {"no ranges", {}, true, GapKind::uncovered, {}},
      {"a range starting the day after the gap's first does not span",
       {{gapStart + 86400, utc(2024, 6, 1)}},
       true,
       GapKind::uncovered,
       {}},
      // The gap starts at the midnight of a day whose first message came
      // later that day: the source holding it spans the gap.
      {"a range from 09:00 of the gap's first day spans (complete: quiet)",
       {{gapStart + 9 * 3600, utc(2024, 6, 1)}},
       true,
       GapKind::quiet,
       {"2024-01-01→2024-06-01"}},
      {"the same range after a limited read: unscanned",
       {{gapStart + 9 * 3600, utc(2024, 6, 1)}},
       false,
       GapKind::unscanned,
       {"2024-01-01→2024-06-01"}},
      {"a range ending one second early does not span", {{utc(2023, 6, 1), gapEnd - 1}}, false, GapKind::uncovered, {}},
      {"a range covering part only does not span", {{utc(2024, 1, 15), utc(2024, 6, 1)}}, true, GapKind::uncovered, {}},
      {"a range ending exactly at the gap's end spans (complete: quiet)",
       {exact},
       true,
       GapKind::quiet,
       {"2024-01-01→2024-03-01"}},
      {"the same range after a limited read: unscanned", {exact}, false, GapKind::unscanned, {"2024-01-01→2024-03-01"}},
      {"every spanning range in the order given, others left out",
       {wide, {utc(2024, 2, 1), utc(2024, 9, 1)}, exact},
       true,
       GapKind::quiet,
       {"2023-06-01→2024-06-01", "2024-01-01→2024-03-01"}},
      {"a reversed range spans nothing", {{utc(2024, 6, 1), utc(2023, 6, 1)}}, true, GapKind::uncovered, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto c = analyzer.coverage("o", days, 2, k.ranges, gapEnd, k.complete);
    ASSERT_EQ(c.gaps.size(), 1u);
    EXPECT_EQ(c.gaps[0].kind, k.kind);
    EXPECT_EQ(c.gaps[0].coveringSources, k.covering);
    const char* note = k.kind == GapKind::quiet       ? CoverageAnalyzer::quietNote
                       : k.kind == GapKind::unscanned ? CoverageAnalyzer::unscannedNote
                                                      : CoverageAnalyzer::uncoveredNote;
    EXPECT_EQ(c.gaps[0].note, std::string(note));
  }
}

TEST(CoverageAnalyzer, NoteTextsAreExact) {
  EXPECT_STREQ(CoverageAnalyzer::quietNote,
               "A source spans this window but holds no messages in it \u2014 most likely a quiet period, not a loss.");
  EXPECT_STREQ(CoverageAnalyzer::unscannedNote,
               "The last scan did not read this source in full, so nothing is known about this window. Run a "
               "complete scan.");
  EXPECT_STREQ(CoverageAnalyzer::uncoveredNote,
               "No source covers this window. Data may exist only in iCloud or on a device.");
  EXPECT_STREQ(CoverageAnalyzer::uncoveredDeclaredNote,
               "No archived messages in this window. Data may exist only in iCloud or on a device.");
  EXPECT_STREQ(CoverageAnalyzer::trailingNote,
               "Nothing archived since this date \u2014 the most recent history is unprotected.");
}

// The covering texts show the local calendar day, not the UTC one.
TEST(CoverageAnalyzer, CoveringSourcesUseLocalDates) {
  const TimePoint gapStart = utc(2024, 1, 1);
  const TimePoint gapEnd = utc(2024, 3, 1);
  // 03:00 UTC on 31 Dec 2023 and 20:00 UTC on 1 Mar 2024.
  const DateRange range{utc(2023, 12, 31) + 3 * 3600, gapEnd + 20 * 3600};
  struct Case {
    const char* tz;
    const char* text;
  };
  for (const Case& k : {Case{"UTC0", "2023-12-31→2024-03-01"}, Case{"PST8", "2023-12-30→2024-03-01"},
                        Case{"JST-9", "2023-12-31→2024-03-02"}}) {
    SCOPED_TRACE(k.tz);
    ScopedTimeZone tz(k.tz);
    const auto c = analyzer.coverage("o", {{gapStart, 1}, {gapEnd, 1}}, 2, {range}, gapEnd, true);
    ASSERT_EQ(c.gaps.size(), 1u);
    EXPECT_EQ(c.gaps[0].coveringSources, std::vector<std::string>{k.text});
  }
}

TEST(CoverageAnalyzer, TrailingGapEndsAtNowWithTruncatedDays) {
  const TimePoint day = utc(2024, 5, 10);
  struct Case {
    const char* name;
    TimePoint now;
    std::optional<int64_t> trailingDays;
  };
  const std::vector<Case> cases = {
      {"now before the last day", day - kDay, std::nullopt},
      {"one second short of the threshold", day + 30 * kDay - 1, std::nullopt},
      {"exactly the threshold", day + 30 * kDay, 30},
      {"days are truncated", day + 45.9 * kDay, 45},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto c = analyzer.coverage("o", {{day, 3}}, 3, {{utc(2020, 1, 1), utc(2030, 1, 1)}}, k.now, true);
    ASSERT_EQ(c.covered.size(), 1u);
    EXPECT_EQ(c.covered[0], (CoveredPeriod{day, day, 3}));
    if (!k.trailingDays) {
      EXPECT_TRUE(c.gaps.empty());
      continue;
    }
    ASSERT_EQ(c.gaps.size(), 1u);
    const CoverageGap& g = c.gaps[0];
    EXPECT_EQ(g.kind, GapKind::trailing);
    EXPECT_EQ(g.start, day);
    EXPECT_EQ(g.end, k.now);  // not a day boundary
    EXPECT_EQ(g.days, *k.trailingDays);
    EXPECT_EQ(g.note, std::string(CoverageAnalyzer::trailingNote));
    EXPECT_TRUE(g.coveringSources.empty());  // even with a range spanning it
  }
}

TEST(CoverageAnalyzer, TrailingGapComesAfterTheGapsBetweenPeriods) {
  const auto c = analyzer.coverage("o", {{utc(2024, 1, 1), 1}, {utc(2024, 4, 1), 1}}, 2, {}, utc(2024, 9, 1), false);
  ASSERT_EQ(c.gaps.size(), 2u);
  EXPECT_EQ(c.gaps[0].kind, GapKind::uncovered);
  EXPECT_EQ(c.gaps[1].kind, GapKind::trailing);
  EXPECT_EQ(c.gaps[1].start, utc(2024, 4, 1));
  EXPECT_EQ(c.gaps[1].days, 153);
}

TEST(CoverageAnalyzer, ThresholdIsTheAnalyzersOwn) {
  const CoverageAnalyzer weekly{7};
  const auto c = weekly.coverage("o", {{utc(2024, 1, 1), 1}, {utc(2024, 1, 8), 1}}, 2, {}, utc(2024, 1, 8), true);
  EXPECT_EQ(c.covered.size(), 2u);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0].days, 7);
}

// The declared-range variant.
TEST(CoverageAnalyzer, DeclaredRangesMergeWithinThresholdAndGapAfterIt) {
  struct Case {
    const char* name;
    std::vector<DateRange> ranges;
    std::vector<std::pair<TimePoint, TimePoint>> gaps;  // uncovered, in order
  };
  const TimePoint jan10 = utc(2024, 1, 10);
  const std::vector<Case> cases = {
      {"5 Feb is within 10 Jan + 30 days: merged", {{utc(2024, 1, 1), jan10}, {utc(2024, 2, 5), utc(2024, 3, 1)}}, {}},
      {"out of order ranges are sorted first",
       {{utc(2024, 6, 1), utc(2024, 6, 10)}, {utc(2024, 1, 1), jan10}},
       {{jan10, utc(2024, 6, 1)}}},
      {"a contained range does not shorten its container",
       {{utc(2024, 1, 1), utc(2024, 3, 1)}, {utc(2024, 1, 5), jan10}, {utc(2024, 5, 1), utc(2024, 5, 2)}},
       {{utc(2024, 3, 1), utc(2024, 5, 1)}}},
      {"starting exactly threshold days after the end: merged",
       {{utc(2024, 1, 1), jan10}, {jan10 + 30 * kDay, utc(2024, 2, 20)}},
       {}},
      {"one second later: a gap of 30 days",
       {{utc(2024, 1, 1), jan10}, {jan10 + 30 * kDay + 1, utc(2024, 2, 20)}},
       {{jan10, jan10 + 30 * kDay + 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // now right at the end of the latest range: no trailing gap.
    TimePoint latest = k.ranges.front().end;
    for (const auto& r : k.ranges) latest = std::max(latest, r.end);
    const auto gaps = analyzer.gaps("o", k.ranges, latest);
    ASSERT_EQ(gaps.size(), k.gaps.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].owner, "o");
      EXPECT_EQ(gaps[i].start, k.gaps[i].first);
      EXPECT_EQ(gaps[i].end, k.gaps[i].second);
      EXPECT_EQ(gaps[i].days, static_cast<int64_t>((k.gaps[i].second - k.gaps[i].first) / kDay));
      EXPECT_EQ(gaps[i].kind, GapKind::uncovered);
      EXPECT_EQ(gaps[i].note, std::string(CoverageAnalyzer::uncoveredDeclaredNote));
      EXPECT_TRUE(gaps[i].coveringSources.empty());
    }
  }
}

TEST(CoverageAnalyzer, DeclaredRangesTrailingGapAndEmptyList) {
  EXPECT_TRUE(analyzer.gaps("o", {}, utc(2030, 1, 1)).empty());

  const TimePoint now = utc(2024, 6, 1) + 3600;
  const auto gaps = analyzer.gaps("o", {{utc(2024, 3, 1), utc(2024, 4, 1)}, {utc(2024, 1, 1), utc(2024, 1, 2)}}, now);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].start, utc(2024, 1, 2));
  EXPECT_EQ(gaps[0].end, utc(2024, 3, 1));
  EXPECT_EQ(gaps[1].kind, GapKind::trailing);
  EXPECT_EQ(gaps[1].start, utc(2024, 4, 1));
  EXPECT_EQ(gaps[1].end, now);
  EXPECT_EQ(gaps[1].days, 61);
  EXPECT_EQ(gaps[1].note, std::string(CoverageAnalyzer::trailingNote));
}

TEST(CoverageAnalyzer, GapsOverTheStoreAreTheGapsOfItsCoverage) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.mergeBatch(std::vector<VorpMessage>{
      test::message("a", "o", {"s"}, "x", utc(2024, 1, 1).secondsSince1970 + 3600),
      test::message("b", "o", {"s"}, "y", utc(2024, 3, 1).secondsSince1970 + 60),
      test::message("c", "o", {"s"}, "z"),
  });
  const std::vector<DateRange> ranges{{utc(2023, 12, 1), utc(2024, 4, 1)}};
  const TimePoint now = utc(2024, 5, 15);
  const auto whole = analyzer.coverage("o", store, ranges, now, false);
  EXPECT_EQ(whole.totalMessages, 3);
  const auto gaps = analyzer.gaps("o", store, ranges, now, false);
  EXPECT_EQ(gaps, whole.gaps);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].kind, GapKind::unscanned);
  EXPECT_EQ(gaps[1].kind, GapKind::trailing);
}

TEST(CoverageAnalyzer, IdentifiersUseTheShortestRoundTripSeconds) {
  const CoveredPeriod period{TimePoint{1704067200}, TimePoint{1706745600}, 3};
  EXPECT_EQ(period.id(), "1704067200.0-1706745600.0");
  CoverageGap gap;
  gap.owner = "al-ice";
  gap.start = TimePoint{1704067200};
  gap.end = TimePoint{1715731200.25};
  EXPECT_EQ(gap.id(), "al-ice-1704067200.0-1715731200.25");
  gap.end = TimePoint{0.1};
  EXPECT_EQ(gap.id(), "al-ice-1704067200.0-0.1");
  gap.start = TimePoint{-86400};
  EXPECT_EQ(gap.id(), "al-ice--86400.0-0.1");
}

}  // namespace
}  // namespace tessaly
