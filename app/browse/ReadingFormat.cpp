/*
 * Hands the date texts to Formatters and works out here only whether two instants share a local
 * calendar day.
 */
#include "app/browse/ReadingFormat.h"

#include <cmath>
#include <ctime>

#include "app/shell/Formatters.h"

namespace penwold::ReadingFormat {
namespace {

bool localDay(tessaly::TimePoint t, std::tm& tm) {
  const double s = std::floor(t.secondsSince1970);
  // Stops NaN, infinities and huge values before the cast to time_t, which is undefined for a
  // number that does not fit.
  if (!std::isfinite(s) || std::fabs(s) > 1e16) return false;
  const time_t tt = static_cast<time_t>(s);
  return ::localtime_r(&tt, &tm) != nullptr;
}

}  // namespace

QString yearMonthDay(tessaly::TimePoint t) {
  return Formatters::abbreviatedDate(t);
}

QString weekdayDate(tessaly::TimePoint t) {
  return Formatters::weekdayDate(t);
}

QString timeOfDay(tessaly::TimePoint t) {
  return Formatters::timeOfDay(t);
}

QString dateAndTime(tessaly::TimePoint t) {
  return Formatters::abbreviatedDateTime(t);
}

bool sameDay(tessaly::TimePoint a, tessaly::TimePoint b) {
  std::tm x{}, y{};
  // With no calendar day to compare, only equal timestamps count as the same day.
  if (!localDay(a, x) || !localDay(b, y)) return a.secondsSince1970 == b.secondsSince1970;
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

}  // namespace penwold::ReadingFormat
