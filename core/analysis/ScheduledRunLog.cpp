#include "analysis/ScheduledRunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::ScheduledRunLog {
namespace {

// The end of a log the run appends to every night: its last run is there.
constexpr off_t kTailBytes = 64 * 1024;

constexpr std::string_view kPrefix = "ERROR: ";

}  // namespace

std::optional<std::string> lastError(std::string_view text) {
  std::optional<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kPrefix)) found = std::string(line.substr(kPrefix.size()));
    start = end + 1;
  }
  return found;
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
  std::optional<std::string> sentence = lastError(whole);
  if (!sentence) return std::nullopt;
  return Failure{std::move(*sentence),
                 TimePoint::fromSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9)};
}

}  // namespace tessaly::ScheduledRunLog
