/*
 * Seals, opens and names objects under random keys and keys of one repeated byte, and checks the
 * properties callers depend on instead of published answers. Damaged or foreign envelopes go
 * through a helper that turns the outcome of open() into a string, so that tables of cases can
 * compare exact error texts. The legacy key tests build a separate VorpCrypto for each older key
 * and use it as the reference for what the combined object must derive, open and name. Each test
 * builds its own objects, so they can run in any order.
 */
#include "crypto/VorpCrypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "support/HexBytes.h"

namespace tessaly {
namespace {

using test::bytesOf;

// Every failure past the header checks gives this one text, since a tag that does not match cannot
// tell a changed byte from a wrong key.
const std::string kDecryptText = "could not decrypt: the object was modified, or this is the wrong key";

// The same fill always gives the same key and different fills give different ones, so tests can
// make equal or distinct keys without random input.
SymmetricKey keyOf(uint8_t fill) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(fill);
  return SymmetricKey(bytes);
}

// The detail text of open()'s failure, or "(opened)". Any error other than
// a verification failure fails the test.
std::string openFailure(const VorpCrypto& crypto, const std::vector<uint8_t>& envelope) {
  // Only VorpError is caught. Any other exception leaves the function, and gtest fails the test
  // with it.
  try {
    crypto.open(envelope);
    return "(opened)";
  } catch (const VorpError& e) {
    EXPECT_EQ(e.kind(), VorpError::Kind::verificationFailed);
    // what() is the detail behind a fixed prefix. Checking that here lets the tables below list
    // the detail alone.
    EXPECT_EQ(std::string(e.what()), "verification failed: " + e.detail());
    return e.detail();
  }
}

TEST(VorpCrypto, EmptyPlaintextSealsToThirtyThreeBytes) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  const auto envelope = crypto.seal({});
  // 4 bytes of magic, 1 of version, 12 of nonce and 16 of tag. This has to stop the test on
  // failure, because the next lines read the first 5 bytes.
  ASSERT_EQ(envelope.size(), 33u);
  EXPECT_EQ(VorpCrypto::envelopeOverhead, 33);
  EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 5), std::string("QXE1\x01"));
  EXPECT_TRUE(crypto.open(envelope).empty());
}

TEST(VorpCrypto, SealsAreFreshAndOpen) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  std::vector<uint8_t> plaintext(100000);
  // The i / 251 term shifts the pattern as it goes, so it does not simply repeat every 256 bytes
  // as i * 7 alone would.
  for (size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = uint8_t(i * 7 + i / 251);
  const auto a = crypto.seal(plaintext), b = crypto.seal(plaintext);
  EXPECT_EQ(a.size(), plaintext.size() + 33);
  // The same key and text must still give two different envelopes, because each seal takes a new
  // nonce. GCM loses its protection when a nonce is used twice under one key.
  EXPECT_NE(a, b);
  // data() reports whether the second byte string occurs in the first, so this says the opening 64
  // bytes of the text do not appear in clear.
  EXPECT_FALSE(VorpCrypto::data(a, std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + 64)));
  EXPECT_EQ(crypto.open(a), plaintext);
  EXPECT_EQ(crypto.open(b), plaintext);
}

// Length is checked before the magic, the magic before the version.
TEST(VorpCrypto, MalformedEnvelopesInCheckOrder) {
  const VorpCrypto crypto(keyOf(1), {});
  const auto good = crypto.seal(bytesOf("hello"));
  // Works on a copy, so every case starts from the same valid 38-byte envelope and differs in one
  // byte only.
  auto withByte = [&](size_t at, uint8_t value) {
    auto e = good;
    e[at] = value;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> envelope;
    std::string text;
  };
  // 32 bytes is one short of the smallest envelope. The rows with two faults fix the order: 40
  // times 'x' has a wrong version byte as well, yet the magic is what gets reported. Versions are
  // printed as unsigned numbers, so 255 does not become -1.
  const Case cases[] = {
      {"empty", {}, "envelope too short (0 bytes) — truncated or not a Penwold object"},
      {"32 bytes of a real envelope",
       {good.begin(), good.begin() + 32},
       "envelope too short (32 bytes) — truncated or not a Penwold object"},
      {"32 bytes, bad magic too", std::vector<uint8_t>(32, 'x'),
       "envelope too short (32 bytes) — truncated or not a Penwold object"},
      {"bad magic and bad version", std::vector<uint8_t>(40, 'x'), "not a Penwold envelope (bad magic)"},
      {"lower-case magic", withByte(0, 'q'), "not a Penwold envelope (bad magic)"},
      {"version 2", withByte(4, 2), "unsupported envelope version 2"},
      {"version 0", withByte(4, 0), "unsupported envelope version 0"},
      {"version 255", withByte(4, 255), "unsupported envelope version 255"},
  };
  for (const Case& c : cases) EXPECT_EQ(openFailure(crypto, c.envelope), c.text) << c.name;
}

