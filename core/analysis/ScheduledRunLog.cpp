#include "analysis/ScheduledRunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Iso8601.h"

namespace tessaly::ScheduledRunLog {
namespace {

// The end of a log the run appends to every night: its last run is there.
constexpr off_t kTailBytes = 64 * 1024;

constexpr std::string_view kPrefix = "ERROR: ";
constexpr std::string_view kStampPrefix = "the scheduled run failed at ";

// Calls `line` with each line of `text`, a carriage return before its line
// feed dropped.
template <typename F>
void eachLine(std::string_view text, F&& line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l);
    start = end + 1;
  }
}

}  // namespace

void setAsideSpace(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Blocks allocated past the end stay with the file and are what the next
  // appended lines are written into; a file system that cannot, or a disk
  // already full, leaves the log as it was.
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(kSetAsideBytes));
}

std::string_view stampPrefix() { return kStampPrefix; }

std::string stampLine(TimePoint failedAt) { return std::string(kStampPrefix) + Iso8601::format(failedAt); }

std::optional<std::string> lastError(std::string_view text) {
  std::optional<std::string> found;
  eachLine(text, [&](std::string_view line) {
    if (line.starts_with(kPrefix)) found = std::string(line.substr(kPrefix.size()));
  });
  return found;
}

std::optional<Failure> lastFailureIn(std::string_view text, TimePoint writtenAt) {
  std::optional<std::string> sentence;
  std::optional<TimePoint> at;
  bool linesAfter = false;
  // The stamp of the run whose error lines follow it; any other line ends it.
  std::optional<TimePoint> stamp;
  eachLine(text, [&](std::string_view line) {
    if (line.starts_with(kPrefix)) {
      sentence = std::string(line.substr(kPrefix.size()));
      at = stamp;
      linesAfter = false;
      return;
    }
    stamp = line.starts_with(kStampPrefix) ? Iso8601::parse(line.substr(kStampPrefix.size())) : std::nullopt;
    if (!line.empty()) linesAfter = true;
  });
  if (!sentence) return std::nullopt;
  if (!at && !linesAfter) at = writtenAt;
  if (!at) return std::nullopt;
  return Failure{std::move(*sentence), *at};
}

std::optional<Failure> lastFailure(const std::string& errorLogPath) {
  const int fd = ::open(errorLogPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (read) {
    const off_t from = st.st_size > kTailBytes ? st.st_size - kTailBytes : 0;
    text.resize(static_cast<size_t>(st.st_size - from));
    size_t done = 0;
    while (read && done < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
      if (n < 0) read = false;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  if (!read) return std::nullopt;
  // A tail that starts inside a line starts at the next one.
  std::string_view whole(text);
  if (st.st_size > kTailBytes) {
    const size_t lineStart = whole.find('\n');
    whole = lineStart == std::string_view::npos ? std::string_view() : whole.substr(lineStart + 1);
  }
  return lastFailureIn(whole,
                       TimePoint::fromSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9));
}

}  // namespace tessaly::ScheduledRunLog
