#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Archived messages whose source list names the source, and how many of
// them name no other source.
struct SourceContent {
  std::string sourceID;
  std::string owner;
  int64_t messages = 0;
  int64_t uniqueToSource = 0;

  friend bool operator==(const SourceContent&, const SourceContent&) = default;
};

}  // namespace tessaly
