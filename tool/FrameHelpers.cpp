/*
 * Builds short texts that subcommands print: the missing-archive sentence, byte counts and dates.
 */
#include "tool/FrameHelpers.h"

#include <algorithm>
#include <stdexcept>

#include "common/ByteCountFormat.h"
#include "common/LocalDateFormat.h"

namespace tessaly::qxctl {

std::string noArchiveDescription(std::string_view owner, std::string_view archivePath) {
  std::string text = "no vorp for ";
  text += owner;
  text += " at ";
  text += archivePath;
  return text;
}

std::string byteCountText(int64_t bytes) {
  return ByteCountFormat::file(bytes);
}

// A pattern that is present wins, even an empty one; only an absent pattern selects the locale's
// form.
std::string DateFormatter::text(TimePoint t) const {
  return pattern_ ? LocalDateFormat::format(t, *pattern_) : LocalDateFormat::mediumDateShortTime(t);
}

std::optional<std::string> formattedDate(const std::optional<TimePoint>& date, const DateFormatter& formatter) {
  if (!date) return std::nullopt;
  return formatter.text(*date);
}

}  // namespace tessaly::qxctl
