#pragma once

#include <cstdint>
#include <string_view>

namespace tessaly {

// The hash the analysis' guid tables use: eight bytes at a step, then
// mixed. Every guid of every source and of the archive's walk is hashed,
// and byte-wise hashing was most of the tables' cost.
struct GuidHash {
  static uint64_t of(std::string_view text);
};

}  // namespace tessaly
