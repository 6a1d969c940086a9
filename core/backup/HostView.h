#pragma once

#include <string>
#include <vector>

namespace tessaly {

// What a Mac that administers a shared destination looks at: whose health
// records, and under which prefix.
struct HostView {
  std::vector<std::string> administeredOwners;
  std::string prefix;

  // HostHealthNaming::healthKey(owner, prefix).
  std::string healthKey(const std::string& owner) const;

  friend bool operator==(const HostView&, const HostView&) = default;
};

}  // namespace tessaly
