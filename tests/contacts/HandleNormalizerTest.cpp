// Handle kinds, significant digits, matching and bucket keys.
#include "contacts/HandleNormalizer.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using K = HandleNormalizer::Kind;

// Arabic-Indic digits for 415 555 0100: digits of another script count as
// digits and are kept as they are, one character each (two bytes in UTF-8).
const std::string arabic4155550100 = "\xd9\xa4\xd9\xa1\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa0\xd9\xa1\xd9\xa0\xd9\xa0";
const std::string arabic5550100 = "\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa0\xd9\xa1\xd9\xa0\xd9\xa0";

TEST(HandleNormalizer, Table) {
  struct Row {
    std::string handle;
    K kind;
    std::string normalized;
    std::string bucket;
  };
  const Row rows[] = {
      {"+1 (415) 555-0100", K::phone, "4155550100", "5550100"},
      {"(415) 555-0100", K::phone, "4155550100", "5550100"},
      {"14155550100", K::phone, "4155550100", "5550100"},
      {"001 415 555 0100", K::phone, "4155550100", "5550100"},
      {"+4155550100", K::phone, "4155550100", "5550100"},
      {"0044 20 7946 0018", K::phone, "442079460018", "9460018"},
      {"+44 20 7946 0018", K::phone, "442079460018", "9460018"},
      {"020 7946 0018", K::phone, "2079460018", "9460018"},
      {"12345", K::phone, "12345", "12345"},
      {"123", K::other, "123", "123"},
      {"ABC123456", K::other, "abc123456", "abc123456"},
      // Further rules of the prefixes.
      {"+44 7700 900123", K::phone, "447700900123", "0900123"},  // a plus keeps any other country code
      {"+020 7946 0018", K::phone, "02079460018", "9460018"},    // with a plus, no trunk zero is dropped
      {"00 44 7700 900123", K::phone, "447700900123", "0900123"},
      {"07700 900123", K::phone, "7700900123", "0900123"},    // national trunk zero
      {"0123 4567", K::phone, "01234567", "1234567"},         // fewer than 9 digits: unchanged
      {"442079460018", K::phone, "442079460018", "9460018"},  // 12 digits, no prefix: all kept
      {"  Jane.Doe@Example.COM ", K::email, "jane.doe@example.com", "jane.doe@example.com"},
      {"12345678901@bank", K::email, "12345678901@bank", "12345678901@bank"},
      {"1-800-FLOWERS", K::other, "1-800-flowers", "1-800-flowers"},
      {"", K::other, "", ""},
      {arabic4155550100, K::phone, arabic4155550100, arabic5550100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.handle);
    EXPECT_EQ(HandleNormalizer::kind(r.handle), r.kind);
    EXPECT_EQ(HandleNormalizer::normalize(r.handle), r.normalized);
    EXPECT_EQ(HandleNormalizer::bucketKey(r.handle), r.bucket);
  }
}

TEST(HandleNormalizer, Matching) {
  const std::vector<std::vector<std::string>> sameNumber = {
      {"+1 (415) 555-0100", "(415) 555-0100", "14155550100", "001 415 555 0100", "+4155550100", "555 0100"},
      {"0044 20 7946 0018", "+44 20 7946 0018", "020 7946 0018"},
  };
  for (const auto& group : sameNumber)
    for (const std::string& a : group)
      for (const std::string& b : group) EXPECT_TRUE(HandleNormalizer::matches(a, b)) << a << " ~ " << b;

  struct Pair {
    std::string a, b;
    bool match;
  };
  const Pair pairs[] = {
      {"12345", "12345", true},
      {"12345", "0012345", false},  // shorter than seven digits: no tail rule
      {"55 0100", "+1 415 555 0100", false},
      {"", "", false},
      {"   ", "  ", false},
      {"a@b.example", "A@B.EXAMPLE ", true},
      {"a@b.example", "a@b.example.org", false},
      {"4155550100@x", "4155550100", false},  // e-mail never matches phone
      {"+1 415 555 0100", "+1 415 555 0199", false},
      {"caf\xc3\xa9@x", "CAFE\xcc\x81@x", true},  // canonically equal texts
      {"ABC", "abc", true},
      {arabic4155550100, arabic5550100, true},
      {arabic4155550100, "4155550100", false},  // digits compare as written
      // Two numbers written with their country codes are compared whole: a
      // shared tail across countries is another person.
      {"+1 207 946 0018", "+44 20 7946 0018", false},
      {"0012079460018", "+44 20 7946 0018", false},
      {"+1 361 234 5678", "+33 1 361 234 5678", false},
      {"+44 20 7946 0018", "0044 20 7946 0018", true},
      // A number without one keeps the tail rule.
      {"(207) 946-0018", "+44 20 7946 0018", true},
      {"946 0018", "+1 207 946 0018", true},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(HandleNormalizer::matches(p.a, p.b), p.match) << p.a << " ~ " << p.b;
    EXPECT_EQ(HandleNormalizer::matches(p.b, p.a), p.match) << p.b << " ~ " << p.a;
  }
}

TEST(HandleNormalizer, SignificantDigitsAndKindTexts) {
  EXPECT_EQ(HandleNormalizer::significantDigits("no digits"), "");
  // Spaces and tabs before the "+" are looked through; a line break is not.
  EXPECT_EQ(HandleNormalizer::significantDigits(" \t+020 7946 0018"), "02079460018");
  EXPECT_EQ(HandleNormalizer::significantDigits("\n+020 7946 0018"), "2079460018");
  EXPECT_EQ(HandleNormalizer::significantDigits("0014155550100"), "4155550100");
  EXPECT_EQ(HandleNormalizer::significantDigits("00 1 234"), "001234");  // "00" needs eleven digits
  EXPECT_EQ(HandleNormalizer::minimumSignificantDigits, 7);
  for (K k : {K::email, K::phone, K::other})
    EXPECT_EQ(HandleNormalizer::kindFromRawValue(HandleNormalizer::kindRawValue(k)), k);
  EXPECT_FALSE(HandleNormalizer::kindFromRawValue("Phone"));
}

}  // namespace
}  // namespace tessaly
