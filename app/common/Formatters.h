#pragma once

#include <QString>

#include <cstdint>

#include "common/TimePoint.h"

namespace penwold {

// The texts the screens make of numbers, byte counts and dates, in the
// user's locale and local time zone (the tests pin en_US and UTC). Every
// screen goes through these, so a date or a size reads the same everywhere.
namespace Formatters {

// Decimal style with the locale's grouping: "12,345"; plain digits should
// the formatter fail.
QString groupedNumber(int64_t value);

// A file size in decimal units, as file managers print it: "999 bytes",
// "12 kB", "1.5 MB", "1.23 GB".
QString byteCount(int64_t bytes);

// Year, abbreviated month and day, arranged by the locale: "Mar 5, 2024".
QString abbreviatedDate(tessaly::TimePoint t);

// The abbreviated date with the shortened time: "Mar 5, 2024 at 3:07 PM".
QString abbreviatedDateTime(tessaly::TimePoint t);

// Numeric date with the short time: "3/5/2024, 3:07 PM".
QString numericDateTime(tessaly::TimePoint t);

// Wide weekday, abbreviated month, day and year: "Tuesday, Mar 5, 2024".
QString weekdayDate(tessaly::TimePoint t);

// Hour (with the day-period marker where the locale uses one) and minutes:
// "3:07 PM".
QString timeOfDay(tessaly::TimePoint t);

// `date` relative to `now` with named presentation and wide units:
// "now", "yesterday", "3 hours ago", "in 2 days".
QString relativeNamed(tessaly::TimePoint date, tessaly::TimePoint now);

// The time elapsed from `date` to `now` in wide units, at most the two
// largest that are not zero: "2 hours, 5 minutes", "3 days", "0 seconds".
// A date in the future counts as no time elapsed.
QString elapsed(tessaly::TimePoint date, tessaly::TimePoint now);

}  // namespace Formatters
}  // namespace penwold
