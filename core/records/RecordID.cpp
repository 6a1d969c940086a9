#include "records/RecordID.h"

#include <charconv>
#include <cmath>

namespace tessaly::RecordID {

std::string seconds(TimePoint t) {
  const double value = t.secondsSince1970;
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of a double needs at most 309 integer digits plus the
  // shortest fraction.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace tessaly::RecordID
