#include "support/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tessaly::test {

NamedPipe::NamedPipe(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
  watchdog_ = std::thread([this] {
    using namespace std::chrono;
    const auto releaseAt = steady_clock::now() + seconds(5);
    while (!done_) {
      std::this_thread::sleep_for(milliseconds(50));
      if (steady_clock::now() < releaseAt) continue;
      // Succeeds only while a reader waits in open(); closing at once gives
      // that reader an end of file.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
}

NamedPipe::~NamedPipe() {
  done_ = true;
  watchdog_.join();
  ::unlink(path_.c_str());
}

}  // namespace tessaly::test
