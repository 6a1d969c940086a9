#include "tool/Console.h"

#include <unistd.h>

#include <cerrno>

#include "analysis/ScheduledRunLog.h"
#include "common/UnicodeText.h"

namespace tessaly::qxctl {
namespace {

void writeAll(int fd, std::string_view bytes) {
  // One write() for the whole text in the normal case; the loop only
  // continues after a short write or an interrupted call.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Console::writeOut(std::string_view text) {
  if (UnicodeText::isValidUtf8(text)) {
    putOut(text);
  } else {
    putOut(UnicodeText::withReplacementCharacters(text));
  }
}

void Console::writeErr(std::string_view text) {
  if (UnicodeText::isValidUtf8(text)) {
    putErr(text);
  } else {
    putErr(UnicodeText::withReplacementCharacters(text));
  }
}

void StandardConsole::putOut(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes);
}

void StandardConsole::putErr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

void StandardConsole::writeStart(std::string_view line) {
  ScheduledRunLog::writeStart(STDERR_FILENO, line);
}

}  // namespace tessaly::qxctl
