#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Finds sources that hold the same messages. The records are filled by the
// archive store's sourceContents() and sourceOverlaps().
struct DuplicateSourceAnalyzer {
  // Archived messages whose source list names the source, and how many of
  // them name no other source.
  struct SourceContent {
    std::string sourceID;
    std::string owner;
    int64_t messages = 0;
    int64_t uniqueToSource = 0;

    friend bool operator==(const SourceContent&, const SourceContent&) = default;
  };

  // Messages whose source list names both a (the smaller id) and b.
  struct Overlap {
    std::string a;
    std::string b;
    int64_t shared = 0;

    friend bool operator==(const Overlap&, const Overlap&) = default;
  };
};

}  // namespace tessaly
