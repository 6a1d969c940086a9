#pragma once

// Test files for the backup tests: large local files with content that
// differs everywhere, written and compared a block at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tessaly::test {

// `size` bytes of a xorshift stream started from `seed`.
inline std::vector<uint8_t> patternBytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> out(size);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  size_t i = 0;
  // Eight bytes per step keeps this quick in an unoptimised build.
  for (; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed);
  return out;
}

// One random mebibyte repeated, with the offset stamped into every 4 KiB,
// so that no two parts of the file are alike and misplaced bytes show.
inline void writePatternFile(const std::string& path, int64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr int64_t block = 1 << 20;
  std::vector<uint8_t> bytes = patternBytes(block, seed);
  for (int64_t at = 0; at < size; at += block) {
    for (int64_t page = 0; page < block; page += 4096) {
      const int64_t offset = at + page;
      std::memcpy(bytes.data() + page, &offset, sizeof offset);
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(block, size - at)));
  }
}

inline std::vector<uint8_t> readRange(const std::string& path, int64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::vector<uint8_t> out(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

}  // namespace tessaly::test
