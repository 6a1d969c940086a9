#pragma once

#include <optional>
#include <string>

namespace tessaly::test {

// Sets TZ (and calls tzset) for the lifetime of the object, then puts the
// previous value back. Use POSIX zone strings such as "UTC0" or "<+05>-5" so
// tests do not depend on the tz database being installed.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace tessaly::test
