#pragma once

#include <QString>

#include "common/TimePoint.h"

namespace penwold {

// Dates as the reading screens show them: in the user's locale, calendar and
// time zone (ICU's defaults, which follow LANG and TZ), arranged by the
// locale from a list of parts.
namespace ReadingFormat {

// Year, abbreviated month and day: "Mar 5, 2024" in US English.
QString yearMonthDay(tessaly::TimePoint t);

// Wide weekday, abbreviated month, day and year: "Tuesday, Mar 5, 2024".
QString weekdayDate(tessaly::TimePoint t);

// Hour (with the day-period marker where the locale uses one) and minutes.
QString timeOfDay(tessaly::TimePoint t);

// Abbreviated date with shortened time: "Mar 5, 2024, 3:07 PM".
QString dateAndTime(tessaly::TimePoint t);

// Both instants fall on the same day of the local calendar.
bool sameDay(tessaly::TimePoint a, tessaly::TimePoint b);

}  // namespace ReadingFormat
}  // namespace penwold
