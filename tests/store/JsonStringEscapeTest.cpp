/*
 * Checks escapeJSONString against hand-written output: control characters, the quote and the
 * backslash are escaped, and other input comes back byte for byte. Each expectation is a literal
 * or is built in the test, so a change to the escape format shows up here.
 */
#include "store/JsonStringEscape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessaly {
namespace {

TEST(JsonStringEscape, EveryControlCharacter) {
  for (int c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(c);
    std::string expected;
    switch (c) {
      case '\n': expected = "\\n"; break;
      case '\r': expected = "\\r"; break;
      case '\t': expected = "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        expected = buf;
      }
    }
    EXPECT_EQ(escapeJSONString(std::string(1, static_cast<char>(c))), expected);
  }
  // No short forms for backspace and form feed; lower-case hex digits.
  EXPECT_EQ(escapeJSONString("\b"), "\\u0008");
  EXPECT_EQ(escapeJSONString("\f"), "\\u000c");
  EXPECT_EQ(escapeJSONString("\x1b"), "\\u001b");
}

TEST(JsonStringEscape, QuotesAndBackslashOnly) {
  EXPECT_EQ(escapeJSONString(""), "");
  EXPECT_EQ(escapeJSONString("say \"hi\" \\ there"), "say \\\"hi\\\" \\\\ there");
  EXPECT_EQ(escapeJSONString("a/b"), "a/b");
  EXPECT_EQ(escapeJSONString("\x7f"), "\x7f");
  // Multi-byte UTF-8 passes through as raw bytes, even U+2028, the line separator.
  EXPECT_EQ(escapeJSONString("caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8"), "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8");
  std::string printable;
  for (int c = 0x20; c < 0x7f; ++c)
    if (c != '"' && c != '\\') printable.push_back(static_cast<char>(c));
  EXPECT_EQ(escapeJSONString(printable), printable);
}

}  // namespace
}  // namespace tessaly
