/*
 * Folds a text into 64 bits, starting from a value that includes its length, so that zero padding
 * in the last word does not make texts of different lengths look alike.
 */
#include "analysis/GuidHash.h"

#include <cstring>

namespace tessaly {

uint64_t GuidHash::of(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  // The 0 to 7 bytes left over go into a zeroed word: a text of 20 bytes takes two full steps and
  // leaves 4 here.
  if (at < text.size()) std::memcpy(&tail, text.data() + at, text.size() - at);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}

}  // namespace tessaly
