#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

// A handle on the system log (syslog) under the build's log identifier, for
// one category of entries. Each entry is written as "[<category>] <message>",
// unredacted: callers log no secrets. Tests hand in a sink that receives the
// entries instead.
class SystemLog {
 public:
  using Sink = std::function<void(std::string_view category, std::string_view message)>;

  explicit SystemLog(std::string category, Sink sink = {});

  // An information-level entry.
  void info(std::string_view message) const;

  const std::string& category() const { return category_; }

 private:
  std::string category_;
  Sink sink_;
};

}  // namespace tessaly
