#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "analysis/OwnerCoverage.h"
#include "common/TimePoint.h"
#include "records/CoverageGap.h"

namespace penwold {

// The coverage screen: the time axis and segments of each owner's bar, the
// bar's spoken summary, the gap rows and the legend. The geometry is worked
// out here so that the widget only paints what it is given.
namespace CoverageViewModel {

inline constexpr double barHeight = 26;
inline constexpr double minimumSegmentWidth = 1.5;
inline constexpr double trackRadius = 3;
inline constexpr double segmentRadius = 2;
inline constexpr double trackOpacity = 0.18;

struct Fill {
  QString color;  // "green", "red", "yellow", "orange"
  double opacity = 1;

  friend bool operator==(const Fill&, const Fill&) = default;
};

Fill periodFill();
Fill gapFill(tessaly::GapKind kind);
// The fill of one gap: by its kind, a window the rules keep out as not scanned.
Fill gapFill(const tessaly::CoverageGap& gap);

// From the first message to now (or to the last message when that lies
// ahead); none without a first message or when the axis would be empty.
std::optional<std::pair<tessaly::TimePoint, tessaly::TimePoint>> timeRange(const tessaly::OwnerCoverage& coverage,
                                                                           tessaly::TimePoint now);

struct Segment {
  double x = 0;
  double width = 0;
  Fill fill;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// Bottom to top: every covered period, then every gap; none without an axis.
std::vector<Segment> segments(const tessaly::OwnerCoverage& coverage, tessaly::TimePoint now, double width);

// The bar's accessibility value.
QString summary(const tessaly::OwnerCoverage& coverage, tessaly::TimePoint now);
QString accessibleName(const tessaly::OwnerCoverage& coverage);

// "1234 messages": the same noun whatever the count.
QString messageCount(const tessaly::OwnerCoverage& coverage);

// The first and last message dates, only when both are known.
std::optional<std::pair<QString, QString>> datesRow(const tessaly::OwnerCoverage& coverage);

struct GapRow {
  QString label;  // "MISSING"
  QString symbol;
  QString color;  // the plain colour, no opacity
  QString days;   // "45 days"
  QString range;  // "Mar 3, 2025 → Apr 17, 2025"
  std::optional<QString> note;
};

GapRow gapRow(const tessaly::CoverageGap& gap);

struct LegendRow {
  Fill fill;
  QString title;
  QString detail;
};

std::vector<LegendRow> legend();

inline constexpr const char* legendNote =
    "\u2018Quiet\u2019 is inferred from source date ranges and is evidence, not proof. Deletion safety never relies "
    "on it.";
inline constexpr const char* caption =
    "Computed from the messages actually in your vorp \u2014 not from what a source claims to contain.";

}  // namespace CoverageViewModel
}  // namespace penwold
