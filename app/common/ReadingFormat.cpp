/*
 * Formats dates through ICU formatters cached on each thread, and compares days through the C
 * library's local time. The single-date texts pass a skeleton to format(), which fetches or builds
 * the formatter; the combined date and time comes from the core's LocalDateFormat instead.
 */
#include "app/common/ReadingFormat.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "common/LocalDateFormat.h"

namespace penwold::ReadingFormat {
namespace {

// One formatter per skeleton and thread, built once: the thread formats
// several dates for every bubble it lays out, and building an ICU formatter
// costs far more than formatting with it.
icu::SimpleDateFormat* formatter(const char* skeleton) {
  // Being thread-local, the cache needs no lock, and a formatter must stay on the thread that got
  // it. The cache owns it, so callers must not delete the pointer.
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
  const auto found = cache.find(skeleton);
  if (found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  // The key holds no locale, so a later change of ICU's default leaves formatters already built on
  // this thread as they are.
  const icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  std::unique_ptr<icu::SimpleDateFormat> made;
  if (U_SUCCESS(status) && generator) {
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_SUCCESS(status)) {
      made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      if (U_FAILURE(status)) made.reset();
    }
  }
  // A failure is stored as null too, so it is not tried again on this thread.
  return cache.emplace(skeleton, std::move(made)).first->second.get();
}

QString format(const char* skeleton, tessaly::TimePoint t) {
  icu::SimpleDateFormat* f = formatter(skeleton);
  if (!f || !std::isfinite(t.secondsSince1970)) return {};
  icu::UnicodeString out;
  // ICU counts in milliseconds: 1.5 seconds is passed as 1500.0.
  f->format(static_cast<UDate>(t.secondsSince1970 * 1000.0), out);
  // The length is passed because ICU's buffer need not end in a null character.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.getBuffer()), out.length());
}

bool localDay(tessaly::TimePoint t, std::tm& tm) {
  // Flooring keeps times before 1970 in the right second: -0.5 becomes -1, where a bare cast would
  // give 0 and could cross midnight.
  const double s = std::floor(t.secondsSince1970);
  if (!std::isfinite(s) || std::fabs(s) > 1e16) return false;
  const time_t tt = static_cast<time_t>(s);
  return ::localtime_r(&tt, &tm) != nullptr;
}

}  // namespace

QString yearMonthDay(tessaly::TimePoint t) {
  return format("yMMMd", t);
}

QString weekdayDate(tessaly::TimePoint t) {
  return format("yMMMEEEEd", t);
}

QString timeOfDay(tessaly::TimePoint t) {
  return format("jmm", t);
}

QString dateAndTime(tessaly::TimePoint t) {
  return QString::fromStdString(tessaly::LocalDateFormat::mediumDateShortTime(t));
}

bool sameDay(tessaly::TimePoint a, tessaly::TimePoint b) {
  std::tm x{}, y{};
  if (!localDay(a, x) || !localDay(b, y)) return a.secondsSince1970 == b.secondsSince1970;
  // The day of the year repeats annually, so the year has to match as well.
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

}  // namespace penwold::ReadingFormat
