#include "app/common/Formatters.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <QLocale>

#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ByteCountFormat.h"
#include "common/LocalDateFormat.h"

namespace penwold::Formatters {
namespace {

using tessaly::TimePoint;

// The locale the app runs in (QLocale's default: the user's, or the one a
// test pins), so texts do not depend on how ICU reads the environment.
icu::Locale userLocale() {
  const QString name = QLocale().name();
  if (name == QLatin1String("C")) return icu::Locale("en_US_POSIX");
  return icu::Locale(name.toLatin1().constData());
}

QString fromUnicode(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

// The C library's offset at this instant, as the core's date texts use, so
// the app and the tool show the same local time whatever form TZ takes.
int32_t localOffsetMillis(TimePoint t) {
  const double s = std::floor(t.secondsSince1970);
  if (!std::isfinite(s) || std::fabs(s) > 1e16) return 0;
  const time_t tt = static_cast<time_t>(s);
  std::tm tm{};
  return ::localtime_r(&tt, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff * 1000) : 0;
}

QString formatted(icu::DateFormat* formatter, TimePoint t, const char* fallbackPattern) {
  if (!formatter) return QString::fromStdString(tessaly::LocalDateFormat::format(t, fallbackPattern));
  formatter->adoptTimeZone(new icu::SimpleTimeZone(localOffsetMillis(t), "local"));
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(t.secondsSince1970 * 1000.0), text);
  return fromUnicode(text);
}

// The formatter of a pattern the locale arranges from a skeleton ("yMMMd" →
// "MMM d, y"), or null when ICU cannot make one. One per locale and skeleton
// on each thread, built once: building it (its pattern generator above all)
// costs far more than formatting with it, and a screen dates hundreds of rows.
icu::SimpleDateFormat* skeletonFormatter(const char* skeleton) {
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
  const icu::Locale locale = userLocale();
  std::string key = std::string(locale.getName()) + '|' + skeleton;
  if (const auto found = cache.find(key); found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::SimpleDateFormat> made;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_SUCCESS(status) && generator) {
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_SUCCESS(status)) {
      made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      if (U_FAILURE(status)) made.reset();
    }
  }
  return cache.emplace(std::move(key), std::move(made)).first->second.get();
}

QString fromSkeleton(const char* skeleton, TimePoint t, const char* fallbackPattern) {
  return formatted(skeletonFormatter(skeleton), t, fallbackPattern);
}

}  // namespace

QString groupedNumber(int64_t value) {
  // One per locale on each thread, like the date formatters: every row of a
  // list shows a count.
  thread_local std::map<std::string, std::unique_ptr<icu::NumberFormat>> cache;
  const icu::Locale locale = userLocale();
  auto found = cache.find(locale.getName());
  if (found == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> made(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status)) made.reset();
    found = cache.emplace(locale.getName(), std::move(made)).first;
  }
  icu::NumberFormat* format = found->second.get();
  if (!format) return QString::number(value);
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(value), out);
  const QString text = fromUnicode(out);
  return text.isEmpty() ? QString::number(value) : text;
}

QString byteCount(int64_t bytes) {
  return QString::fromStdString(tessaly::ByteCountFormat::file(bytes));
}

QString abbreviatedDate(TimePoint t) {
  return fromSkeleton("yMMMd", t, "yyyy-MM-dd");
}

QString abbreviatedDateTime(TimePoint t) {
  // The medium date style with the short time: "Mar 5, 2024 at 3:07 PM" in
  // US English, the same arrangement as the locale's own date-time glue.
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, userLocale()));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get())) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(userLocale(), status));
    if (U_SUCCESS(status) && generator) {
      const icu::UnicodeString date = generator->getBestPattern(icu::UnicodeString::fromUTF8("yMMMd"), status);
      const icu::UnicodeString time = generator->getBestPattern(icu::UnicodeString::fromUTF8("jmm"), status);
      if (U_SUCCESS(status)) {
        // "{1} 'at' {0}" in US English: the locale's long glue joins them.
        std::unique_ptr<icu::DateFormat> longGlue(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, userLocale()));
        icu::UnicodeString glued;
        if (auto* longSimple = dynamic_cast<icu::SimpleDateFormat*>(longGlue.get())) {
          icu::UnicodeString longPattern;
          longSimple->toPattern(longPattern);
          std::unique_ptr<icu::DateFormat> longDate(
              icu::DateFormat::createDateInstance(icu::DateFormat::kLong, userLocale()));
          std::unique_ptr<icu::DateFormat> shortTime(
              icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, userLocale()));
          auto* ld = dynamic_cast<icu::SimpleDateFormat*>(longDate.get());
          auto* st = dynamic_cast<icu::SimpleDateFormat*>(shortTime.get());
          if (ld && st) {
            icu::UnicodeString ldPattern, stPattern;
            ld->toPattern(ldPattern);
            st->toPattern(stPattern);
            glued = longPattern;
            const int32_t dateAt = glued.indexOf(ldPattern);
            if (dateAt >= 0) glued.replace(dateAt, ldPattern.length(), date);
            const int32_t timeAt = glued.indexOf(stPattern);
            if (timeAt >= 0) glued.replace(timeAt, stPattern.length(), time);
            if (dateAt < 0 || timeAt < 0) glued.remove();
          }
        }
        if (!glued.isEmpty()) simple->applyPattern(glued);
      }
    }
  }
  return formatted(formatter.get(), t, "yyyy-MM-dd HH:mm");
}

