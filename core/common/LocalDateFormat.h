#pragma once

#include <string>
#include <string_view>

#include "common/TimePoint.h"

namespace tessaly {

// Dates as the person at this machine reads them: in the machine's current
// time zone (the C library's local time, so TZ and /etc/localtime), Gregorian
// calendar. Reports and listings use these; files use Iso8601 instead.
namespace LocalDateFormat {

// A fixed pattern of date-format letters: "yyyy" (year, at least four
// digits), "MM", "dd", "HH", "mm", "ss" (two digits each) and "M", "d", "H",
// "m", "s" (no padding). Every character that is not an ASCII letter is
// copied as it is. Other letters are a programming error and throw
// std::invalid_argument.
std::string format(TimePoint t, std::string_view pattern);

// "yyyy-MM-dd": the local calendar day that holds t.
std::string day(TimePoint t);

// The user's locale's medium date style with its short time style (for
// example "Mar 1, 2025, 8:30 AM" in US English), in the local time zone.
std::string mediumDateShortTime(TimePoint t);

}  // namespace LocalDateFormat
}  // namespace tessaly
