#include "common/JsonWriter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly
