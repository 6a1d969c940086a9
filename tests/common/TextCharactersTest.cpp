// Characters as people see them: splitting, number and letter tests, and the
// trim that keeps line breaks.
#include "common/TextCharacters.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Characters = std::vector<std::string>;

TEST(TextCharacters, Split) {
  EXPECT_EQ(TextCharacters::split("a\r\nb\n"), (Characters{"a", "\r\n", "b", "\n"}));  // CR LF is one character
  EXPECT_EQ(TextCharacters::split(""), Characters{});
  EXPECT_EQ(TextCharacters::split("e\xcc\x81x\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"),
            (Characters{"e\xcc\x81", "x", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"}));  // combining accent, flag
}

TEST(TextCharacters, NumbersAndLetters) {
  for (const char* number : {"7", "\xd9\xa7", "\xc2\xb2", "\xc2\xbd", "\xe2\x91\xa0", "1\xcc\x81"})
    EXPECT_TRUE(TextCharacters::isNumber(number)) << number;  // Arabic-Indic 7, ², ½, ①, 1 + accent
  for (const char* other : {"a", "+", " ", "", "\xe2\x80\x83"}) EXPECT_FALSE(TextCharacters::isNumber(other)) << other;
  for (const char* letter : {"a", "\xc3\x9c", "\xe5\xad\x97"}) EXPECT_TRUE(TextCharacters::isLetter(letter)) << letter;
  for (const char* other : {"1", "-", "@", ""}) EXPECT_FALSE(TextCharacters::isLetter(other)) << other;
}

TEST(TextCharacters, HorizontalTrimKeepsLineBreaks) {
  EXPECT_EQ(TextCharacters::horizontallyTrimmed(" \t\xe2\x80\x83x y\xc2\xa0 "), "x y");  // EM SPACE, NBSP
  EXPECT_EQ(TextCharacters::horizontallyTrimmed(" \nx\n "), "\nx\n");
  EXPECT_EQ(TextCharacters::horizontallyTrimmed(" \t "), "");
}

}  // namespace
}  // namespace tessaly
