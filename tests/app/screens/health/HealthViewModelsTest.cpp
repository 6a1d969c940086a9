// The health panel's, the coverage screen's and the menu-bar view's texts and
// the coverage timeline's geometry.
#include <gtest/gtest.h>

#include "app/screens/coverage/CoverageViewModel.h"
#include "app/screens/health/HealthViewModel.h"
#include "app/screens/status/MenuBarViewModel.h"

namespace penwold {
namespace {

using tessaly::CoverageGap;
using tessaly::CoverageReport;
using tessaly::GapKind;
using tessaly::OwnerCoverage;
using tessaly::TimePoint;
namespace hv = HealthViewModel;
namespace cv = CoverageViewModel;
namespace mb = MenuBarViewModel;

// Feeds hand-built coverage values to the view-model functions behind three screens and compares
// the returned texts, tints and positions, with no widget or archive involved. The helpers place
// every gap and message as a number of days from one fixed instant, so expected dates and widths
// can be worked out from those offsets. Each test passes its own "now" or stale flag where a
// function needs one, so results don't depend on when the tests run. The same kind of gap value
// goes to all three view models, and the last two tests use that to check that one gap reads alike
// in each of them.
constexpr double day = 86400;
const TimePoint t0 = TimePoint::fromSeconds(1735689600);  // 2025-01-01 00:00 UTC

CoverageGap gap(GapKind kind, double startDay, double endDay, std::optional<std::string> note = std::nullopt) {
  CoverageGap g;
  g.owner = "ann";
  g.start = t0 + startDay * day;
  g.end = t0 + endDay * day;
  // The cast drops any fraction: a gap from day 30 to day 30.01 keeps its real start and end but
  // has a day count of 0.
  g.days = static_cast<int64_t>(endDay - startDay);
  g.kind = kind;
  g.note = std::move(note);
  return g;
}

TEST(HealthViewModel, AlertsAndTheNotificationsNote) {
  // The first argument of stale is the age in days and the second the limit, as the body below
  // shows with 9 and 7.
  const auto entries = hv::alerts({tessaly::HealthAlert::neverRan(), tessaly::HealthAlert::stale(9, 7)});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, "Your archive has never run");
  EXPECT_EQ(entries[1].title, "Your archive is out of date");
  EXPECT_EQ(entries[1].body,
            "Nothing has been archived for 9 days (the limit is 7). Messages sent since then are not saved anywhere.");
  using A = NotificationCenter::Authorization;
  // Only the states in which notifications are known not to arrive get a note; a permission not
  // yet asked for stays silent.
  for (A a : {A::notDetermined, A::authorized, A::provisional}) EXPECT_FALSE(hv::notificationsNote(a));
  for (A a : {A::denied, A::unavailable})
    EXPECT_EQ(hv::notificationsNote(a),
              QString("Notifications are off, so you will only see these by opening this panel."));
}

TEST(HealthViewModel, LastRun) {
  CoverageReport r;
  r.generatedAt = t0;
  r.totalUniqueMessages = 1;
  r.newThisRun = 0;
  r.duplicatesCollapsed = 12;
  r.corroboratedMessages = 3400;
  auto run = hv::lastRun(r, false, t0 + 2 * day);
  EXPECT_EQ(run.dotTint, "green");
  EXPECT_FALSE(run.staleMark);
  // Exactly two days lie between the report's time and the "now" passed in.
  EXPECT_EQ(run.ago, "2 days ago");
  EXPECT_EQ(run.archived, "1 unique message archived");
  EXPECT_EQ(run.newThisRun, (hv::Label{"nothing new this run", "equal.circle", "secondary"}));
  EXPECT_EQ(run.duplicatesLine, "12 duplicates collapsed · 3400 corroborated across sources");

  // Zero takes the plural, "0 unique messages", while the 1 above took the singular. The new count
  // moves from 0 to 1 at the same time, to switch from the neutral label to the green one.
  r.totalUniqueMessages = 0;
  r.newThisRun = 1;
  run = hv::lastRun(r, true, t0 + 2 * day + 1);
  EXPECT_EQ(run.dotTint, "orange");
  EXPECT_TRUE(run.staleMark);
  EXPECT_EQ(run.archived, "0 unique messages archived");
  EXPECT_EQ(run.newThisRun, (hv::Label{"1 new this run", "plus.circle.fill", "green"}));
}

TEST(HealthViewModel, AttachmentVerification) {
  struct Case {
    int64_t total, checked, verified, missing;
    hv::Label first;
    bool sample;
    bool showsMissing;
  };
  // A total of 0 reads as not checked, whatever the checked count says. Checking fewer than the
  // total is a sample; reaching or passing it is a full sweep, so 120 checked of 100 reads as all
  // 100 with no failures. Failures are not the sum of unverified and missing: 97 verified with 1
  // missing gives 3 failed (100 - 97), and 100 verified with 2 missing gives 2. Both fit the
  // larger of the two numbers.
  const Case cases[] = {
      {0, 7, 0, 0, {"Not checked in the last run", "minus.circle", "secondary"}, false, false},
      {100, 99, 99, 0, {"Spot-check: 99 of 100 objects hashed", "list.bullet.indent", "secondary"}, true, false},
      {100, 50, 49, 1, {"Spot-check: 50 of 100 objects hashed", "list.bullet.indent", "secondary"}, true, true},
      {100, 100, 100, 0, {"Full sweep: all 100 objects hashed", "checkmark.seal.fill", "green"}, false, false},
      {100, 120, 100, 0, {"Full sweep: all 100 objects hashed", "checkmark.seal.fill", "green"}, false, false},
      // A sweep that found a bad or missing object is not good news.
      {100,
       100,
       97,
       1,
       {"Full sweep: all 100 objects hashed, 3 failed", "exclamationmark.triangle.fill", "orange"},
       false,
       true},
      {100,
       100,
       100,
       2,
       {"Full sweep: all 100 objects hashed, 2 failed", "exclamationmark.triangle.fill", "orange"},
       false,
       true},
  };
  for (const Case& c : cases) {
    CoverageReport r;
    r.attachmentsTotal = c.total;
    r.attachmentsChecked = c.checked;
    r.attachmentsVerified = c.verified;
    r.attachmentsMissing = c.missing;
    const auto v = hv::attachmentVerification(r);
    EXPECT_EQ(v.first, c.first) << c.first.text.toStdString();
    EXPECT_EQ(v.isSample, c.sample);
    EXPECT_EQ(v.missing.has_value(), c.showsMissing);
    // The verified text is compared only when there are stored objects, so the zero-total row
    // makes no claim about it.
    if (c.total > 0) {
      EXPECT_EQ(v.verified.text, QString::number(c.verified) + " verified");
    }
    if (c.sample) {
      EXPECT_EQ(v.verifyAllHelp,
                "Re-hashes all 100 stored objects. Slower, but the only basis for a deletion decision.");
    }
    if (c.showsMissing) {
      EXPECT_EQ(v.missing->text, QString::number(c.missing) + " missing bytes");
    }
  }
}

TEST(HealthViewModel, GapEntries) {
  struct Case {
    CoverageGap gap;
    hv::Label title;
  };
  const Case cases[] = {
      {gap(GapKind::uncovered, 0, 45, "No source covers this window."),
       {"ann — Not archived anywhere", "exclamationmark.triangle.fill", "orange"}},
      {gap(GapKind::quiet, 0, 1), {"ann — Likely a quiet period", "moon.zzz", "secondary"}},
      {gap(GapKind::unscanned, 0, 30), {"ann — Not yet scanned", "questionmark.circle.fill", "orange"}},
      {gap(GapKind::trailing, 0, 31), {"ann — Nothing archived since", "clock.badge.exclamationmark", "red"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::gapEntry(c.gap).title, c.title);
  const auto e = hv::gapEntry(cases[0].gap);
  EXPECT_EQ(e.start, "Jan 1, 2025");
  // The end is shown as the gap's end instant: 45 days after Jan 1 is 31 days of January and 14
  // more, so Feb 15.
  EXPECT_EQ(e.end, "Feb 15, 2025");
  EXPECT_EQ(e.days, "· 45 days");
  EXPECT_EQ(e.note, QString("No source covers this window."));
  // The health panel uses the singular for one day, unlike the coverage screen's rows, which say
  // "1 days".
  EXPECT_EQ(hv::gapEntry(cases[1].gap).days, "· 1 day");
  EXPECT_FALSE(hv::gapEntry(cases[1].gap).note);
}

// An omitted offset leaves that field unset, so a test can describe an owner with no messages or
// with only one end known.
OwnerCoverage owner(std::optional<double> firstDay, std::optional<double> lastDay) {
  OwnerCoverage c;
  c.owner = "ann";
  if (firstDay) c.firstMessage = t0 + *firstDay * day;
  if (lastDay) c.lastMessage = t0 + *lastDay * day;
  return c;
}

TEST(CoverageViewModel, TimeRange) {
  const TimePoint now = t0 + 100 * day;
  struct Case {
    std::optional<double> first, last;
    std::optional<std::pair<double, double>> range;  // in days from t0
  };
  // The axis starts at the first message and ends at the later of now and the last message: a last
  // message on day 50 still gives an end of 100, and one on day 150 gives 150. Without a first
  // message, or with one at or after the end, there is no range.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 50, std::nullopt},
      {0, 50, std::make_pair(0.0, 100.0)},  // runs up to now
      {0, std::nullopt, std::make_pair(0.0, 100.0)},
      {0, 150, std::make_pair(0.0, 150.0)},  // a last message ahead of the clock
      {100, 100, std::nullopt},              // only message at now: empty axis
      {120, std::nullopt, std::nullopt},     // only message after now
  };
  for (const Case& c : cases) {
    const auto range = cv::timeRange(owner(c.first, c.last), now);
    // This has to stop the test on a mismatch, because the expected range is dereferenced below
    // whenever the actual one exists.
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (range) {
      EXPECT_EQ(range->first, t0 + c.range->first * day);
      EXPECT_EQ(range->second, t0 + c.range->second * day);
    }
  }
}

TEST(CoverageViewModel, SegmentGeometry) {
  const TimePoint now = t0 + 100 * day;
  OwnerCoverage c = owner(0, 90);
  c.covered = {{t0, t0 + 40 * day, 10}, {t0 + 85 * day, t0 + 90 * day, 5}};
  // The quiet gap lies inside the first covered stretch and is far too narrow to draw at scale,
  // which exercises the minimum width.
  c.gaps = {gap(GapKind::uncovered, 40, 85), gap(GapKind::quiet, 30, 30.01), gap(GapKind::trailing, 90, 100)};
  const auto segs = cv::segments(c, now, 500);
  using S = cv::Segment;
  // The axis runs 100 days over 500 points, so one day is 5 points: days 40 to 85 start at 200 and
  // are 225 wide. Covered stretches come first, then the gaps in the order given rather than by
  // position, which is why x falls from 200 to 150.
  const std::vector<S> expected{
      {0, 200, {"green", 0.75}},  {425, 25, {"green", 0.75}},
      {200, 225, {"red", 0.7}},   {150, 1.5, {"yellow", 0.45}},  // 0.05 points widened to the minimum
      {450, 50, {"orange", 0.6}},
  };
  ASSERT_EQ(segs.size(), expected.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_NEAR(segs[i].x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(segs[i].width, expected[i].width, 1e-9) << i;
    EXPECT_EQ(segs[i].fill, expected[i].fill) << i;
  }
  // No first message means no time range, and so nothing to draw.
  EXPECT_TRUE(cv::segments(owner(std::nullopt, std::nullopt), now, 500).empty());
  // No unscanned gap is in the strip above, so its fill is checked directly.
  EXPECT_EQ(cv::gapFill(GapKind::unscanned), (cv::Fill{"orange", 0.55}));
}

TEST(CoverageViewModel, Summary) {
  const TimePoint now = t0 + 100 * day;
  EXPECT_EQ(cv::summary(owner(std::nullopt, std::nullopt), now), "No messages archived");
  // A first message exactly at now leaves an empty axis, and the summary then reads as if nothing
  // were archived.
  EXPECT_EQ(cv::summary(owner(100, std::nullopt), now), "No messages archived");
  OwnerCoverage c = owner(0, 90);
  // The closing date is the end of the axis, day 100 or Apr 11, not the last message on day 90,
  // which is Apr 1.
  EXPECT_EQ(cv::summary(c, now), "Archived from Jan 1, 2025 to Apr 11, 2025. No coverage gaps.");
  c.gaps = {gap(GapKind::quiet, 10, 70)};
  EXPECT_EQ(cv::summary(c, now), "Archived from Jan 1, 2025 to Apr 11, 2025. No coverage gaps.");
  // Quiet gaps count neither in the number nor in the total: the 60 quiet days are left out and 45
  // remain.
  c.gaps = {gap(GapKind::uncovered, 0, 45), gap(GapKind::quiet, 10, 70)};
  EXPECT_EQ(cv::summary(c, now), "Archived from Jan 1, 2025 to Apr 11, 2025. 1 coverage gap, totalling 45 days.");
  c.gaps.push_back(gap(GapKind::unscanned, 50, 80));
  c.gaps.push_back(gap(GapKind::trailing, 90, 91));
  // 45 uncovered, 30 unscanned and 1 trailing day make 76.
  EXPECT_EQ(cv::summary(c, now), "Archived from Jan 1, 2025 to Apr 11, 2025. 3 coverage gaps, totalling 76 days.");
  EXPECT_EQ(cv::accessibleName(c), "Coverage timeline for ann");
}

TEST(CoverageViewModel, CardGapRowsAndLegend) {
  OwnerCoverage c = owner(0, std::nullopt);
  c.totalMessages = 1;
  EXPECT_EQ(cv::messageCount(c), "1 messages");
  // Both ends are needed for the dates row; here the last message is still unset.
  EXPECT_FALSE(cv::datesRow(c));
  c.lastMessage = t0 + 90 * day;
  // Unlike the summary, this row shows the last message's own date, day 90.
  EXPECT_EQ(cv::datesRow(c), std::make_pair(QString("Jan 1, 2025"), QString("Apr 1, 2025")));

  struct Case {
    GapKind kind;
    QString label, symbol, color;
  };
  const Case cases[] = {{GapKind::uncovered, "MISSING", "exclamationmark.triangle.fill", "red"},
                        {GapKind::quiet, "Quiet period", "moon.zzz", "yellow"},
                        {GapKind::unscanned, "NOT SCANNED", "questionmark.circle.fill", "orange"},
                        {GapKind::trailing, "TRAILING", "clock.badge.exclamationmark", "orange"}};
  for (const Case& k : cases) {
    const auto row = cv::gapRow(gap(k.kind, 0, 1));
    EXPECT_EQ(row.label, k.label);
    EXPECT_EQ(row.symbol, k.symbol);
    EXPECT_EQ(row.color, k.color);
    EXPECT_EQ(row.days, "1 days");
    EXPECT_EQ(row.range, "Jan 1, 2025 → Jan 2, 2025");
  }
  const auto legend = cv::legend();
  ASSERT_EQ(legend.size(), 5u);
  EXPECT_EQ(legend[0].title, "Archived");
  // Position matters here: the trailing entry comes last, with the same fill as the trailing
  // segment in the strip.
  EXPECT_EQ(legend[4].fill, (cv::Fill{"orange", 0.6}));
  EXPECT_EQ(legend[4].detail, "nothing archived since this date — the growing hole");
}

TEST(MenuBarViewModel, Status) {
  // Without a report the state is "Never run", even though the stale flag is true.
  auto s = mb::status(std::nullopt, true, {});
  EXPECT_TRUE(s.neverRun);
  EXPECT_EQ(s.state, "Never run");
  CoverageReport r;
  r.totalUniqueMessages = 0;
  // Two quiet gaps leave the gap line absent, not a line saying zero.
  r.gaps = {gap(GapKind::quiet, 0, 40), gap(GapKind::quiet, 50, 90)};
  s = mb::status(r, false, {});
  EXPECT_FALSE(s.neverRun);
  EXPECT_EQ(s.state, "Healthy");
  EXPECT_EQ(s.dotTint, "green");
  EXPECT_EQ(s.archived, "0 messages archived");
  EXPECT_FALSE(s.gaps);
  r.totalUniqueMessages = 1;
  r.gaps.push_back(gap(GapKind::uncovered, 100, 140));
  s = mb::status(r, true, {});
  EXPECT_EQ(s.state, "Stale");
  EXPECT_EQ(s.dotTint, "orange");
  EXPECT_EQ(s.archived, "1 message archived");
  EXPECT_EQ(s.gaps, QString("1 coverage gap"));
  r.gaps.push_back(gap(GapKind::trailing, 150, 160));
  EXPECT_EQ(mb::status(r, true, {}).gaps, QString("2 coverage gaps"));
  EXPECT_FALSE(mb::status(r, true, {}).ranElsewhere);
  EXPECT_EQ(mb::status(r, true, {}, "Kitchen laptop").ranElsewhere,
            QString("This run was made on Kitchen laptop, not on this computer."));
  // The line naming another computer needs a report as well as a name.
  EXPECT_FALSE(mb::status(std::nullopt, true, {}, "Kitchen laptop").ranElsewhere);
  EXPECT_FALSE(mb::scanEnabled(true));
  EXPECT_TRUE(mb::scanEnabled(false));
}

// A window whose messages the filter rules keep out is a gap everywhere it
// is shown, named as such, though its kind stays quiet.
TEST(CoverageViewModel, AWindowTheRulesKeepOutIsAGap) {
  // The kind stays quiet; the kept-out count alone turns this window into a counted gap.
  CoverageGap kept = gap(GapKind::quiet, 10, 70, "A source holds 5 messages in this window ...");
  kept.keptOut = 5;
  OwnerCoverage c = owner(0, 90);
  // The plain quiet gap beside it is the contrast: the total must be 60 days, from day 10 to 70,
  // and not 70.
  c.gaps = {gap(GapKind::quiet, 0, 10), kept};
  EXPECT_EQ(cv::summary(c, t0 + 100 * day),
            "Archived from Jan 1, 2025 to Apr 11, 2025. 1 coverage gap, totalling 60 days.");
  EXPECT_EQ(cv::gapFill(kept), cv::gapFill(GapKind::unscanned));
  const auto row = cv::gapRow(kept);
  EXPECT_EQ(row.label, "KEPT OUT");
  EXPECT_EQ(row.symbol, "line.3.horizontal.decrease.circle");
  EXPECT_EQ(row.note, QString("A source holds 5 messages in this window ..."));
  EXPECT_EQ(hv::gapEntry(kept).title,
            (hv::Label{"ann — Kept out by your filters", "line.3.horizontal.decrease.circle", "orange"}));
  CoverageReport r;
  r.totalUniqueMessages = 1;
  r.gaps = c.gaps;
  // The report holds two gaps of the same kind, and just the one with a kept-out count is counted.
  EXPECT_EQ(mb::status(r, false, {}).gaps, QString("1 coverage gap"));
}

// A window in which a source holds messages the archive lacks and the rules
// let in is a gap everywhere it is shown, never "quiet", with or without
// messages the rules keep out beside them.
TEST(CoverageViewModel, AWindowTheArchiveLacksIsAGap) {
  // The second pass also sets a kept-out count of 2. All expectations stay the same, so messages
  // not archived take precedence over messages kept out in the label, symbol and title.
  for (const std::optional<int64_t> keptOut : {std::optional<int64_t>(), std::optional<int64_t>(2)}) {
    CoverageGap absent = gap(GapKind::quiet, 10, 70, "A source holds 3 messages in this window that the vorp ...");
    absent.notArchived = 3;
    absent.keptOut = keptOut;
    OwnerCoverage c = owner(0, 90);
    c.gaps = {gap(GapKind::quiet, 0, 10), absent};
    EXPECT_EQ(cv::summary(c, t0 + 100 * day),
              "Archived from Jan 1, 2025 to Apr 11, 2025. 1 coverage gap, totalling 60 days.");
    EXPECT_EQ(cv::gapFill(absent), cv::gapFill(GapKind::unscanned));
    const auto row = cv::gapRow(absent);
    EXPECT_EQ(row.label, "NOT ARCHIVED");
    EXPECT_EQ(row.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(hv::gapEntry(absent).title,
              (hv::Label{"ann — Not archived yet", "exclamationmark.triangle.fill", "orange"}));
    CoverageReport r;
    r.totalUniqueMessages = 1;
    r.gaps = c.gaps;
    EXPECT_EQ(mb::status(r, false, {}).gaps, QString("1 coverage gap"));
  }
}

}  // namespace
}  // namespace penwold
