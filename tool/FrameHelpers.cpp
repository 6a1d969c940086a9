#include "tool/FrameHelpers.h"

#include <algorithm>
#include <stdexcept>

#include "common/ByteCountFormat.h"
#include "common/LocalDateFormat.h"
#include "common/Path.h"

namespace tessaly::qxctl {

std::string ownerFolderName(std::string_view owner) {
  if (owner.find('\0') != std::string_view::npos)
    throw std::invalid_argument("invalid owner name: it contains a NUL character");
  // After the "/" replacement these are the only names that do not stand
  // for a folder of their own inside the root.
  if (owner.empty() || owner == "." || owner == "..")
    throw std::invalid_argument("invalid owner name \"" + std::string(owner) +
                                "\": an owner's archive folder cannot be empty, \".\" or \"..\"");
  std::string folder(owner);
  std::replace(folder.begin(), folder.end(), '/', '_');
  return folder;
}

std::string ownerArchivePath(std::string_view destinationRoot, std::string_view owner) {
  return Path::join(Path::join(destinationRoot, ownerFolderName(owner)), "vorp.db");
}

bool statusIsStale(const std::optional<CoverageReport>& report, double thresholdSeconds, TimePoint now) {
  if (!report) return true;
  return now - report->generatedAt > thresholdSeconds;
}

std::string byteCountText(int64_t bytes) {
  return ByteCountFormat::file(bytes);
}

std::string DateFormatter::text(TimePoint t) const {
  return pattern_ ? LocalDateFormat::format(t, *pattern_) : LocalDateFormat::mediumDateShortTime(t);
}

std::optional<std::string> formattedDate(const std::optional<TimePoint>& date, const DateFormatter& formatter) {
  if (!date) return std::nullopt;
  return formatter.text(*date);
}

}  // namespace tessaly::qxctl