// Every single-bit change anywhere in an envelope is caught, and reported by
// the first check it trips.
TEST(VorpCrypto, BitFlipAtEveryOffset) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  const auto good = crypto.seal(bytesOf("twenty bytes of text"));
  // 33 bytes of overhead and 20 of text, so the loops below try 53 * 8 = 424 changed envelopes.
  ASSERT_EQ(good.size(), 53u);
  for (size_t offset = 0; offset < good.size(); ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      auto e = good;
      e[offset] ^= uint8_t(1 << bit);
      // Offsets 5 to 52 hold the nonce, ciphertext and tag, and a change in any of them shows only
      // as a failed tag. The two lines below replace this text for the header: at offset 4, bit 0
      // turns version 1 into 0 and bit 7 turns it into 129.
      std::string expected = kDecryptText;
      if (offset < 4) expected = "not a Penwold envelope (bad magic)";
      if (offset == 4) expected = "unsupported envelope version " + std::to_string(1 ^ (1 << bit));
      EXPECT_EQ(openFailure(crypto, e), expected) << "offset " << offset << " bit " << bit;
    }
  }
  // The control: the unchanged envelope opens, so the failures above come from the flipped bits.
  EXPECT_EQ(openFailure(crypto, good), "(opened)");
}

TEST(VorpCrypto, TruncatedOrExtendedEnvelopeDoesNotOpen) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  auto e = crypto.seal(bytesOf("some archive bytes"));
  auto shorter = e;
  // Index 20 lies in the ciphertext, which starts at 17. The 50 bytes left still pass the length,
  // magic and version checks, so it is the tag that fails.
  shorter.erase(shorter.begin() + 20);
  EXPECT_EQ(openFailure(crypto, shorter), kDecryptText);
  // One byte more moves the split: the last 16 bytes are now 15 bytes of the real tag and the
  // added zero.
  e.push_back(0);
  EXPECT_EQ(openFailure(crypto, e), kDecryptText);
}

TEST(VorpCrypto, WrongMasterKeyCannotOpen) {
  const auto envelope = VorpCrypto(keyOf(1), {}).seal(bytesOf("secret"));
  EXPECT_EQ(openFailure(VorpCrypto(keyOf(2), {}), envelope), kDecryptText);
}

// An object sealed under an earlier master key opens wherever that key
// stands among the legacy keys, and only then; new objects use the current key.
TEST(VorpCrypto, LegacyMasterKeys) {
  const SymmetricKey oldKey = keyOf(0xaa), current = keyOf(0xbb), other1 = keyOf(1), other2 = keyOf(2);
  const auto plaintext = bytesOf("sealed before the key change");
  const auto oldEnvelope = VorpCrypto(oldKey, {}).seal(plaintext);

  EXPECT_EQ(openFailure(VorpCrypto(current, {}), oldEnvelope), kDecryptText);
  // Having legacy keys is not enough; with the right one absent, the error is the same as with
  // none.
  EXPECT_EQ(openFailure(VorpCrypto(current, {other1, other2}), oldEnvelope), kDecryptText);
  // The old key stands alone, first, in the middle and last, so a search that stopped early would
  // miss one of these.
  for (const auto& legacy : std::vector<std::vector<SymmetricKey>>{
           {oldKey}, {oldKey, other1, other2}, {other1, oldKey, other2}, {other1, other2, oldKey}}) {
    EXPECT_EQ(VorpCrypto(current, legacy).open(oldEnvelope), plaintext);
  }

  const auto newEnvelope = VorpCrypto(current, {oldKey}).seal(plaintext);
  EXPECT_EQ(VorpCrypto(current, {}).open(newEnvelope), plaintext);
  // Shows which key sealed the new envelope: had it been the legacy one, the old key alone would
  // open it.
  EXPECT_EQ(openFailure(VorpCrypto(oldKey, {}), newEnvelope), kDecryptText);
}

