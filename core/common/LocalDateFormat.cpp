#include "common/LocalDateFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "common/Iso8601.h"

namespace tessaly::LocalDateFormat {
namespace {

struct LocalParts {
  int64_t year;
  int month, day, hour, minute, second;
};

// Beyond about ±300 million years the C library cannot represent the year;
// such dates only arise from damaged input, and clamping keeps them printable.
constexpr double kLimitSeconds = 1e16;

LocalParts localParts(TimePoint t) {
  double s = std::floor(t.secondsSince1970);
  if (!std::isfinite(s)) s = 0;
  if (s > kLimitSeconds) s = kLimitSeconds;
  if (s < -kLimitSeconds) s = -kLimitSeconds;
  const auto seconds = static_cast<int64_t>(s);
  const time_t tt = static_cast<time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) != nullptr)
    return {int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  // No local time for this instant: fall back to UTC rather than fail.
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const Iso8601::CivilDate d = Iso8601::civilFromDays(days);
  return {d.year,
          d.month,
          d.day,
          static_cast<int>(rem / 3600),
          static_cast<int>(rem / 60 % 60),
          static_cast<int>(rem % 60)};
}

long localOffsetSeconds(TimePoint t) {
  double s = std::floor(t.secondsSince1970);
  if (!std::isfinite(s) || s > kLimitSeconds || s < -kLimitSeconds) return 0;
  const time_t tt = static_cast<time_t>(s);
  std::tm tm{};
  return ::localtime_r(&tt, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

std::string padded(int64_t value, size_t width) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string format(TimePoint t, std::string_view pattern) {
  const LocalParts p = localParts(t);
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (!isAsciiLetter(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    const std::string_view token = pattern.substr(i, run);
    if (token == "yyyy") {
      out += padded(p.year, 4);
    } else if (run <= 2 && (c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's')) {
      const int value = c == 'M' ? p.month : c == 'd' ? p.day : c == 'H' ? p.hour : c == 'm' ? p.minute : p.second;
      out += padded(value, run);
    } else {
      throw std::invalid_argument("unsupported date pattern token: " + std::string(token));
    }
    i += run;
  }
  return out;
}

std::string day(TimePoint t) {
  return format(t, "yyyy-MM-dd");
}

std::string mediumDateShortTime(TimePoint t) {
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!formatter) return format(t, "yyyy-MM-dd HH:mm");
  // The C library's offset at this instant, so the text shows the same local
  // time as format() whatever form TZ takes (ICU's own zone detection does
  // not understand every POSIX TZ string).
  formatter->adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(localOffsetSeconds(t) * 1000), "local"));
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(t.secondsSince1970 * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tessaly::LocalDateFormat
