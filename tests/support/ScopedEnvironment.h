#pragma once

#include <optional>
#include <string>

namespace tessaly::test {

// Sets an environment variable (or removes it, given no value) for the
// lifetime of the object, then puts the previous state back. For the few
// platform conventions the code reads, such as HOME.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tessaly::test
