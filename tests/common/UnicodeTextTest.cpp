#include "common/UnicodeText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "common/Uuid.h"

namespace tessaly {
namespace {

TEST(UnicodeText, NormalisationAndCase) {
  EXPECT_EQ(UnicodeText::nfc("e\xcc\x81"), "\xc3\xa9");  // e + combining acute -> é
  EXPECT_EQ(UnicodeText::nfd("\xc3\xa9/x"), "e\xcc\x81/x");
  EXPECT_EQ(UnicodeText::lowercased("ÄBC"), "äbc");
  EXPECT_EQ(UnicodeText::uppercased("straße"), "STRASSE");
  // Root locale: a Turkish-looking I lower-cases to a plain i.
  EXPECT_EQ(UnicodeText::lowercased("I"), "i");
}

TEST(UnicodeText, TrimmingAndBlank) {
  EXPECT_EQ(UnicodeText::trimmed(" \t\n a b \xe2\x80\x83\n"), "a b");  // includes EM SPACE
  EXPECT_TRUE(UnicodeText::isBlank(" \n\t"));
  EXPECT_TRUE(UnicodeText::isBlank(""));
  EXPECT_FALSE(UnicodeText::isBlank(" x "));
}

TEST(UnicodeText, GraphemesNeverSplitClusters) {
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // ZWJ family
  const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";                                            // DE flag
  const std::string text = "ab" + family + flag + "e\xcc\x81";
  EXPECT_EQ(UnicodeText::graphemePrefix(text, 3), "ab" + family);
  EXPECT_EQ(UnicodeText::graphemePrefix(text, 4), "ab" + family + flag);
  EXPECT_EQ(UnicodeText::graphemePrefix(text, 99), text);
  EXPECT_EQ(UnicodeText::graphemePrefix(text, 0), "");
}

TEST(UnicodeText, Utf8Validity) {
  EXPECT_TRUE(UnicodeText::isValidUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(UnicodeText::isValidUtf8("caf\xc3"));
  EXPECT_FALSE(UnicodeText::isValidUtf8("\xff"));
}

// ASCII is passed over a word at a time: a sequence after any run of it,
// wherever the run ends within a word, is judged as on its own, and so is
// ASCII after it.
TEST(UnicodeText, Utf8ValidityAfterAndBeforeAsciiRuns) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},
      {"\xff", false},
      {"\x80", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf0\x9f\x98", false},
      {std::string_view("\0", 1), true},
  };
  for (const auto& c : cases)
    for (size_t before = 0; before <= 17; ++before)
      for (size_t after : {size_t{0}, size_t{1}, size_t{9}}) {
        const std::string text = std::string(before, 'a') + std::string(c.bytes) + std::string(after, 'z');
        EXPECT_EQ(UnicodeText::isValidUtf8(text), c.valid) << before << " " << after << " " << text;
      }
}

// Text another party wrote, shown as data: what would move or break the
// line is escaped, a backslash doubled; everything else, and bytes that are
// not UTF-8, stay as they are.
TEST(UnicodeText, PrintableEscapesWhatChangesTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\x7f", "a\\x0d\\x0ab\\x7f"},
      {"\u202eecila\u200f\u2029\ufeff", "\\u202eecila\\u200f\\u2029\\ufeff"},
      {"tag\U000e0041", "tag\\U000e0041"},
      {"C:\\x0a", "C:\\\\x0a"},
      {"caf\xc3 \xed\xa0\x80 \xc2\x85", "caf\xc3 \xed\xa0\x80 \\u0085"},
      {"Jos\xc3\xa9 \xf0\x9f\x98\x80", "Jos\xc3\xa9 \xf0\x9f\x98\x80"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(UnicodeText::printable(input), expected) << expected;
}

TEST(UnicodeText, ReplacementCharactersStandInForBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Sicherung-M\xfcller", "Sicherung-M\uFFFDller"},  // Latin-1
      {"caf\xc3", "caf\uFFFD"},                           // cut sequence at the end
      {"\xed\xa0\x80x", "\uFFFD\uFFFD\uFFFDx"},          // encoded surrogate
      {"\xc0\xaf", "\uFFFD\uFFFD"},                       // overlong "/"
      {"Jos\xc3\xa9 \xf0\x9f\x98\x80", "Jos\xc3\xa9 \xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(UnicodeText::withReplacementCharacters(input), expected);
    EXPECT_TRUE(UnicodeText::isValidUtf8(UnicodeText::withReplacementCharacters(input)));
  }
  EXPECT_EQ(UnicodeText::fromUtf16(u"Jos\u00e9 \U0001F600"), "Jos\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(UnicodeText::fromUtf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
}

TEST(Uuid, UpperCaseVersion4) {
  const std::string a = Uuid::make();
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) { EXPECT_EQ(a[i], '-') << a; }
    else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F')) << a;
  }
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
  EXPECT_NE(a, Uuid::make());
}

}  // namespace
}  // namespace tessaly
