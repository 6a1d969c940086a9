#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"

namespace tessaly {

// ISO 8601 internet date-time in UTC with whole seconds and "Z", for example
// 2025-03-01T08:30:00Z. The only date text the settings files accept.
namespace Iso8601 {

// Drops any fraction of a second (rounds towards the past). Years outside
// 0000...9999 are written with more digits or a leading "-" ("12000-01-01T
// 00:00:00Z", "-001-01-01T00:00:00Z"); instants beyond +/- 9e18 seconds are
// clamped to those bounds.
std::string format(TimePoint t);

// Strict: exactly the text format() writes for some instant, so
// "YYYY-MM-DDTHH:MM:SSZ" with a valid calendar date, or the longer or signed
// year form of a date outside 0000...9999. Anything else (offsets, fractions,
// lower-case letters, blanks, extra leading zeros) gives no value. Every
// text format() returns reads back.
std::optional<TimePoint> parse(std::string_view text);

// Calendar helpers on UTC days, shared by the formatters.
struct CivilDate {
  int64_t year;
  int month;  // 1...12
  int day;    // 1...31
};
int64_t daysFromCivil(CivilDate d);
CivilDate civilFromDays(int64_t days);

// "yyyy-MM-dd" of the UTC day that holds t.
std::string formatDay(TimePoint t);

}  // namespace Iso8601
}  // namespace tessaly
