// Cross-checks envelopes and object names with an independent
// implementation on Python's `cryptography` package, in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Digest.h"
#include "crypto/VorpCrypto.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  return Digest::toHex(bytes.data(), bytes.size());
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs the peer with hex arguments (nothing needs shell quoting). Debian's own
// interpreter, whose cryptography package the dependency script installs; a
// python3 earlier on PATH may lack it.
std::string peer(const std::string& command, const std::vector<std::string>& hexArgs) {
  std::string line = "/usr/bin/python3 " TESSALY_SOURCE_DIR "/tests/support/vorp_crypto_peer.py " + command;
  for (const auto& a : hexArgs) line += " '" + a + "'";
  return trimmed(test::runCommand(line));
}

std::vector<uint8_t> samplePlaintext(size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t((i * 131) ^ (i >> 3));
  return p;
}

class VorpCryptoCrossCheck : public ::testing::Test {
 protected:
  SymmetricKey master = VorpKeyMaterial::generate();
  VorpCrypto crypto{master, {}};
  std::string masterHex = hex(master.bytes());
};

TEST_F(VorpCryptoCrossCheck, DerivedKeysAgree) {
  EXPECT_EQ(peer("derive", {masterHex}), hex(crypto.contentKey.bytes()) + "\n" + hex(crypto.nameKey.bytes()));
}

TEST_F(VorpCryptoCrossCheck, OurEnvelopesOpenInPython) {
  for (size_t size : {0u, 1u, 16u, 1000u}) {
    const auto plaintext = samplePlaintext(size);
    EXPECT_EQ(peer("open", {masterHex, hex(crypto.seal(plaintext))}), hex(plaintext)) << size << " bytes";
  }
}

TEST_F(VorpCryptoCrossCheck, PythonEnvelopesOpenHere) {
  for (size_t size : {0u, 1u, 16u, 1000u}) {
    const auto plaintext = samplePlaintext(size);
    const auto envelope = test::fromHex(peer("seal", {masterHex, hex(plaintext)}));
    EXPECT_EQ(envelope.size(), size + 33);
    EXPECT_EQ(crypto.open(envelope), plaintext) << size << " bytes";
  }
}

TEST_F(VorpCryptoCrossCheck, ObjectNamesAgree) {
  // A logical key with non-ASCII text: the HMAC is over its UTF-8 bytes.
  for (const std::string logical : {"alice/vorp.db", "Zoë Ålund/vorp.db", ""}) {
    for (const std::string prefix : {"tessaly", "tessaly/", ""}) {
      const auto hexOf = [](const std::string& s) { return hex(test::bytesOf(s)); };
      EXPECT_EQ(peer("name", {masterHex, hexOf(prefix), hexOf(logical)}), crypto.remoteKey(logical, prefix))
          << logical << " under " << prefix;
    }
  }
}

}  // namespace
}  // namespace tessaly
