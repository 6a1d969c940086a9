/*
 * Holds the shared look of the reports: rules, aligned figure lines, and one place each for how
 * numbers, times, days and sizes are written. Lines gathers the finished text.
 */
#include "analysis/ReportLayout.h"

#include "common/ByteCountFormat.h"
#include "common/Iso8601.h"
#include "common/LocalDateFormat.h"

namespace tessaly::ReportLayout {

std::string heavyRule() {
  return std::string(kRuleWidth, '=');
}

std::string lightRule() {
  return std::string(kRuleWidth, '-');
}

std::string scriptRule() {
  // The leading "# " makes the rule a shell comment; with it the line is two characters shorter
  // than the other rules.
  return "# " + std::string(kRuleWidth - 4, '=');
}

std::string figureLine(FigureColumns columns, std::string_view label, std::string_view value) {
  std::string line(columns.indent, ' ');
  line += label;
  // With a width of 10, "span" gets six spaces. A longer label gets none, and the test keeps the
  // unsigned subtraction from wrapping.
  if (label.size() < columns.labelWidth) line.append(columns.labelWidth - label.size(), ' ');
  line += ": ";
  line += value;
  return line;
}

std::string figureLine(FigureColumns columns, std::string_view label, int64_t value) {
  return figureLine(columns, label, integer(value));
}

std::string integer(int64_t value) {
  return std::to_string(value);
}

std::string generatedTime(TimePoint t) {
  return Iso8601::format(t);
}

std::string day(TimePoint t) {
  return LocalDateFormat::day(t);
}

std::string dateRange(TimePoint start, TimePoint end) {
  return day(start) + " \u2192 " + day(end);
}

std::string byteCount(int64_t bytes) {
  return ByteCountFormat::file(bytes);
}

void Lines::add(std::string_view line) {
  text_ += line;
  text_.push_back('\n');
}

}  // namespace tessaly::ReportLayout
