/*
 * Answers option queries by a linear search of the stored elements, and reads numbers by hand so
 * that overflow is refused before it happens.
 */
#include "tool/CommandLine.h"

#include <algorithm>
#include <limits>

namespace tessaly::qxctl {

std::optional<std::string> CommandLine::optionValue(std::string_view name) const {
  const auto it = std::find(elements_.begin(), elements_.end(), name);
  // The end test comes first, because `it + 1` is only valid when a match was found.
  if (it == elements_.end() || it + 1 == elements_.end()) return std::nullopt;
  return *(it + 1);
}

bool CommandLine::hasFlag(std::string_view name) const {
  return std::find(elements_.begin(), elements_.end(), name) != elements_.end();
}

std::optional<int64_t> CommandLine::intOptionValue(std::string_view name) const {
  const std::optional<std::string> value = optionValue(name);
  if (!value) return std::nullopt;
  return parseInteger(*value);
}

std::optional<int64_t> CommandLine::parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that the most negative value,
  // whose magnitude is one more than the largest positive, still fits.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum never passes the limit. For a positive value at
    // magnitude 922337203685477580, digit 7 gives that same bound and fits, while digit 8 lowers
    // it to 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64_t without signed
  // overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace tessaly::qxctl
