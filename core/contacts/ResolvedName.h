#pragma once

#include <string>

#include "contacts/NameSource.h"

namespace tessaly {

// A name to show for a handle and where it came from. `handle` is the handle
// exactly as it was asked for; `display` is that handle when unresolved.
struct ResolvedName {
  std::string display;
  NameSource source = NameSource::unresolved;
  std::string handle;

  bool isResolved() const { return source != NameSource::unresolved; }

  friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

}  // namespace tessaly
