/*
 * Formats instants through ICU, with one formatter kept per thread and skeleton. A lookup builds
 * the formatter on first use and remembers the result, and formatting then reuses it.
 */
#include "common/DateSkeletonFormat.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>

namespace tessaly::DateSkeletonFormat {
namespace {

// Building a formatter costs far more than formatting, and list rows are
// formatted on every repaint.
icu::SimpleDateFormat* formatter(std::string_view skeleton) {
  // Thread-local because an ICU formatter must not be used by several threads at once. The cache
  // owns the formatters, so callers borrow the pointer.
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> cache;
  auto found = cache.find(skeleton);
  if (found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  std::unique_ptr<icu::SimpleDateFormat> made;
  // The generator is dereferenced only after its status is checked.
  if (U_SUCCESS(status)) {
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))),
        status);
    if (U_SUCCESS(status)) {
      made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      if (U_FAILURE(status)) made.reset();
    }
  }
  // A failed build is stored as null too, so a bad skeleton is not retried on each call.
  return cache.emplace(std::string(skeleton), std::move(made)).first->second.get();
}

}  // namespace

std::string format(TimePoint t, std::string_view skeleton) {
  icu::SimpleDateFormat* f = formatter(skeleton);
  if (!f || !std::isfinite(t.secondsSince1970)) return {};
  icu::UnicodeString out;
  // UDate counts milliseconds, hence the factor of 1000.
  f->format(static_cast<UDate>(t.secondsSince1970 * 1000.0), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace tessaly::DateSkeletonFormat
