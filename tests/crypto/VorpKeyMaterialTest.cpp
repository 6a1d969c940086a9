#include "crypto/VorpKeyMaterial.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "records/VorpError.h"
#include "support/HexBytes.h"

namespace tessaly {
namespace {

const std::string kUnexpected = "that does not look like a recovery key (unexpected characters)";

std::string lengthText(int bytes) {
  return "recovery key is " + std::to_string(bytes) + " bytes, expected 32 — it may be incomplete";
}

// The detail of the parse failure, or "(parsed)".
std::string parseFailure(const std::string& text) {
  try {
    VorpKeyMaterial::key(text);
    return "(parsed)";
  } catch (const VorpError& e) {
    EXPECT_EQ(e.kind(), VorpError::Kind::verificationFailed);
    EXPECT_EQ(std::string(e.what()), "verification failed: " + e.detail());
    return e.detail();
  }
}

SymmetricKey countingKey() {
  return *SymmetricKey::fromBytes(test::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
}

// Python: base64.b32encode(bytes(range(32))), fill removed, cut in fours.
const std::string kCountingRecovery = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ";

TEST(VorpKeyMaterial, KnownRecoveryStrings) {
  EXPECT_EQ(VorpKeyMaterial::recoveryString(countingKey()), kCountingRecovery);
  std::array<uint8_t, 32> ones;
  ones.fill(0xff);
  // 256 one bits: 51 full groups of 5 and one bit padded with four zeros.
  EXPECT_EQ(VorpKeyMaterial::recoveryString(SymmetricKey(ones)),
            "7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-777Q");
  EXPECT_TRUE(VorpKeyMaterial::key(kCountingRecovery) == countingKey());
}

TEST(VorpKeyMaterial, RandomKeysRoundTrip) {
  // 13 groups of 4 alphabet characters joined by hyphens.
  const auto wellFormed = [](const std::string& text) {
    if (text.size() != 64) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool ok = i % 5 == 4 ? c == '-' : (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
      if (!ok) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const SymmetricKey key = VorpKeyMaterial::generate();
    const std::string text = VorpKeyMaterial::recoveryString(key);
    ASSERT_TRUE(wellFormed(text)) << text;
    ASSERT_TRUE(VorpKeyMaterial::key(text) == key) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(VorpKeyMaterial, ForgivingReadings) {
  std::string lower = kCountingRecovery;
  for (char& c : lower) c = char(std::tolower(c));
  std::string bare, spaced = kCountingRecovery, lines, punctuated;
  for (char c : kCountingRecovery)
    if (c != '-') bare.push_back(c);
  for (char& c : spaced)
    if (c == '-') c = ' ';
  for (size_t i = 0; i < bare.size(); i += 13) lines += bare.substr(i, 13) + "\r\n";
  for (size_t i = 0; i < bare.size(); ++i)
    punctuated += bare.substr(i, 1) + (i % 3 == 0 ? "." : i % 3 == 1 ? "/" : "_");
  const std::string cases[] = {lower, bare, spaced, lines, punctuated, "  " + kCountingRecovery + "\n",
                               "aaaq-EAYE-auda-OcAj-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ",
                               // Non-ASCII separators are not letters or numbers either.
                               "AAAQ\u2014EAYE\u00a0AUDA–OCAJ·BIFQ YDIO B4IB CEQT CQKR MFYY DENB WHA5 DYPQ"};
  for (const std::string& text : cases) EXPECT_EQ(parseFailure(text), "(parsed)") << text;
  for (const std::string& text : cases) EXPECT_TRUE(VorpKeyMaterial::key(text) == countingKey()) << text;
}

// The last character carries one key bit; its four padding bits are not checked.
TEST(VorpKeyMaterial, PaddingBitsOfLastCharacterIgnored) {
  for (char last : {'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '2', '3', '4', '5', '6', '7'}) {
    std::string text = kCountingRecovery;
    text.back() = last;
    EXPECT_TRUE(VorpKeyMaterial::key(text) == countingKey()) << text;
  }
  std::string flipped = kCountingRecovery;
  flipped.back() = 'A';  // the one key bit changes
  EXPECT_FALSE(VorpKeyMaterial::key(flipped) == countingKey());
}

TEST(VorpKeyMaterial, FailuresInOrder) {
  const std::string bare = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFYYDENBWHA5DYPQ";
  ASSERT_EQ(bare.size(), 52u);
  struct Case {
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {bare.substr(0, 51), lengthText(31)},
      {bare + "A", lengthText(33)},
      {"", lengthText(0)},
      {"----", lengthText(0)},
      {bare + bare, lengthText(65)},
      {bare.substr(0, 20) + "0" + bare.substr(21), kUnexpected},
      {bare.substr(0, 20) + "1" + bare.substr(21), kUnexpected},
      {bare.substr(0, 20) + "8" + bare.substr(21), kUnexpected},
      {bare.substr(0, 20) + "9" + bare.substr(21), kUnexpected},
      {bare.substr(0, 20) + "\u00c9" + bare.substr(21), kUnexpected},   // É, precomposed
      {bare.substr(0, 20) + "E\u0301" + bare.substr(21), kUnexpected},  // E and a combining acute
      {bare.substr(0, 20) + "\u0663" + bare.substr(21), kUnexpected},   // Arabic-Indic digit three
      {bare.substr(0, 20) + "\uff21" + bare.substr(21), kUnexpected},   // full-width A
      {bare.substr(0, 20) + "\u00bd" + bare.substr(21), kUnexpected},   // ½, a number character
      // The character check comes first: wrong length and a wrong character
      // together report the character.
      {bare.substr(0, 50) + "0", kUnexpected},
      {"0", kUnexpected},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFailure(c.text), c.failure) << c.text;
}

// Upper-casing is full Unicode case mapping: "ß" becomes "SS" and so reads
// as two alphabet characters.
TEST(VorpKeyMaterial, FullUpperCasing) {
  std::string bare = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFYYDENBWHA5DYPQ";
  const SymmetricKey expected = VorpKeyMaterial::key(bare.substr(0, 20) + "SS" + bare.substr(22));
  EXPECT_TRUE(VorpKeyMaterial::key(bare.substr(0, 20) + "\u00df" + bare.substr(22)) == expected);
}

TEST(VorpKeyMaterial, GeneratedKeysDiffer) {
  EXPECT_FALSE(VorpKeyMaterial::generate() == VorpKeyMaterial::generate());
}

}  // namespace
}  // namespace tessaly
