#include "common/Iso8601.h"

#include <cmath>
#include <cstdio>

namespace tessaly::Iso8601 {

// Howard Hinnant's days-from-civil algorithm: exact for the whole proleptic
// Gregorian calendar, no time zone or libc involvement.
int64_t daysFromCivil(CivilDate d) {
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (d.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

namespace {

struct Split {
  int64_t days;
  int64_t secondOfDay;
};

Split split(TimePoint t) {
  double whole = std::floor(t.secondsSince1970);
  // Outside about +/- 2.9e11 years the calendar is meaningless; clamp so the
  // integer conversion below stays defined.
  if (!(whole > -9.0e18)) whole = -9.0e18;
  if (whole > 9.0e18) whole = 9.0e18;
  const auto s = static_cast<int64_t>(whole);
  int64_t days = s / 86400;
  int64_t rem = s % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  return Split{days, rem};
}

bool digits(std::string_view text, size_t pos, size_t count, int& out) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int table[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && isLeap(y)) ? 29 : table[m - 1];
}

}  // namespace

std::string format(TimePoint t) {
  const Split s = split(t);
  const CivilDate d = civilFromDays(s.days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(d.year), d.month,
                d.day, static_cast<int>(s.secondOfDay / 3600), static_cast<int>(s.secondOfDay / 60 % 60),
                static_cast<int>(s.secondOfDay % 60));
  return buf;
}

std::string formatDay(TimePoint t) {
  const CivilDate d = civilFromDays(split(t).days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

std::optional<TimePoint> parse(std::string_view text) {
  // The year is read as the writer writes it: four digits for 0000...9999,
  // more after 9999, and a "-" before the digits of a year before 0000. A
  // date outside 0001...9999 is rare (a far-future or damaged message date)
  // but is written, and a file that cannot be read back would stop every
  // later run; so every instant the writer spells is accepted here, and only
  // that spelling.
  size_t yearStart = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) yearStart = 1;
  size_t yearEnd = yearStart;
  while (yearEnd < text.size() && text[yearEnd] >= '0' && text[yearEnd] <= '9') ++yearEnd;
  const size_t yearDigits = yearEnd - yearStart;
  // The writer clamps instants to +/- 9e18 seconds: at most 12 year digits.
  if (yearDigits < 3 || yearDigits > 12) return std::nullopt;
  const std::string_view rest = text.substr(yearEnd);  // "-MM-DDTHH:MM:SSZ"
  if (rest.size() != 16) return std::nullopt;
  if (rest[0] != '-' || rest[3] != '-' || rest[6] != 'T' || rest[9] != ':' || rest[12] != ':' || rest[15] != 'Z')
    return std::nullopt;
  int month, day, hour, minute, second;
  if (!digits(rest, 1, 2, month) || !digits(rest, 4, 2, day) || !digits(rest, 7, 2, hour) ||
      !digits(rest, 10, 2, minute) || !digits(rest, 13, 2, second))
    return std::nullopt;
  int64_t year = 0;
  for (size_t i = yearStart; i < yearEnd; ++i) year = year * 10 + (text[i] - '0');
  if (negative) year = -year;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t seconds = 0;
  if (__builtin_mul_overflow(daysFromCivil(CivilDate{year, month, day}), int64_t{86400}, &seconds) ||
      __builtin_add_overflow(seconds, int64_t{hour * 3600 + minute * 60 + second}, &seconds))
    return std::nullopt;
  const TimePoint t{static_cast<double>(seconds)};
  // Only the writer's own spelling of each instant: "02025-..." or "-0001-..."
  // are not what it writes, and a second spelling would let two texts stand
  // for one date.
  if (format(t) != text) return std::nullopt;
  return t;
}

}  // namespace tessaly::Iso8601
