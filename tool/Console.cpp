#include "tool/Console.h"

#include <unistd.h>

#include <cerrno>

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

void StandardConsole::writeOut(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes);
}

void StandardConsole::writeErr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

}  // namespace tessaly::qxctl
