#pragma once

#include <cstdint>

namespace tessaly {

// SplitMix64's finaliser: a bijection of 64-bit values in which every input
// bit reaches every output bit. What the order-free sums of rows add up.
inline uint64_t splitMix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace tessaly
