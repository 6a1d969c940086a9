/*
 * Turns an owner's coverage into what the screen shows: segment positions, colours and text.
 * timeRange() fixes the axis, and both segments() and summary() start from it, so an owner without
 * an axis gets no segments and a "no messages" summary. Fills are defined once and shared by the
 * bar and the legend. The functions keep no state and take the current time as an argument, so the
 * caller decides which moment they describe.
 */
#include "app/screens/coverage/CoverageViewModel.h"

#include <algorithm>

#include "app/common/Formatters.h"

namespace penwold::CoverageViewModel {
namespace {

using tessaly::GapKind;

}  // namespace

Fill periodFill() {
  return {"green", 0.75};
}

Fill gapFill(GapKind kind) {
  switch (kind) {
    case GapKind::uncovered: return {"red", 0.7};
    case GapKind::quiet: return {"yellow", 0.45};
    case GapKind::unscanned: return {"orange", 0.55};
    case GapKind::trailing: return {"orange", 0.6};
  }
  // Reached only by a value outside the four kinds; it gives an empty colour name at full opacity.
  return {};
}

// A window whose messages the rules keep out, or no run has archived yet,
// is drawn as one not scanned: the archive lacks what a source holds there.
Fill gapFill(const tessaly::CoverageGap& gap) {
  return gapFill(gap.keptOut || gap.notArchived ? GapKind::unscanned : gap.kind);
}

std::optional<std::pair<tessaly::TimePoint, tessaly::TimePoint>> timeRange(const tessaly::OwnerCoverage& coverage,
                                                                           tessaly::TimePoint now) {
  if (!coverage.firstMessage) return std::nullopt;
  const tessaly::TimePoint start = *coverage.firstMessage;
  // Without a last message the first one stands in, so the axis can still run from there to now.
  const tessaly::TimePoint last = coverage.lastMessage.value_or(start);
  const tessaly::TimePoint end = now >= last ? now : last;
  // An axis of no length is refused, which also keeps segments() from dividing by a zero span.
  if (!(end > start)) return std::nullopt;
  return std::make_pair(start, end);
}

std::vector<Segment> segments(const tessaly::OwnerCoverage& coverage, tessaly::TimePoint now, double width) {
  const auto range = timeRange(coverage, now);
  if (!range) return {};
  const double span = range->second - range->first;
  auto segment = [&](tessaly::TimePoint s, tessaly::TimePoint e, Fill fill) {
    // Times become fractions of the span, then pixels. On a 400-pixel bar covering 100 days, a gap
    // from day 25 to day 35 gets x = 100 and width 40. A gap of 0.1 days would be 0.4 pixels wide,
    // so it is widened to 1.5 to stay visible.
    return Segment{(s - range->first) / span * width, std::max(minimumSegmentWidth, (e - s) / span * width), fill};
  };
  std::vector<Segment> out;
  for (const auto& p : coverage.covered) out.push_back(segment(p.start, p.end, periodFill()));
  for (const auto& g : coverage.gaps) out.push_back(segment(g.start, g.end, gapFill(g)));
  return out;
}

QString summary(const tessaly::OwnerCoverage& coverage, tessaly::TimePoint now) {
  const auto range = timeRange(coverage, now);
  if (!range) return QStringLiteral("No messages archived");
  QString text = QStringLiteral("Archived from ") + Formatters::abbreviatedDate(range->first) + QStringLiteral(" to ") +
                 Formatters::abbreviatedDate(range->second) + QLatin1Char('.');
  int64_t count = 0;
  int64_t days = 0;
  for (const auto& g : coverage.gaps) {
    // Quiet periods add neither to the count nor to the days. Gaps of 45 and 10 days beside a
    // quiet one of 30 read as "2 coverage gaps, totalling 55 days."
    if (g.isQuietPeriod()) continue;
    ++count;
    days += g.days;
  }
  if (count == 0) return text + QStringLiteral(" No coverage gaps.");
  return text + QLatin1Char(' ') + QString::number(count) + QStringLiteral(" coverage gap") +
         (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", totalling ") + QString::number(days) +
         QStringLiteral(" days.");
}

QString accessibleName(const tessaly::OwnerCoverage& coverage) {
  return QStringLiteral("Coverage timeline for ") + QString::fromStdString(coverage.owner);
}

QString messageCount(const tessaly::OwnerCoverage& coverage) {
  return QString::number(coverage.totalMessages) + QStringLiteral(" messages");
}

std::optional<std::pair<QString, QString>> datesRow(const tessaly::OwnerCoverage& coverage) {
  if (!coverage.firstMessage || !coverage.lastMessage) return std::nullopt;
  return std::make_pair(Formatters::abbreviatedDate(*coverage.firstMessage),
                        Formatters::abbreviatedDate(*coverage.lastMessage));
}

GapRow gapRow(const tessaly::CoverageGap& gap) {
  GapRow row;
  switch (gap.kind) {
    case GapKind::uncovered:
      row = {QStringLiteral("MISSING"), QStringLiteral("exclamationmark.triangle.fill"), "red", {}, {}, {}};
      break;
    case GapKind::quiet:
      row = {QStringLiteral("Quiet period"), QStringLiteral("moon.zzz"), "yellow", {}, {}, {}};
      break;
    case GapKind::unscanned:
      row = {QStringLiteral("NOT SCANNED"), QStringLiteral("questionmark.circle.fill"), "orange", {}, {}, {}};
      break;
    case GapKind::trailing:
      row = {QStringLiteral("TRAILING"), QStringLiteral("clock.badge.exclamationmark"), "orange", {}, {}, {}};
      break;
  }
  // Each of these two flags replaces the row chosen by kind, and notArchived wins when both are
  // set. The whole row is assigned, so this must come before days, range and note are filled in or
  // they would be lost. Both use orange, like the fill gapFill() gives such gaps.
  if (gap.keptOut)
    row = {QStringLiteral("KEPT OUT"), QStringLiteral("line.3.horizontal.decrease.circle"), "orange", {}, {}, {}};
  if (gap.notArchived)
    row = {QStringLiteral("NOT ARCHIVED"), QStringLiteral("exclamationmark.triangle.fill"), "orange", {}, {}, {}};
  row.days = QString::number(gap.days) + QStringLiteral(" days");
  row.range =
      Formatters::abbreviatedDate(gap.start) + QStringLiteral(" \u2192 ") + Formatters::abbreviatedDate(gap.end);
  if (gap.note) row.note = QString::fromStdString(*gap.note);
  return row;
}

// Rows follow the periods first, then the four gap kinds. Kept-out and not-archived gaps have no
// entry of their own; on the bar they share the "Not scanned" fill, and their gap rows carry the
// distinct label.
std::vector<LegendRow> legend() {
  return {
      {periodFill(), QStringLiteral("Archived"), QStringLiteral("messages exist in the vorp for this period")},
      {gapFill(GapKind::uncovered), QStringLiteral("Missing"),
       QStringLiteral("no registered source covers this window \u2014 likely real loss")},
      {gapFill(GapKind::quiet), QStringLiteral("Quiet"),
       QStringLiteral("a source spans this window but holds no messages in it")},
      {gapFill(GapKind::unscanned), QStringLiteral("Not scanned"),
       QStringLiteral("the last scan did not read this source in full, so nothing is known here")},
      {gapFill(GapKind::trailing), QStringLiteral("Trailing"),
       QStringLiteral("nothing archived since this date \u2014 the growing hole")},
  };
}

}  // namespace penwold::CoverageViewModel
