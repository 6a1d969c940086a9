/*
 * Turns an instant into local wall-clock text by adding the zone's offset to its whole UTC seconds
 * and splitting the sum into a civil date and a time of day. An empty fixed_ means the machine's
 * zone, looked up for each instant, so daylight saving follows the date.
 */
#include "proof/ExportTimeZone.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/Iso8601.h"

namespace tessaly {
namespace {

int64_t wholeSeconds(TimePoint t) {
  double whole = std::floor(t.secondsSince1970);
  // Keep the integer conversion defined; such dates have no calendar meaning.
  if (!(whole > -9.0e15)) whole = -9.0e15;
  if (whole > 9.0e15) whole = 9.0e15;
  return static_cast<int64_t>(whole);
}

}  // namespace

ExportTimeZone ExportTimeZone::current() {
  // localtime_r need not re-read TZ; a changed zone must be seen.
  ::tzset();
  return ExportTimeZone(std::nullopt);
}

ExportTimeZone ExportTimeZone::fixedOffset(int secondsEastOfUTC) { return ExportTimeZone(secondsEastOfUTC); }

int ExportTimeZone::offsetSeconds(TimePoint t) const {
  if (fixed_) return *fixed_;
  const auto seconds = static_cast<time_t>(wholeSeconds(t));
  struct tm local{};
  // Fails when the year does not fit in struct tm; such an instant is written with offset zero.
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

std::string ExportTimeZone::localTimeText(TimePoint t) const {
  const int offset = offsetSeconds(t);
  const int64_t local = wholeSeconds(t) + offset;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  // Division truncates towards zero, so a negative remainder borrows a day: local -1 gives day 0
  // and rem -1, which become day -1 and 86399, that is 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const Iso8601::CivilDate d = Iso8601::civilFromDays(days);
  const int magnitude = offset < 0 ? -offset : offset;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d %c%02d:%02d", static_cast<long long>(d.year),
                d.month, d.day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60), offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  return buf;
}

}  // namespace tessaly
