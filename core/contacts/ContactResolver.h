#pragma once

#include <optional>
#include <string>

namespace tessaly {

// Turns a handle into a person's name; nothing when no name is known.
class ContactResolver {
 public:
  virtual ~ContactResolver() = default;
  virtual std::optional<std::string> displayName(const std::string& handle) const = 0;
};

}  // namespace tessaly
