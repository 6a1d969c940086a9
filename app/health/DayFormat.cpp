/*
 * Writes a date with the locale's month name, and a time span as at most two neighbouring units
 * with English names.
 */
#include "app/health/DayFormat.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdint>

namespace penwold::DayFormat {

QString yearMonthDay(tessaly::TimePoint t) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(std::llround(t.secondsSince1970 * 1000.0)).toLocalTime();
  // The pattern fixes the order of the parts; the locale supplies only the month's name.
  return QLocale().toString(when.date(), QStringLiteral("MMM d, yyyy"));
}

QString elapsed(tessaly::TimePoint then, tessaly::TimePoint now) {
  struct Unit {
    int64_t seconds;
    const char* singular;
    const char* plural;
  };
  static constexpr Unit units[] = {{86400, "day", "days"},
                                   {3600, "hour", "hours"},
                                   {60, "minute", "minutes"},
                                   {1, "second", "seconds"}};
  // Part seconds are dropped and a negative span becomes 0.
  int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(now - then)));
  QStringList parts;
  for (const Unit& u : units) {
    const int64_t n = left / u.seconds;
    left %= u.seconds;
    // Zero units are skipped until one has counted, except seconds, so an empty span still gives
    // "0 seconds". For 86460 seconds, the day counts 1, the hours 0, and the loop ends with "1
    // day", leaving out the minute.
    if (n == 0 && !(parts.isEmpty() && u.seconds == 1)) {
      if (!parts.isEmpty()) break;  // only adjacent units: "2 days, 3 hours"
      continue;
    }
    parts << QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? u.singular : u.plural);
    if (parts.size() == 2) break;
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace penwold::DayFormat
