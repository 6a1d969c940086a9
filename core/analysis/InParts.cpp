/*
 * Cuts a range into contiguous parts and, when there are several, runs each on its own thread.
 */
#include "analysis/InParts.h"

#include <algorithm>
#include <exception>
#include <future>
#include <vector>

namespace tessaly::ContentComparison {

void inParts(size_t n, size_t perPart, const std::function<void(size_t begin, size_t end)>& each, size_t most) {
  const size_t parts = std::min<size_t>(most, (n + perPart - 1) / std::max<size_t>(perPart, 1));
  if (parts <= 1) {
    each(0, n);
    return;
  }
  std::vector<std::future<void>> running;
  // With n 10 and 4 parts the bounds are 0, 2, 5, 7 and 10, without gap or overlap.
  for (size_t part = 0; part < parts; ++part)
    running.push_back(std::async(std::launch::async, [&, part] { each(n * part / parts, n * (part + 1) / parts); }));
  std::exception_ptr failure;
  for (std::future<void>& part : running) {
    try {
      part.get();
    } catch (...) {
      // First by place in the range, not by time; later ones are dropped.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaly::ContentComparison
