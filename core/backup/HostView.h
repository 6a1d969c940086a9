#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// What a Mac that administers a shared destination sees: the owners whose
// health records it reads, and the destination prefix they lie under.
struct HostView {
  std::vector<std::string> administeredOwners;
  std::string prefix;

  // HostHealthNaming::healthKey of the owner under this view's prefix.
  std::string healthKey(std::string_view owner) const;

  friend bool operator==(const HostView&, const HostView&) = default;
};

}  // namespace tessaly