TEST(VorpCrypto, LegacyKeysDeriveInOrder) {
  const SymmetricKey a = keyOf(3), b = keyOf(4), master = keyOf(5);
  const VorpCrypto crypto(master, {a, b});
  // Each older key is also used as a master key of its own, which gives the derived keys and names
  // expected in the legacy lists.
  const VorpCrypto alone(master, {}), cryptoA(a, {}), cryptoB(b, {});
  // The sizes are asserted first because the lines below index both lists.
  ASSERT_EQ(crypto.legacyContentKeys.size(), 2u);
  ASSERT_EQ(crypto.legacyNameKeys.size(), 2u);
  EXPECT_TRUE(crypto.contentKey == alone.contentKey);
  EXPECT_TRUE(crypto.legacyContentKeys[0] == cryptoA.contentKey);
  EXPECT_TRUE(crypto.legacyContentKeys[1] == cryptoB.contentKey);
  EXPECT_TRUE(crypto.legacyNameKeys[0] == cryptoA.nameKey);
  EXPECT_TRUE(crypto.legacyNameKeys[1] == cryptoB.nameKey);
  // Content and name keys must differ although they come from the same master key.
  EXPECT_FALSE(crypto.contentKey == crypto.nameKey);

  const std::string logical = "alice/vorp.db";
  const std::vector<std::string> legacyNames{cryptoA.remoteKey(logical, "tessaly"),
                                             cryptoB.remoteKey(logical, "tessaly")};
  EXPECT_EQ(crypto.legacyRemoteKeys(logical, "tessaly"), legacyNames);
  // The current name comes first and the legacy names follow in the order the keys were given, so
  // a caller that tries them in turn starts with the current one.
  EXPECT_EQ(crypto.candidateRemoteKeys(logical, "tessaly"),
            (std::vector<std::string>{alone.remoteKey(logical, "tessaly"), legacyNames[0], legacyNames[1]}));

  EXPECT_TRUE(alone.legacyRemoteKeys(logical, "tessaly").empty());
  EXPECT_EQ(alone.candidateRemoteKeys(logical, "tessaly"),
            std::vector<std::string>{alone.remoteKey(logical, "tessaly")});
}

TEST(VorpCrypto, RemoteKeyPrefixes) {
  const VorpCrypto crypto(keyOf(7), {});
  // An empty prefix adds no leading slash, so this is the bare name: 2 + 1 + 2 + 1 + 64 = 70
  // characters.
  const std::string tail = crypto.remoteKey("bob/vorp.db", "");
  // xx/yy/<64 lower-case hex digits starting with xxyy>
  ASSERT_EQ(tail.size(), 70u) << tail;
  EXPECT_EQ(tail[2], '/');
  EXPECT_EQ(tail[5], '/');
  const std::string h = tail.substr(6);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << tail;
  EXPECT_EQ(tail.substr(0, 2) + tail.substr(3, 2), h.substr(0, 4));

  struct Case {
    const char* prefix;
    std::string name;
  };
  // One slash is added only when the prefix is not empty and does not already end in one. Nothing
  // is collapsed: "tessaly//" keeps both slashes, and "/" gives a name with a leading slash.
  const Case cases[] = {
      {"tessaly", "tessaly/" + tail},
      {"tessaly/", "tessaly/" + tail},
      {"tessaly//", "tessaly//" + tail},
      {"/", "/" + tail},
      {"a/b", "a/b/" + tail},
      {"", tail},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto.remoteKey("bob/vorp.db", c.prefix), c.name) << c.prefix;
}

TEST(VorpCrypto, RemoteKeysDependOnKeyAndNameOnly) {
  const VorpCrypto crypto(keyOf(7), {});
  // Adding legacy keys must not rename anything; only the current key goes into this name.
  EXPECT_EQ(crypto.remoteKey("bob/vorp.db", "tessaly"),
            VorpCrypto(keyOf(7), {keyOf(9)}).remoteKey("bob/vorp.db", "tessaly"));
  // The logical key is used byte for byte, so a trailing space makes a different object.
  EXPECT_NE(crypto.remoteKey("bob/vorp.db", "tessaly"), crypto.remoteKey("bob/vorp.db ", "tessaly"));
  EXPECT_NE(crypto.remoteKey("bob/vorp.db", "tessaly"), VorpCrypto(keyOf(8), {}).remoteKey("bob/vorp.db", "tessaly"));
  // The name says nothing of the logical key.
  EXPECT_EQ(crypto.remoteKey("bob/vorp.db", "tessaly").find("bob"), std::string::npos);
}

TEST(VorpCrypto, DataContains) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool expected;
  };
  // An empty needle is never found, not even in an empty haystack, unlike std::string::find, which
  // reports position 0. "abxabc" needs the search to go on after a partial match, and the needle
  // "c" matches at the very last position.
  const Case cases[] = {
      {"", "", false},          {"abc", "", false},      {"abc", "abcd", false},  {"abc", "abc", true},
      {"xxabcxx", "abc", true}, {"abxabc", "abc", true}, {"ababab", "bb", false}, {"abc", "c", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VorpCrypto::data(bytesOf(c.haystack), bytesOf(c.needle)), c.expected)
        << '"' << c.haystack << "\" / \"" << c.needle << '"';
  // Zero bytes are ordinary content here, and the match ends exactly at the end of the data.
  const std::vector<uint8_t> withZeros{1, 0, 2, 0, 3};
  EXPECT_TRUE(VorpCrypto::data(withZeros, std::vector<uint8_t>{0, 3}));
}

}  // namespace
}  // namespace tessaly
