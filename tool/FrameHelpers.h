#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"
#include "records/CoverageReport.h"

namespace tessaly::qxctl {

// Small helpers that several subcommands share.

// The sentence after "ERROR: " when an owner has no archive at `archivePath`:
// "no vorp for <owner> at <path>". Commands that only look at an archive test
// for the file first, since opening a missing store would create it.
std::string noArchiveDescription(std::string_view owner, std::string_view archivePath);

// How old the last run's report may be before "status" calls it stale
// (VorpEngine::isStale decides).
inline constexpr double kStatusStaleAfterSeconds = 172800;  // 48 hours

// A byte count in the file-size style with decimal units ("1.5 MB").
std::string byteCountText(int64_t bytes);

// How a subcommand writes dates in its report lines: in this machine's time
// zone, either a fixed pattern or the locale's medium date with short time.
class DateFormatter {
 public:
  // A fixed pattern such as "yyyy-MM-dd HH:mm" (see LocalDateFormat::format).
  static DateFormatter withPattern(std::string pattern) { return DateFormatter(std::move(pattern)); }
  static DateFormatter mediumDateShortTime() { return DateFormatter(std::nullopt); }

  std::string text(TimePoint t) const;

 private:
  explicit DateFormatter(std::optional<std::string> pattern) : pattern_(std::move(pattern)) {}
  std::optional<std::string> pattern_;
};

// The formatter's text for the date; absent when there is no date (the
// subcommand then prints its own word: "never", "undated", ...).
std::optional<std::string> formattedDate(const std::optional<TimePoint>& date, const DateFormatter& formatter);

}  // namespace tessaly::qxctl
