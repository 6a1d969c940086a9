#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// A failure of an operating-system call, described for the user: what was
// attempted, on which path, and the system's own reason.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(const std::string& what, int errorNumber);
  explicit PlatformError(const std::string& what) : std::runtime_error(what), errorNumber_(0) {}
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

}  // namespace tessaly
