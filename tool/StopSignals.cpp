#include "tool/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "analysis/ScheduledRunLog.h"
#include "common/Iso8601.h"
#include "ingest/LiveDatabaseCopy.h"

namespace tessaly::qxctl::StopSignals {
namespace {

// Filled before any stop can come, so that the handler only copies bytes.
char gStampPrefix[64] = {};
volatile sig_atomic_t gScheduled = 0;
// A line built in place with nothing that allocates or locks.
struct SignalLine {
  char bytes[1536];
  size_t size = 0;

  void put(std::string_view text) {
    for (const char c : text)
      if (size < sizeof bytes) bytes[size++] = c;
  }
  void putNumber(long long value, int width) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while ((value > 0 || count < width) && count < static_cast<int>(sizeof digits));
    while (count > 0 && size < sizeof bytes) bytes[size++] = digits[--count];
  }
};

// Two places for the start line: one is filled while the handler may read
// the other, then the handler is pointed at it. Each holds the line, its
// line feed and room for the stopped night's own lines after it, made
// before the handler may need it, so that a start line of any length goes
// out whole and in one write with them.
struct StartPlace {
  std::vector<char> bytes;
  size_t lineSize = 0;  // the start line and its line feed
};
StartPlace gStartLines[2];
volatile sig_atomic_t gStartLine = -1;

// The time as the run log's stamps give it (UTC, whole seconds).
void putNow(SignalLine& line) {
  const long long now = static_cast<long long>(::time(nullptr));
  long long days = now / 86400;
  long long second = now % 86400;
  if (second < 0) {
    second += 86400;
    days -= 1;
  }
  // Plain arithmetic, as a signal handler may use.
  const Iso8601::CivilDate date = Iso8601::civilFromDays(days);
  line.putNumber(date.year, 4);
  line.put("-");
  line.putNumber(date.month, 2);
  line.put("-");
  line.putNumber(date.day, 2);
  line.put("T");
  line.putNumber(second / 3600, 2);
  line.put(":");
  line.putNumber(second / 60 % 60, 2);
  line.put(":");
  line.putNumber(second % 60, 2);
  line.put("Z\n");
}

// A stopped night is a failed night: the error log, which the app reads,
// says so with the stamp and error line a failing run writes, or Health
// would show the night before as the last word.
void tellStoppedNight(int signal) {
  SignalLine line;
  line.put(gStampPrefix);
  putNow(line);
  line.put("ERROR: ");
  line.put(ScheduledRunLog::kStoppedPrefix);
  line.put(signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT");
  line.put(") before it finished: what it archived until then is kept, and the next run goes on from there\n");
  // Behind the start line in its place when there is one (the place has
  // room for it), so that the night's lines are one write.
  const char* bytes = line.bytes;
  size_t size = line.size;
  if (const int start = gStartLine; start >= 0) {
    StartPlace& place = gStartLines[start];
    std::memcpy(place.bytes.data() + place.lineSize, line.bytes, line.size);
    bytes = place.bytes.data();
    size = place.lineSize + line.size;
  }
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(STDERR_FILENO, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

// Whatever the process is doing, on any thread, it ends right after: the
// archive is safe to cut at any point, but the copies are whole databases
// of message content that no one would remove.
void removeCopiesAndStop(int signal) {
  const int savedErrno = errno;
  LiveDatabaseCopy::removeAllForStop();
  if (gScheduled != 0) tellStoppedNight(signal);
  errno = savedErrno;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  // Delivered with its standard action once this handler returns, so the
  // process ends by the signal, as a stopped run always has.
  ::raise(signal);
}

}  // namespace

void install() {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction stop {};
    stop.sa_handler = removeCopiesAndStop;
    sigemptyset(&stop.sa_mask);
    // The other stop signals wait while the copies are removed.
    sigaddset(&stop.sa_mask, SIGTERM);
    sigaddset(&stop.sa_mask, SIGHUP);
    sigaddset(&stop.sa_mask, SIGINT);
    ::sigaction(signal, &stop, nullptr);
  }
}

void markScheduled() {
  const std::string_view prefix = ScheduledRunLog::stampPrefix();
  const size_t size = std::min(prefix.size(), sizeof gStampPrefix - 1);
  std::memcpy(gStampPrefix, prefix.data(), size);
  gStampPrefix[size] = '\0';
  gScheduled = 1;
}

void setStartLine(std::string_view line) {
  const int next = gStartLine == 0 ? 1 : 0;
  StartPlace& place = gStartLines[next];
  place.bytes.assign(line.begin(), line.end());
  place.bytes.push_back('\n');
  place.lineSize = place.bytes.size();
  place.bytes.resize(place.lineSize + sizeof(SignalLine::bytes));
  gStartLine = next;
}

}  // namespace tessaly::qxctl::StopSignals
