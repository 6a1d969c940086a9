#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Character-level questions about UTF-8 text, where a character is a
// user-perceived character (an extended grapheme cluster), judged by its first
// code point. Handle matching and filter rules count and classify characters
// this way, never bytes. Invalid UTF-8 reads as U+FFFD.
namespace TextCharacters {

// The characters of the text, in order; concatenated they give the text back.
std::vector<std::string> split(std::string_view text);

// True when the first code point has a Unicode numeric value (numeric type
// decimal, digit or numeric): ASCII and other scripts' digits, superscripts,
// fractions, circled numbers.
bool isNumber(std::string_view character);

// True when the first code point has the Alphabetic property.
bool isLetter(std::string_view character);

// Without leading and trailing space separators (general category Zs) and
// tabs; line breaks stay.
std::string horizontallyTrimmed(std::string_view text);

}  // namespace TextCharacters
}  // namespace tessaly
