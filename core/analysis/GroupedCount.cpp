/*
 * Formats a count with ICU's number formatter for the default locale, and falls back to
 * std::to_string when the formatter cannot be created or the converted text is empty.
 */
#include "analysis/GroupedCount.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace tessaly::GroupedCount {

std::string text(int64_t count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !format) return std::to_string(count);
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(count), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8.empty() ? std::to_string(count) : utf8;
}

}  // namespace tessaly::GroupedCount
