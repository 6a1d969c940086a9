#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// A count written with the words that agree with it.
namespace CountedWords {

// "1 message is …" or "3 messages are …": the count, then `one` when it is
// 1, else `many`. Each carries its own leading space (or none, as in "1st").
std::string of(int64_t n, std::string_view one, std::string_view many);

}  // namespace CountedWords
}  // namespace tessaly
