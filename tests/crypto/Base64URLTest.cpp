#include "crypto/Base64URL.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"

namespace tessaly {
namespace {

std::string basencUrl(const std::string& bytes, const test::TempDir& dir) {
  const std::string path = dir.file("in.bin");
  test::writeFile(path, bytes);
  std::string out = test::runCommand("basenc -w0 --base64url '" + path + "'");
  while (!out.empty() && (out.back() == '=' || out.back() == '\n')) out.pop_back();
  return out;
}

TEST(Base64URL, MatchesBasencWithoutFill) {
  test::TempDir dir;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string buffers[] = {std::string("\x00", 1), "f", "fo", "foo", "foob", "\xfb\xff\xfe", all,
                                 std::string(64, '\xAB')};
  for (const std::string& b : buffers) {
    SCOPED_TRACE(b.size());
    const std::string expected = basencUrl(b, dir);
    EXPECT_EQ(Base64URL::encode(b), expected);
    auto back = Base64URL::decode(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), b);
  }
}

TEST(Base64URL, LengthsAndEmpty) {
  EXPECT_EQ(Base64URL::encode(std::string()), "");
  EXPECT_FALSE(Base64URL::decode(""));
  EXPECT_EQ(Base64URL::encode(std::string("a")).size(), 2u);
  EXPECT_EQ(Base64URL::encode(std::string("ab")).size(), 3u);
  EXPECT_EQ(Base64URL::encode(std::string("abc")).size(), 4u);
  EXPECT_EQ(Base64URL::encode(std::string(64, 'x')).size(), 86u);
}

TEST(Base64URL, RefusesAnythingButTheCanonicalEncoding) {
  const char* refused[] = {
      "Zm9v=",   // fill character
      "Zg==",    // padded
      "Zg=",     // partly padded
      "a+b/",    // standard alphabet
      "Zm9v Zg", // white space
      "Zm9vY",   // length % 4 == 1
      "Zh",      // low bits of the last character set: not canonical for "f"
      "Zm9=",
      "Zm9vYm",  // "foob" is "Zm9vYg"
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base64URL::decode(text));
  }
  // Of the texts that differ only in unused low bits, only the zero one decodes.
  EXPECT_TRUE(Base64URL::decode("Zg"));
  EXPECT_TRUE(Base64URL::decode("Zm9vYg"));
  EXPECT_TRUE(Base64URL::decode("-_-_"));
}

}  // namespace
}  // namespace tessaly
