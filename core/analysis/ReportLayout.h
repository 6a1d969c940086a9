#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/TimePoint.h"

namespace tessaly {

// The building blocks that every plain-text report shares, so the run,
// coverage and deletion reports and the dry-run script agree on rules,
// columns, dates and byte counts.
namespace ReportLayout {

inline constexpr size_t kRuleWidth = 78;

// 78 "=".
std::string heavyRule();
// 78 "-".
std::string lightRule();
// "# " and 74 "=": a rule that is also a shell comment.
std::string scriptRule();

// Where a block of figure lines puts its colons: the indent before the
// label and the width the label is padded to.
struct FigureColumns {
  size_t indent;
  size_t labelWidth;
};
inline constexpr FigureColumns kRunReportFigures{2, 33};
inline constexpr FigureColumns kCoverageFigures{2, 18};
inline constexpr FigureColumns kDeletionFigures{4, 12};

// Indent, the label padded with blanks to the column's width, ": ", value.
// A label longer than the width is kept whole.
std::string figureLine(FigureColumns columns, std::string_view label, std::string_view value);
std::string figureLine(FigureColumns columns, std::string_view label, int64_t value);

// Whole numbers: plain decimal, no grouping, "-" when negative.
std::string integer(int64_t value);

// The "generated" time: ISO 8601 in UTC with whole seconds and "Z".
std::string generatedTime(TimePoint t);

// A calendar date "yyyy-MM-dd" in this machine's time zone.
std::string day(TimePoint t);

// Start day, " → ", end day.
std::string dateRange(TimePoint start, TimePoint end);

// The file-size style with decimal units.
std::string byteCount(int64_t bytes);

// Collects lines, each ending in one line feed (the last one too).
class Lines {
 public:
  void add(std::string_view line);
  void empty() { add(""); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace ReportLayout
}  // namespace tessaly
