/*
 * Checks how raw command-line elements are read: option values by position, flags by exact
 * presence, and integers by a strict decimal parser. Nothing is split into options and values
 * beforehand, so one element can be an option's value and a flag at once. Each lookup scans the
 * elements afresh, and an integer option combines the value lookup with the parser, which makes a
 * missing value and a malformed one look the same to the caller.
 */
#include "tool/CommandLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::qxctl {
namespace {

// The elements include the program path at index 0. An absent value (nullopt) is distinct from an
// empty one, and the cases rely on that difference.
struct OptionCase {
  std::vector<std::string> elements;
  std::string name;
  std::optional<std::string> value;
};

TEST(CommandLine, OptionValueTakesTheElementAfterTheFirstMatch) {
  const std::vector<OptionCase> cases = {
      {{"qxctl", "search", "--owner", "alice"}, "--owner", "alice"},
      {{"qxctl", "search", "--owner"}, "--owner", std::nullopt},  // last element: no value
      {{"qxctl", "search"}, "--owner", std::nullopt},
      {{"qxctl", "search", "--owner", "a", "--owner", "b"}, "--owner", "a"},   // first occurrence wins
      {{"qxctl", "search", "--owner", "--query", "x"}, "--owner", "--query"},  // values may start with --
      {{"qxctl", "search", "--owner", ""}, "--owner", ""},                     // an empty value is a value
      {{"qxctl", "search", "--owner=alice"}, "--owner", std::nullopt},         // no "=" form
      {{"qxctl", "search", "--Owner", "alice"}, "--owner", std::nullopt},      // case-sensitive
      {{"qxctl", "status", "--dest", "d"}, "status", "--dest"},                // the search starts at element 0
      {{"/usr/bin/qxctl", "status"}, "/usr/bin/qxctl", "status"},
      {{"qxctl", "scan", "--limit", "5", "--limit"}, "--limit", "5"},  // a trailing repeat is never looked at
  };
  for (const OptionCase& c : cases) {
    const CommandLine line(c.elements);
    // Compares optionals, so an empty string returned where nullopt is wanted fails.
    EXPECT_EQ(line.optionValue(c.name), c.value) << testing::PrintToString(c.elements) << " " << c.name;
  }
}

TEST(CommandLine, HasFlagMatchesAnyElementExactly) {
  const CommandLine line({"qxctl", "search", "--owner", "--json", "--query", "q"});
  EXPECT_TRUE(line.hasFlag("--json"));  // also standing as --owner's value
  EXPECT_EQ(line.optionValue("--owner"), "--json");
  EXPECT_TRUE(line.hasFlag("search"));
  EXPECT_FALSE(line.hasFlag("--JSON"));
  EXPECT_FALSE(line.hasFlag("--full"));
  // A prefix of an element present is no match.
  EXPECT_FALSE(line.hasFlag("--jso"));
}

TEST(CommandLine, ParseIntegerAcceptsOnlyStrictSigned64BitDecimals) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The minimum's magnitude is one more than the maximum's, so a parser that builds the positive
  // number first and then negates it would overflow on -9223372036854775808. The cases test both
  // limits and the first number beyond each.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64: must not wrap to 0
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  // The text is quoted in the failure message so that the empty case and those with a leading or
  // trailing space can be recognised.
  for (const auto& [text, want] : cases) EXPECT_EQ(CommandLine::parseInteger(text), want) << '"' << text << '"';
}

TEST(CommandLine, IntOptionValueIsAbsentWhenTheValueIsNotAWholeNumber) {
  // The leading minus does not make "-5" an option: it is read as the value and parsed.
  EXPECT_EQ(CommandLine({"qxctl", "scan", "--limit", "-5"}).intOptionValue("--limit"), -5);
  EXPECT_EQ(CommandLine({"qxctl", "scan", "--limit", "5x"}).intOptionValue("--limit"), std::nullopt);
  EXPECT_EQ(CommandLine({"qxctl", "scan", "--limit"}).intOptionValue("--limit"), std::nullopt);
  EXPECT_EQ(CommandLine({"qxctl", "scan"}).intOptionValue("--limit"), std::nullopt);
  // Only the first occurrence is read, even when a later one would parse.
  EXPECT_EQ(CommandLine({"qxctl", "scan", "--limit", "x", "--limit", "3"}).intOptionValue("--limit"), std::nullopt);
}

}  // namespace
}  // namespace tessaly::qxctl
