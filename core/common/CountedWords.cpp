/*
 * Joins a number to the wording that fits it; -1 and 0 take `many`.
 */
#include "common/CountedWords.h"

namespace tessaly::CountedWords {

std::string of(int64_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n);
  out += n == 1 ? one : many;
  return out;
}

}  // namespace tessaly::CountedWords
