#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Counts inside sentences for people: the user's locale's digit grouping
// ("12,345" in US English), plain digits when the formatter fails.
namespace GroupedCount {

std::string text(int64_t count);

}  // namespace GroupedCount
}  // namespace tessaly
