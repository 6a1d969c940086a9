#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Messages whose source list names both a (the smaller id) and b.
struct SourceOverlap {
  std::string a;
  std::string b;
  int64_t shared = 0;

  friend bool operator==(const SourceOverlap&, const SourceOverlap&) = default;
};

}  // namespace tessaly
