#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/UnicodeText.h"

namespace tessaly {
namespace {

TEST(JsonWriter, PrettySortedWithEscapedSlashes) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = Json{{"b", "x/y"}, {"a", Json::array({1, 2})}};
  j["empty"] = Json::array();
  j["text"] = "tab\there \"q\" \\ \x01 caf\xc3\xa9";
  EXPECT_EQ(JsonWriter::pretty(j),
            "{\n"
            "  \"alpha\" : {\n"
            "    \"a\" : [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"b\" : \"x\\/y\"\n"
            "  },\n"
            "  \"empty\" : [],\n"
            "  \"text\" : \"tab\\there \\\"q\\\" \\\\ \\u0001 caf\xc3\xa9\",\n"
            "  \"zeta\" : 1\n"
            "}");
  EXPECT_EQ(JsonWriter::compact(Json{{"b", false}, {"a", nullptr}, {"c", "/"}}), "{\"a\":null,\"b\":false,\"c\":\"\\/\"}");
}

TEST(JsonWriter, ReadersAcceptBothSlashForms) {
  const Json j = JsonRead::parse(JsonWriter::pretty(Json{{"p", "/a/b"}}));
  EXPECT_EQ(j["p"], "/a/b");
  EXPECT_EQ(JsonRead::parse("{\"p\":\"/a\"}")["p"], "/a");
  EXPECT_THROW(JsonRead::parse("{"), JsonDecodeError);
}

TEST(JsonWriter, ANumberTooLargeForADoubleIsADecodingError) {
  // nlohmann reports it as out_of_range, not as a parse error.
  for (const char* text : {"1e999", "{\"createdAt\":-22222222222e22222222}", "[2e400]"})
    EXPECT_THROW(JsonRead::parse(text), JsonDecodeError) << text;
}

TEST(JsonWriter, LargeIntegersStayExact) {
  EXPECT_EQ(JsonWriter::compact(Json(int64_t{9223372036854775807LL})), "9223372036854775807");
  EXPECT_EQ(JsonWriter::compact(Json(int64_t{-700000000000000000LL})), "-700000000000000000");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8AndOtherwiseReplacesIt) {
  // A Linux folder name in Latin-1; raw in a file it would make the whole
  // document unreadable for every JSON reader.
  const std::string folder = "/b/Sicherung-M\xfcller";
  const Json asValue = Json{{"path", folder}, {"other", "fine"}};
  const Json asKey = Json{{folder, 1}};
  const Json nested = Json{{"list", Json::array({"a", Json{{"deep", "x\xc3"}}})}};
  for (const Json* j : {&asValue, &asKey, &nested}) {
    EXPECT_THROW(JsonWriter::pretty(*j), JsonEncodeError) << j->dump(-1, ' ', true);
    EXPECT_THROW(JsonWriter::compact(*j), JsonEncodeError);
    for (auto style : {&JsonWriter::pretty, &JsonWriter::compact}) {
      const std::string text = style(*j, JsonWriter::InvalidText::replace);
      EXPECT_TRUE(UnicodeText::isValidUtf8(text)) << text;
      EXPECT_NO_THROW(JsonRead::parse(text));
    }
  }
  try {
    JsonWriter::pretty(asValue);
  } catch (const JsonEncodeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the text \"/b/Sicherung-M\uFFFDller\" is not valid UTF-8 (shown with \uFFFD in place of the bad "
              "bytes), so it cannot be written as JSON");
  }
  EXPECT_EQ(JsonWriter::compact(asValue, JsonWriter::InvalidText::replace),
            "{\"other\":\"fine\",\"path\":\"\\/b\\/Sicherung-M\uFFFDller\"}");
  // Valid text is written the same in both modes.
  const Json valid = Json{{"name", "Jos\xc3\xa9 \xf0\x9f\x98\x80"}};
  EXPECT_EQ(JsonWriter::pretty(valid), JsonWriter::pretty(valid, JsonWriter::InvalidText::replace));
}

TEST(JsonWriterCanonicalEscape, EveryControlCharacter) {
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
    EXPECT_EQ(JsonWriter::canonicalEscape(std::string(1, static_cast<char>(c))), expected);
  }
  // No short forms for backspace and form feed; lower-case hex digits.
  EXPECT_EQ(JsonWriter::canonicalEscape("\b"), "\\u0008");
  EXPECT_EQ(JsonWriter::canonicalEscape("\f"), "\\u000c");
  EXPECT_EQ(JsonWriter::canonicalEscape("\x1b"), "\\u001b");
}

TEST(JsonWriterCanonicalEscape, QuotesAndBackslashOnly) {
  EXPECT_EQ(JsonWriter::canonicalEscape(""), "");
  EXPECT_EQ(JsonWriter::canonicalEscape("say \"hi\" \\ there"), "say \\\"hi\\\" \\\\ there");
  EXPECT_EQ(JsonWriter::canonicalEscape("a/b"), "a/b");
  EXPECT_EQ(JsonWriter::canonicalEscape("\x7f"), "\x7f");
  EXPECT_EQ(JsonWriter::canonicalEscape("caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8"), "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8");
  std::string printable;
  for (int c = 0x20; c < 0x7f; ++c)
    if (c != '"' && c != '\\') printable.push_back(static_cast<char>(c));
  EXPECT_EQ(JsonWriter::canonicalEscape(printable), printable);
}

}  // namespace
}  // namespace tessaly
