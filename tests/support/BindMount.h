#pragma once

#include <optional>
#include <string>

namespace tessaly::test {

// A bind mount of a folder (optionally read-only) at another folder, undone
// when the object goes. Needs root with the right to mount; a test skips
// when error() says it could not be made. Declare it after the folders it
// joins, so that it is undone before they are removed.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target, bool readOnly = false);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  // Why the mount could not be made, or nothing.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::optional<std::string> error_;
};

}  // namespace tessaly::test
