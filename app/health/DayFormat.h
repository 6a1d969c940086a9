#pragma once

#include <QString>

#include "common/TimePoint.h"

namespace penwold {

// Dates as the health, coverage and search screens show them, in the user's
// locale and the local time zone.
namespace DayFormat {

// Year, abbreviated month name and day, no time ("Mar 3, 2025").
QString yearMonthDay(tessaly::TimePoint t);

// The time from `then` to `now` in its two largest whole units ("2 days,
// 3 hours", "5 minutes", "0 seconds"); a `then` after `now` counts as 0.
QString elapsed(tessaly::TimePoint then, tessaly::TimePoint now);

}  // namespace DayFormat
}  // namespace penwold
