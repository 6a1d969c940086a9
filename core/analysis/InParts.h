#pragma once

#include <cstddef>
#include <functional>

namespace tessaly::ContentComparison {

// Runs `each(begin, end)` over the places 0 to n - 1 in up to `most` parts
// at once, each of at least `perPart` places: judging many files is mostly
// waiting on the file system. Every part is waited for before the first
// failure is passed on. A unit of its own, below both the comparison and
// the object evidence, which each run their work in parts.
void inParts(size_t n, size_t perPart, const std::function<void(size_t begin, size_t end)>& each, size_t most = 4);

}  // namespace tessaly::ContentComparison
