#include "common/JsonWriter.h"

#include <gtest/gtest.h>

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

TEST(JsonWriter, LargeIntegersStayExact) {
  EXPECT_EQ(JsonWriter::compact(Json(int64_t{9223372036854775807LL})), "9223372036854775807");
  EXPECT_EQ(JsonWriter::compact(Json(int64_t{-700000000000000000LL})), "-700000000000000000");
}

}  // namespace
}  // namespace tessaly
