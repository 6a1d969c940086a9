#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tessaly::test {

// A named pipe (mkfifo) at a path, for tests of readers that must refuse
// anything but a regular file without blocking. Should a reader block on it
// after all, a watchdog opens and closes the write end after a few seconds,
// so the reader sees an empty file and the test fails instead of hanging.
// The pipe is removed when the object goes.
class NamedPipe {
 public:
  explicit NamedPipe(std::string path);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread watchdog_;
};

}  // namespace tessaly::test