QString numericDateTime(TimePoint t) {
  return fromSkeleton("yMdjmm", t, "yyyy-MM-dd HH:mm");
}

QString weekdayDate(TimePoint t) {
  return fromSkeleton("yMMMdEEEE", t, "yyyy-MM-dd");
}

QString timeOfDay(TimePoint t) {
  return fromSkeleton("jmm", t, "HH:mm");
}

QString relativeNamed(TimePoint date, TimePoint now) {
  const double seconds = date.secondsSince1970 - now.secondsSince1970;
  const double magnitude = std::fabs(seconds);
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(userLocale(), status);
  if (U_FAILURE(status)) return elapsed(date, now);
  icu::UnicodeString out;
  // Named forms ("now", "yesterday", "tomorrow") where the locale has them,
  // else a count of the largest whole unit.
  struct Step {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  const Step steps[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                        {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                        {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
  double value = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Step& step : steps) {
    if (magnitude >= step.seconds) {
      value = std::trunc(seconds / step.seconds);
      unit = step.unit;
      break;
    }
  }
  if (unit == UDAT_REL_UNIT_SECOND) {
    if (magnitude < 1) {
      formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, out, status);
      return U_SUCCESS(status) ? fromUnicode(out) : QStringLiteral("now");
    }
    value = std::trunc(seconds);
  }
  formatter.formatNumeric(value, unit, out, status);
  if (unit == UDAT_REL_UNIT_DAY && std::fabs(value) == 1) {
    icu::UnicodeString named;
    UErrorCode namedStatus = U_ZERO_ERROR;
    formatter.format(value, unit, named, namedStatus);
    if (U_SUCCESS(namedStatus)) out = named;
  }
  return U_SUCCESS(status) ? fromUnicode(out) : elapsed(date, now);
}

QString elapsed(TimePoint date, TimePoint now) {
  double seconds = std::floor(now.secondsSince1970 - date.secondsSince1970);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  struct Part {
    double seconds;
    icu::MeasureUnit* (*unit)(UErrorCode&);
  };
  const Part parts[] = {{86400, &icu::MeasureUnit::createDay},
                        {3600, &icu::MeasureUnit::createHour},
                        {60, &icu::MeasureUnit::createMinute},
                        {1, &icu::MeasureUnit::createSecond}};
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat formatter(userLocale(), UMEASFMT_WIDTH_WIDE, status);
  std::vector<icu::Measure> measures;
  double rest = seconds;
  for (const Part& part : parts) {
    const double count = std::floor(rest / part.seconds);
    rest -= count * part.seconds;
    if (count > 0 && measures.size() < 2) {
      icu::MeasureUnit* unit = part.unit(status);
      if (U_FAILURE(status)) break;
      measures.emplace_back(icu::Formattable(count), unit, status);
    } else if (!measures.empty()) {
      break;  // only neighbouring units: "2 days, 3 hours", never "2 days, 4 seconds"
    }
  }
  if (measures.empty() && U_SUCCESS(status))
    measures.emplace_back(icu::Formattable(0.0), icu::MeasureUnit::createSecond(status), status);
  if (U_FAILURE(status)) return QString::number(static_cast<int64_t>(seconds)) + QStringLiteral(" seconds");
  icu::UnicodeString out;
  icu::FieldPosition position;
  formatter.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
  if (U_FAILURE(status)) return QString::number(static_cast<int64_t>(seconds)) + QStringLiteral(" seconds");
  return fromUnicode(out);
}

}  // namespace penwold::Formatters
