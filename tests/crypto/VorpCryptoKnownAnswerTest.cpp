// Known answers for the primitives under the envelope, from the published
// test vectors, and for whole envelopes and names as computed by Python's
// `cryptography` package (tests/support/vorp_crypto_peer.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "crypto/CryptoPrimitives.h"
#include "crypto/VorpCrypto.h"
#include "support/HexBytes.h"
#include "support/VorpCryptoTestAccess.h"

namespace tessaly {
namespace {

using test::bytesOf;
using test::fromHex;

// Debian's python3-cryptography-vectors, installed by scripts/install-deps.sh.
const std::string vectorsFolder = "/usr/lib/python3/dist-packages/cryptography_vectors";

std::string hex(std::span<const uint8_t> bytes) {
  return Digest::toHex(bytes.data(), bytes.size());
}

// One record of a CAVP/RFC vector file: its "Key = value" lines, the
// "[Name = value]" section headers in force, and whether it is marked FAIL.
struct VectorRecord {
  // Starts as a copy of the section headers in force, and the record's own lines are written over
  // them, so "[IVlen = 96]" is read back like any other field. A key given twice keeps its last
  // value.
  std::map<std::string, std::string> fields;
  bool fail = false;
};

// Strips spaces, tabs and carriage returns, so a file with CRLF line ends reads the same as one
// without. For " a b\r" the first kept index is 1 and the last is 3, giving the three characters
// "a b".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  // An all-blank line has no first character to keep, and substr would throw on npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Records start at a line whose key is `startKey`.
std::vector<VectorRecord> readVectors(const std::string& path, const std::string& startKey) {
  // A file that cannot be opened yields no records rather than an error, so the tests check that
  // the path exists before they call this.
  std::ifstream in(path);
  std::vector<VectorRecord> records;
  std::map<std::string, std::string> section;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // For "[IVlen = 96]" the "=" is at 7 and the size is 12: the name comes from the 6 characters
    // after the bracket, the value from the 3 between "=" and the closing bracket. A header stays
    // in force until the same name is set again; a new block of headers does not clear the others.
    if (line.front() == '[' && line.back() == ']') {
      const auto eq = line.find('=');
      if (eq != std::string::npos)
        section[trim(line.substr(1, eq - 1))] = trim(line.substr(eq + 1, line.size() - eq - 2));
      continue;
    }
    if (line == "FAIL") {
      // The mark belongs to the record begun last, so it may stand anywhere among that record's
      // lines. One before the first record is dropped.
      if (!records.empty()) records.back().fail = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" splits the line. "PT =" gives an empty value, not a missing one, which
    // lets the tests use at() for empty plaintexts.
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == startKey) {
      // The headers are copied at this moment, so a later section cannot change records already
      // read.
      records.push_back({section, false});
    }
    // The start key's own line is stored too, because its record was pushed just above. Lines
    // before the first start key have no record to go to and are ignored.
    if (!records.empty()) records.back().fields[key] = value;
  }
  return records;
}

// RFC 5869 A.3: SHA-256 with no salt and empty info, the form the key
// derivation uses (no salt at all).
TEST(VorpCryptoKnownAnswer, HkdfSha256WithoutSalt) {
  // 42 bytes is more than one 32-byte SHA-256 output, so the expand step must run twice and cut
  // its second block to 10 bytes.
  const auto okm = CryptoPrimitives::hkdfSha256(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, 42);
  EXPECT_EQ(hex(okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// These two cases need no vector file, so HMAC is still checked on a machine where the file test
// below is skipped. Both keys, of 20 and 4 bytes, are shorter than the 64-byte hash block.
TEST(VorpCryptoKnownAnswer, HmacSha256Rfc4231Embedded) {
  EXPECT_EQ(hex(CryptoPrimitives::hmacSha256(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), bytesOf("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(CryptoPrimitives::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Every RFC 4231 SHA-256 case in the vectors package, including keys longer
// than the hash block.
TEST(VorpCryptoKnownAnswer, HmacSha256Rfc4231File) {
  const std::string path = vectorsFolder + "/HMAC/rfc-4231-sha256.txt";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing; run scripts/install-deps.sh";
  const auto records = readVectors(path, "Len");
  // Without a minimum, a file that parsed to nothing would pass, since the loop would have nothing
  // to compare.
  ASSERT_GE(records.size(), 6u);
  for (const auto& r : records) {
    // The digests are compared as text, so the file's hex must be in the lower case that toHex
    // writes. at() throws on a missing field, which gtest reports as a failure.
    EXPECT_EQ(hex(CryptoPrimitives::hmacSha256(fromHex(r.fields.at("Key")), fromHex(r.fields.at("Msg")))),
              r.fields.at("MD"))
        << "key " << r.fields.at("Key");
  }
}

// All fields are hex, and "" stands for zero bytes. The pointers own nothing: whatever they point
// into must outlive the case.
struct GcmCase {
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

// Seals and compares with the known answer, then opens that result with the tag just computed, so
// one case covers both directions.
void expectGcmCase(const GcmCase& c) {
  const auto key = fromHex(c.key), iv = fromHex(c.iv), pt = fromHex(c.plaintext), aad = fromHex(c.aad);
  // GCM ciphertext is exactly as long as the plaintext, and the output buffer is sized here, by
  // the caller.
  std::vector<uint8_t> ct(pt.size());
  std::array<uint8_t, 16> tag{};
  CryptoPrimitives::aes256GcmSeal(key, iv, aad, pt, ct, tag);
  EXPECT_EQ(hex(ct), c.ciphertext);
  EXPECT_EQ(hex(tag), c.tag);

  // The 0xee fill makes an open that returns true without writing its output show up in the
  // comparison below.
  std::vector<uint8_t> opened(ct.size(), 0xee);
  EXPECT_TRUE(CryptoPrimitives::aes256GcmOpen(key, iv, aad, ct, tag, opened));
  EXPECT_EQ(hex(opened), c.plaintext);
}

// NIST CAVP gcmEncryptExtIV256, 96-bit IV, 128-bit tag, with additional data.
TEST(VorpCryptoKnownAnswer, Aes256GcmNistEmbedded) {
  // The plaintexts are 0, 16, 51 and 51 bytes: nothing at all, one whole AES block, and three
  // blocks with 3 bytes over. The additional data of the last two, 20 and 90 bytes, also ends in a
  // partial block.
  const GcmCase cases[] = {
      {"78dc4e0aaf52d935c3c01eea57428f00ca1fd475f5da86a49c8dd73d68c8e223", "d79cf22d504cc793c3fb6c8a", "",
       "b96baa8c1c75a671bfb2d08d06be5f36", "", "3e5d486aa2e30b22e040b85723a06e76"},
      {"92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b", "ac93a1a6145299bde902f21a",
       "2d71bcfa914e4ac045b2aa60955fad24", "1e0889016f67601c8ebea4943bc23ad6", "8995ae2e6df3dbf96fac7b7137bae67f",
       "eca5aa77d51d4a0a14d9c51e1da474ab"},
      {"24501ad384e473963d476edcfe08205237acfd49b5b8f33857f8114e863fec7f", "9ff18563b978ec281b3f2794",
       "27f348f9cdc0c5bd5e66b1ccb63ad920ff2219d14e8d631b3872265cf117ee86757accb158bd9abb3868fdc0d0b074b5f01b2c",
       "adb5ec720ccf9898500028bf34afccbcaca126ef",
       "eb7cb754c824e8d96f7c6d9b76c7d26fb874ffbf1d65c6f64a698d839b0b06145dae82057ad55994cf59ad7f67c0fa5e85fab8",
       "bc95c532fecc594c36d1550286a7a3f0"},
      {"148579a3cbca86d5520d66c0ec71ca5f7e41ba78e56dc6eebd566fed547fe691", "b08a5ea1927499c6ecbfd4e0",
       "9d0b15fdf1bd595f91f8b3abc0f7dec927dfd4799935a1795d9ce00c9b879434420fe42c275a7cd7b39d638fb81ca52b49dc41",
       "e4f963f015ffbb99ee3349bbaf7e8e8e6c2a71c230a48f9d59860a29091d2747e01a5ca572347e247d25f56ba7ae8e05cde2be3c9793"
       "1292c02370208ecd097ef692687fecf2f419d3200162a6480a57dad408a0dfeb492e2c5d",
       "2097e372950a5e9383c675e89eea1c314f999159f5611344b298cda45e62843716f215f82ee663919c64002a5c198d7878fd3f",
       "adbecdb0d5c2224d804d2886ff9a5760"},
  };
  for (const GcmCase& c : cases) {
    SCOPED_TRACE(c.key);
    expectGcmCase(c);
  }
}

// Both values come from section headers and are compared as text. The tests hold the tag in a
// 16-byte array, so records with shorter tags have to be filtered out before they reach it.
bool usable(const VectorRecord& r) {
  return r.fields.at("IVlen") == "96" && r.fields.at("Taglen") == "128";
}

// All 96-bit-IV, 128-bit-tag encryption cases of the NIST file (375, 300 of
// them with additional data).
TEST(VorpCryptoKnownAnswer, Aes256GcmNistEncryptFile) {
  const std::string path = vectorsFolder + "/ciphers/AES/GCM/gcmEncryptExtIV256.rsp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing; run scripts/install-deps.sh";
  int run = 0;
  for (const auto& r : readVectors(path, "Count")) {
    if (!usable(r)) continue;
    SCOPED_TRACE(r.fields.at("Key"));
    // The case borrows its strings from r, which lives in the vector the loop holds, so they stay
    // valid through the call.
    const GcmCase c{r.fields.at("Key").c_str(), r.fields.at("IV").c_str(), r.fields.at("PT").c_str(),
                    r.fields.at("AAD").c_str(), r.fields.at("CT").c_str(), r.fields.at("Tag").c_str()};
    expectGcmCase(c);
    ++run;
  }
  // The exact count catches a parser or filter that drops records, which the checks inside the
  // loop could not notice.
  EXPECT_EQ(run, 375);
}

// The decryption file mixes good cases with FAIL cases (altered tag or
// text): a failure must be reported and must leave no plaintext behind.
TEST(VorpCryptoKnownAnswer, Aes256GcmNistDecryptFile) {
  const std::string path = vectorsFolder + "/ciphers/AES/GCM/gcmDecrypt256.rsp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing; run scripts/install-deps.sh";
  int passes = 0, failures = 0;
  for (const auto& r : readVectors(path, "Count")) {
    if (!usable(r)) continue;
    SCOPED_TRACE(r.fields.at("Key"));
    const auto ct = fromHex(r.fields.at("CT")), tagBytes = fromHex(r.fields.at("Tag"));
    // Must stop the test before the copy below, which would run past the array if the tag were
    // longer.
    ASSERT_EQ(tagBytes.size(), 16u);
    std::array<uint8_t, 16> tag{};
    std::copy(tagBytes.begin(), tagBytes.end(), tag.begin());
    // Filled with 0xee so that the zeros expected after a failure can only have been written by
    // the open itself.
    std::vector<uint8_t> out(ct.size(), 0xee);
    const bool ok = CryptoPrimitives::aes256GcmOpen(fromHex(r.fields.at("Key")), fromHex(r.fields.at("IV")),
                                                    fromHex(r.fields.at("AAD")), ct, tag, out);
    if (r.fail) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, std::vector<uint8_t>(ct.size(), 0));
      ++failures;
    } else {
      EXPECT_TRUE(ok);
      // PT is read only on this branch: in the NIST file a failing record has its FAIL line in
      // that place, and at() would throw.
      EXPECT_EQ(hex(out), r.fields.at("PT"));
      ++passes;
    }
  }
  // Both kinds must turn up; if FAIL lines were lost in parsing, the second count would stay at
  // zero.
  EXPECT_GT(passes, 0);
  EXPECT_GT(failures, 0);
}

// Computed independently with Python's `cryptography` (HKDF with salt=None,
// AESGCM, HMAC): master key 00 01 .. 1f, nonce a0 a1 .. ab.
const char* kMaster = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::array<uint8_t, 12> kNonce{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};

// The result of fromBytes is dereferenced unchecked, so kMaster must stay 64 hex digits, the 32
// bytes of a key. The empty list means no legacy keys.
VorpCrypto knownCrypto() {
  return VorpCrypto(*SymmetricKey::fromBytes(fromHex(kMaster)), {});
}

TEST(VorpCryptoKnownAnswer, DerivedKeys) {
  const VorpCrypto crypto = knownCrypto();
  // Both keys come from the one master key. If either value changed, objects already sealed would
  // no longer open, or would no longer be found under their names.
  EXPECT_EQ(hex(crypto.contentKey.bytes()), "50133faedd40f6e09ac95fad28bcf7f78e01da6d429955c1107b071b421397c6");
  EXPECT_EQ(hex(crypto.nameKey.bytes()), "2e7e625e5cbefcfa07d733dc307c0f2861a1232719a9ee6d69596369b5e06e80");
}

TEST(VorpCryptoKnownAnswer, WholeEnvelope) {
  const VorpCrypto crypto = knownCrypto();
  const auto plaintext = bytesOf("Tessaly keeps every message.");
  // The nonce is fixed only to make the bytes repeatable; seal() itself gives a different envelope
  // each time.
  const auto envelope = VorpCryptoTestAccess::sealWithNonce(crypto, plaintext, kNonce);
  // 5 header bytes, 12 of nonce, 28 of ciphertext for the 28 characters of text and 16 of tag make
  // 61 bytes. No length is stored, so the tag is found by counting from the end.
  EXPECT_EQ(hex(envelope),
            "5158453101"                                                // "QXE1", version 1
            "a0a1a2a3a4a5a6a7a8a9aaab"                                  // nonce
            "d0e47d785a073d27f12ef7062d74192881ef1b30d5b86b669f339af6"  // ciphertext
            "024ab423e78ca317b5da8be1ba196ba5");                        // tag
  EXPECT_EQ(crypto.open(envelope), plaintext);

  // With no plaintext the tag follows the nonce directly: 5 + 12 + 16 = 33 bytes.
  const auto empty = VorpCryptoTestAccess::sealWithNonce(crypto, {}, kNonce);
  EXPECT_EQ(hex(empty), "5158453101a0a1a2a3a4a5a6a7a8a9aaab9a90d2a18ac1a400ae1ae8cf017f33d5");
}

// A part sealed where it lies is the same envelope, made without a second
// copy of the part: a buffer with room grows in place.
TEST(VorpCryptoKnownAnswer, SealingInPlaceMakesTheSameEnvelope) {
  const VorpCrypto crypto = knownCrypto();
  // The shift binds before the or, so this is 1048576 + 7 = 1048583 bytes, which ends in a partial
  // AES block.
  std::vector<uint8_t> large(size_t{1} << 20 | 7);
  // The pattern repeats every 253 bytes, out of step with the 16-byte blocks, so a block moved or
  // written twice would change the result.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 31 % 253);
  for (const std::vector<uint8_t>& plaintext : {bytesOf("Tessaly keeps every message."), std::vector<uint8_t>{}, large}) {
    SCOPED_TRACE(plaintext.size());
    std::vector<uint8_t> buffer;
    // Room for the whole envelope has to be reserved before the plaintext goes in: assign() within
    // the capacity does not reallocate, and the seal then has its 33 extra bytes.
    buffer.reserve(plaintext.size() + VorpCrypto::envelopeOverhead);
    buffer.assign(plaintext.begin(), plaintext.end());
    const uint8_t* const where = buffer.data();
    VorpCryptoTestAccess::sealInPlaceWithNonce(crypto, buffer, kNonce);
    EXPECT_EQ(buffer, VorpCryptoTestAccess::sealWithNonce(crypto, plaintext, kNonce));
    if (!plaintext.empty()) {
      EXPECT_EQ(buffer.data(), where);
    }
    EXPECT_EQ(crypto.open(buffer), plaintext);
  }
}

TEST(VorpCryptoKnownAnswer, RemoteKey) {
  // The first two pairs of hex digits, a3 and 9d, become folders, and the full 64 digits follow
  // with those pairs repeated. A change in this form would leave objects already stored under
  // names nobody asks for.
  EXPECT_EQ(knownCrypto().remoteKey("alice/vorp.db", "tessaly"),
            "tessaly/a3/9d/a39d0446f38d66a5b0bca570ac5aec699bdd5edd8532ed71043736814bc263e0");
}

}  // namespace
}  // namespace tessaly
