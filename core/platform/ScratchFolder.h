#pragma once

#include <string>

namespace tessaly {

// A folder of its own in the system's temporary folder for work that keeps
// nothing (its files hold message content): made at once, private (0700)
// and new, and removed with everything in it when the object goes. A
// folder that cannot be removed is left for the system.
class ScratchFolder {
 public:
  // Named `prefix` followed by a new UUID. Throws PlatformError when it
  // cannot be made.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tessaly
