#include "analysis/ScheduledRunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>

#include "common/Iso8601.h"
#include "common/Json.h"
#include "common/Path.h"
#include "platform/FileSystem.h"

namespace tessaly::ScheduledRunLog {
namespace {

// The end of a log the run appends to every night: its last run is there.
constexpr off_t kTailBytes = 64 * 1024;
// The longest line read back whole: a start line of a folder named on the
// command line (an argument is at most 128 KiB), each byte of it escaped.
constexpr off_t kLongestLineBytes = 1024 * 1024;

constexpr std::string_view kPrefix = "ERROR: ";
constexpr std::string_view kStampPrefix = "the scheduled run failed at ";
constexpr std::string_view kStartPrefix = "the scheduled run started at ";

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

namespace {

// Opens `path` to append to, made 0600 when missing, without following a
// link or waiting on a special file; only a regular file is kept.
int openToAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The path of the error log open at `fd`: the file the descriptor names,
// when it is a regular file of that name still in its folder.
std::optional<std::string> errorLogPathOf(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  if (target.front() != '/' || Path::lastComponent(target) != kFileName) return std::nullopt;
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || ::stat(target.c_str(), &named) != 0 ||
      open.st_dev != named.st_dev || open.st_ino != named.st_ino)
    return std::nullopt;
  return target;
}

}  // namespace

void setAsideRoom(const std::string& logsFolder) {
  if (!FileSystem::isFolder(logsFolder)) return;
  for (const char* name : {kFileName, kStartsFileName}) {
    const int fd = openToAppend(Path::join(logsFolder, name));
    if (fd < 0) continue;
    setAsideSpace(fd);
    ::close(fd);
  }
}

void writeStart(int errorLogFd, std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  if (const std::optional<std::string> errorLog = errorLogPathOf(errorLogFd)) {
    const int fd = openToAppend(Path::join(Path::parent(*errorLog), kStartsFileName));
    if (fd >= 0) {
      writeAll(fd, bytes);
      (void)::fdatasync(fd);
      // The room this line took is set aside again for the next night's.
      setAsideSpace(fd);
      ::close(fd);
      return;
    }
  }
  writeAll(errorLogFd, bytes);
  (void)::fdatasync(errorLogFd);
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

std::string startLine(const Start& start) {
  // The folder is outside input of any bytes: JSON keeps it on one line.
  nlohmann::json fields = {{"machine", start.machineID},
                           {"archive", start.archiveRoot},
                           {"pid", start.processID},
                           {"boot", start.bootID}};
  return std::string(kStartPrefix) + Iso8601::format(start.at) + " " +
         fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Start> parseStart(std::string_view line) {
  if (!line.starts_with(kStartPrefix)) return std::nullopt;
  line.remove_prefix(kStartPrefix.size());
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<TimePoint> at = Iso8601::parse(line.substr(0, space));
  if (!at) return std::nullopt;
  try {
    const nlohmann::json fields = nlohmann::json::parse(line.substr(space + 1));
    Start start;
    start.at = *at;
    start.machineID = fields.at("machine").get<std::string>();
    start.archiveRoot = fields.at("archive").get<std::string>();
    start.processID = fields.at("pid").get<int64_t>();
    start.bootID = fields.at("boot").get<std::string>();
    return start;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

std::string bootID() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace

Start startNow(const std::string& machineID, const std::string& archiveRoot) {
  Start start;
  start.at = TimePoint::now();
  start.machineID = machineID;
  start.archiveRoot = archiveRoot;
  start.processID = static_cast<int64_t>(::getpid());
  start.bootID = bootID();
  return start;
}

bool stillRunning(const Start& start) {
  // Another boot's process ids say nothing of this boot's; a start with no
  // boot known is judged by the lock alone.
  if (start.bootID.empty() || start.bootID != bootID()) return false;
  if (start.processID <= 0 || start.processID > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(start.processID), 0) == 0 || errno == EPERM;
}

std::optional<Start> lastStartIn(std::string_view text) {
  std::optional<Start> found;
  eachLine(text, [&](std::string_view line) {
    if (auto start = parseStart(line)) found = std::move(start);
  });
  return found;
}

std::optional<Failure> lastFailureIn(std::string_view text, TimePoint writtenAt) {
  std::optional<std::string> sentence;
  std::optional<TimePoint> at;
  std::optional<std::string> root;
  bool linesAfter = false;
  // The stamp of the run whose error lines follow it; any other line ends it.
  std::optional<TimePoint> stamp;
  // The folder of the run that started since the last failure: the failure
  // that follows is its. A night stopped before it wrote a start line has
  // none of its own; an earlier night's folder is not its folder.
  std::optional<std::string> startedInto;
  bool afterError = false;
  eachLine(text, [&](std::string_view line) {
    if (line.starts_with(kPrefix)) {
      sentence = std::string(line.substr(kPrefix.size()));
      at = stamp;
      root = startedInto;
      linesAfter = false;
      afterError = true;
      return;
    }
    // The line after a failure's error lines is the next night's.
    if (afterError) startedInto.reset();
    afterError = false;
    if (const auto start = parseStart(line)) startedInto = start->archiveRoot;
    stamp = line.starts_with(kStampPrefix) ? Iso8601::parse(line.substr(kStampPrefix.size())) : std::nullopt;
    if (!line.empty()) linesAfter = true;
  });
  if (!sentence) return std::nullopt;
  if (!at && !linesAfter) at = writtenAt;
  if (!at) return std::nullopt;
  return Failure{std::move(*sentence), *at, std::move(root), false};
}

std::optional<Failure> lastFailure(const std::string& errorLogPath) { return lastNights(errorLogPath).failure; }

namespace {

// The end of the log at `path` (whole lines, at most kTailBytes) and its
// modification time; none when it is missing, unreadable or no regular file.
struct Tail {
  std::string text;
  TimePoint writtenAt;
};

// The bytes of `fd` from `from` to `to`; none when a read fails.
std::optional<std::string> readRange(int fd, off_t from, off_t to) {
  std::string text(static_cast<size_t>(to - from), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
}

std::optional<Tail> tailOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t from = st.st_size > kTailBytes ? st.st_size - kTailBytes : 0;
    text = readRange(fd, from, st.st_size);
    // A tail that starts inside a line reaches back to that line's start:
    // a start line names its folder, whatever the folder's length, and is
    // read whole. One longer than any line a run writes is dropped instead.
    while (text && from > 0) {
      const off_t before = std::max<off_t>(0, from - 4096);
      std::optional<std::string> more = readRange(fd, before, from);
      if (!more) {
        text.reset();
        break;
      }
      const size_t lineEnd = more->rfind('\n');
      if (lineEnd != std::string::npos) {
        text->insert(0, *more, lineEnd + 1);
        break;
      }
      text->insert(0, *more);
      from = before;
      if (st.st_size - from > kLongestLineBytes) {
        const size_t lineStart = text->find('\n');
        text->erase(0, lineStart == std::string::npos ? text->size() : lineStart + 1);
        break;
      }
    }
  }
  ::close(fd);
  if (!text) return std::nullopt;
  return Tail{std::move(*text),
              TimePoint::fromSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9)};
}

}  // namespace

Nights lastNights(const std::string& errorLogPath) {
  Nights nights;
  if (const std::optional<Tail> log = tailOf(errorLogPath)) {
    nights.failure = lastFailureIn(log->text, log->writtenAt);
    nights.start = lastStartIn(log->text);
  }
  // Written in turn by one run after another: the later start is the last.
  if (const std::optional<Tail> starts = tailOf(Path::join(Path::parent(errorLogPath), kStartsFileName)))
    if (std::optional<Start> start = lastStartIn(starts->text); start && (!nights.start || start->at >= nights.start->at))
      nights.start = std::move(start);
  return nights;
}

std::optional<Failure> unfinishedNight(const Nights& nights, const std::string& machineID,
                                       const std::string& runLockPath) {
  if (!nights.start || nights.start->machineID != machineID) return std::nullopt;
  const Start& start = *nights.start;
  // A failure written in the start's second or later is that night's end.
  if (nights.failure && std::floor(nights.failure->at.secondsSince1970) >= std::floor(start.at.secondsSince1970))
    return std::nullopt;
  if (stillRunning(start)) return std::nullopt;
  // Whoever holds the lock now (the night itself, or a run it waits for)
  // may still finish; what cannot be told is no claim either.
  if (FileSystem::isLockHeld(runLockPath).value_or(true)) return std::nullopt;
  Failure night;
  night.at = start.at;
  night.archiveRoot = start.archiveRoot;
  night.unfinished = true;
  return night;
}

}  // namespace tessaly::ScheduledRunLog
