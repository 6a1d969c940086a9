// Seal files, receipt checks and export verification: the canonical bytes,
// the decoder's reasons in order, Ed25519 against RFC 8032 and against
// receipts signed by the openssl command, and the verdicts.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "crypto/Base64URL.h"
#include "proof/ConversationExporter.h"
#include "proof/Ed25519PublicKey.h"
#include "proof/ExportError.h"
#include "proof/ExportFixture.h"
#include "proof/SealError.h"
#include "proof/SealFile.h"
#include "proof/SealVerifier.h"
#include "proof/Sealer.h"
#include "proof/VorpManifest.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

std::vector<uint8_t> hexBytes(const std::string& hex) { return test::fromHex(hex); }

// verify() takes the message as a string. Building it from a range keeps zero bytes, which a C
// string would cut off.
std::string bytesText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Range, head and anchor stay unset, so this is the smallest seal; tests add the optional parts
// they need.
SealFile sampleSeal() {
  SealFile s;
  s.file = "chat.json";
  s.exportSha256 = std::string(64, 'a');
  s.format = ExportFormat::csv;
  s.messageCount = 3;
  s.sealedAt = "2024-03-05T14:07:09Z";
  s.appVersion = "qxctl";
  return s;
}

// Returns "decoded" on success, so one table can list accepted inputs beside refused ones. Each
// refusal must also be of kind badSeal, whatever its reason.
std::string decodeFailure(const std::string& bytes) {
  try {
    SealFile::decode(bytes);
  } catch (const SealError& e) {
    EXPECT_EQ(e.kind(), SealError::Kind::badSeal);
    return e.detail();
  }
  return "decoded";
}

TEST(SealFileTest, CanonicalBytesWithoutRangeHeadOrAnchor) {
  SealFile s = sampleSeal();
  s.file = "a\"b\\c\td\x01/\xC3\xA9";
  // The whole text is compared, so member order counts too. An absent range is still written as an
  // object with two nulls, while an absent head or anchor is a plain null.
  EXPECT_EQ(s.canonicalJSON(),
            "{\"v\":1,\"file\":\"a\\\"b\\\\c\\td\\u0001/\xC3\xA9\",\"exportSha256\":\"" + std::string(64, 'a') +
                "\",\"format\":\"csv\",\"messageCount\":3,\"range\":{\"from\":null,\"to\":null},"
                "\"manifestHead\":null,\"sealedAt\":\"2024-03-05T14:07:09Z\",\"sealedAtIsLocalClock\":true,"
                "\"appVersion\":\"qxctl\",\"anchor\":null}");
}

TEST(SealFileTest, DecodeThenWriteGivesTheCanonicalBytes) {
  SealFile s = sampleSeal();
  s.rangeFrom = "2024-01-01T00:00:00Z";
  // An empty head is not the same as none: it is written as "" and must be read back as an empty
  // string, not as nullopt.
  s.manifestHead = "";
  // The token is absent while its URL is set, so the two must be carried independently of each
  // other.
  s.anchor = SealAnchor{"id-1", "2024-03-05T14:07:10Z", "sig", std::nullopt, std::string("https://tsa.example"), true};
  EXPECT_EQ(SealFile::decode(s.canonicalJSON()), s);
  // Equal objects are not enough: the bytes must come out the same as well, so that reading and
  // rewriting a seal does not change the file.
  EXPECT_EQ(SealFile::decode(s.canonicalJSON()).canonicalJSON(), s.canonicalJSON());
  EXPECT_NE(s.canonicalJSON().find("\"manifestHead\":\"\""), std::string::npos);

  // This text has spaces, another member order, an unknown member, no sealedAtIsLocalClock and a
  // range whose "from" is a number. Decoding tolerates all of it, reads the bad "from" as absent,
  // and writing gives the strict form again.
  const std::string loose =
      "{ \"extra\": [1,2], \"v\": 1, \"file\": \"chat.json\", \"exportSha256\": \"" + std::string(64, 'a') +
      "\", \"format\": \"csv\", \"messageCount\": 3, \"sealedAt\": \"2024-03-05T14:07:09Z\", "
      "\"appVersion\": \"qxctl\", \"range\": {\"from\": 5}, \"anchor\": null }";
  EXPECT_EQ(SealFile::decode(loose).canonicalJSON(), sampleSeal().canonicalJSON());
}

TEST(SealFileTest, DecodingReasonsInOrder) {
  // "v" is left out here, so each row below can supply its own version or none.
  const std::string required = "\"file\":\"f\",\"exportSha256\":\"x\",\"format\":\"json\",\"messageCount\":1,"
                               "\"sealedAt\":\"s\",\"appVersion\":\"a\"";
  // The rows follow the stages of decoding: a JSON object, then the version, the required fields
  // and the anchor. The version must be the number 1, so "1" and 1.5 are refused. An unknown
  // format such as "xml" counts as a missing field, whereas an optional member of the wrong type,
  // like a head of 7, is ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "not a JSON object"},
      {"{\"v\":1", "not a JSON object"},
      {"\xFF", "not a JSON object"},
      {"{" + required + "}", "unsupported version"},
      {"{\"v\":2," + required + "}", "unsupported version"},
      {"{\"v\":\"1\"," + required + "}", "unsupported version"},
      {"{\"v\":1.5," + required + "}", "unsupported version"},
      {"{\"v\":1,\"format\":\"xml\",\"file\":\"f\",\"exportSha256\":\"x\",\"messageCount\":1,\"sealedAt\":\"s\","
       "\"appVersion\":\"a\"}",
       "missing required fields"},
      {"{\"v\":1,\"file\":\"f\"}", "missing required fields"},
      {"{\"v\":1," + required + ",\"anchor\":{}}", "anchor is missing fields"},
      {"{\"v\":1," + required + ",\"anchor\":{\"id\":\"i\",\"receivedAt\":\"r\"}}", "anchor is missing fields"},
      {"{\"v\":1," + required + ",\"anchor\":{\"id\":\"i\",\"receivedAt\":\"r\",\"receipt\":\"x\"}}", "decoded"},
      {"{\"v\":1," + required + ",\"anchor\":null,\"manifestHead\":7}", "decoded"},
  };
  for (const auto& [bytes, reason] : cases) EXPECT_EQ(decodeFailure(bytes), reason) << bytes;

  const SealFile s = SealFile::decode("{\"v\":1," + required +
                                      ",\"anchor\":{\"id\":\"i\",\"receivedAt\":\"r\",\"receipt\":\"x\"}}");
  // This anchor does not record whether it was verified, and that must read as not verified: the
  // favourable value is never assumed.
  EXPECT_FALSE(s.anchor->verifiedLocally);
  EXPECT_EQ(s.manifestHead, std::nullopt);
}

TEST(SealFileTest, ReadingAMissingSealSaysWhere) {
  test::TempDir dir;
  try {
    SealFile::read(dir.file("none.qxseal.json"));
    FAIL();
  } catch (const SealError& e) {
    // The message carries the full path, so the user sees where the seal was looked for.
    EXPECT_EQ(std::string(e.what()), "No seal file at " + dir.file("none.qxseal.json") + ".");
  }
}

TEST(Ed25519Test, Rfc8032Vectors) {
  struct Vector {
    std::string publicKey, message, signature;
  };
  // The messages are zero, one and two bytes long, so the empty message is covered too.
  const std::vector<Vector> vectors = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const Ed25519PublicKey key(hexBytes(v.publicKey));
    std::vector<uint8_t> sig = hexBytes(v.signature);
    EXPECT_TRUE(key.verify(sig, bytesText(hexBytes(v.message)))) << v.publicKey;
    // Byte 10 lies in the first half of the signature, the encoded point R. One flipped bit there
    // must already make it fail; the receipt test below alters the second half.
    sig[10] ^= 0x01;
    EXPECT_FALSE(key.verify(sig, bytesText(hexBytes(v.message))));
  }
}

// A key pair made by the openssl command, and receipts it signs.
class OpensslSigner {
 public:
  // Each signer makes a fresh pair, so two signers never stand for the same server. The private
  // key stays in the temporary folder because signBase64URL() reads it again on every call.
  OpensslSigner() {
    test::runCommand("openssl genpkey -algorithm ed25519 -out '" + dir_.file("key.pem") + "' 2>/dev/null");
    const std::string der =
        test::runCommand("openssl pkey -in '" + dir_.file("key.pem") + "' -pubout -outform DER 2>/dev/null | od -An -v -tx1");
    // od prints the bytes as spaced hex: -An leaves out the offsets, whose digits would get mixed
    // into the key, and -v stops repeated lines from being shortened to an asterisk. The loop then
    // keeps the hex digits and drops the spaces and line ends.
    std::string hex;
    for (const char c : der)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    // The DER form ends with the 32 raw key bytes.
    publicKey_ = hexBytes(hex.substr(hex.size() - 64));
  }

  // The message goes through a file, so it needs no shell quoting. The option -rawin makes openssl
  // take the message itself and not a digest of it, which is what Ed25519 signs.
  std::string signBase64URL(const std::string& message) {
    test::writeFile(dir_.file("msg"), message);
    const std::string sig = test::runCommand("openssl pkeyutl -sign -rawin -inkey '" + dir_.file("key.pem") +
                                             "' -in '" + dir_.file("msg") + "' | od -An -v -tx1");
    std::string hex;
    for (const char c : sig)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    return Base64URL::encode(hexBytes(hex));
  }

  Ed25519PublicKey key() const { return Ed25519PublicKey(publicKey_); }

 private:
  // Holds key.pem and the last message signed, so it has to last as long as the signer.
  test::TempDir dir_;
  // The 32 raw bytes, cut from the DER output as its last 64 hex digits.
  std::vector<uint8_t> publicKey_;
};

// Turns the exception into text, with "ok" for a receipt that verifies, so both outcomes can be
// compared in one line. The key is optional because a build may have none.
std::string receiptFailure(const SealAnchor& anchor, const std::string& sha, const std::optional<std::string>& head,
                           const std::optional<Ed25519PublicKey>& key) {
  try {
    SealVerifier::verifyReceipt(anchor, sha, head, key);
  } catch (const SealError& e) {
    return e.what();
  }
  return "ok";
}

TEST(SealReceiptTest, OpensslSignedReceiptsVerifyAndAlteredOnesDoNot) {
  OpensslSigner signer;
  const std::string sha(64, 'b');
  // The receipt starts out empty because the signature covers receivedAt and id: those must be
  // fixed before anything can be signed.
  SealAnchor anchor{"anchor-7", "2024-03-05T14:07:10Z", "", std::nullopt, std::nullopt, true};
  anchor.receipt = signer.signBase64URL(SealAnchor::canonicalString(sha, std::nullopt, anchor.receivedAt, anchor.id));
  // The signed text joins digest, head, time and id with bars. An absent head leaves its place
  // empty but keeps both bars, so the later fields do not shift.
  EXPECT_EQ(SealAnchor::canonicalString(sha, std::nullopt, "r", "i"), sha + "||r|i");
  EXPECT_EQ(receiptFailure(anchor, sha, std::nullopt, signer.key()), "ok");
  // A missing head and an empty one sign the same text.
  EXPECT_EQ(receiptFailure(anchor, sha, std::string(), signer.key()), "ok");

  const std::string noMatch = "The anchor receipt did not verify: the signature does not match.";
  const std::string notSignature = "The anchor receipt did not verify: the receipt is not a 64-byte base64url signature.";
  // The signature itself is genuine here and on the next line. Changing the digest or the head
  // must break it, which shows that both are covered by what was signed.
  EXPECT_EQ(receiptFailure(anchor, std::string(64, 'c'), std::nullopt, signer.key()), noMatch);
  EXPECT_EQ(receiptFailure(anchor, sha, std::string("head"), signer.key()), noMatch);

  std::vector<uint8_t> sig = *Base64URL::decode(anchor.receipt);
  SealAnchor flipped = anchor;
  // The length stays 64 bytes, so this receipt passes the form check and fails at the signature,
  // with the other message.
  sig[63] ^= 0x80;
  flipped.receipt = Base64URL::encode(sig);
  EXPECT_EQ(receiptFailure(flipped, sha, std::nullopt, signer.key()), noMatch);

  SealAnchor padded = anchor;
  // Sixty-four bytes take 86 characters in base64url. Filling up to 88 with "==" is normal in
  // padded base64 but refused here, so each signature has exactly one accepted text.
  padded.receipt += "==";
  EXPECT_EQ(receiptFailure(padded, sha, std::nullopt, signer.key()), notSignature);
  SealAnchor nonCanonical = anchor;
  // 64 bytes leave 4 unused low bits in the last character; setting one gives
  // another text for the same bytes, which is refused.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The last character carries two data bits, so its index is 0, 16, 32 or 48, that is A, Q, g or
  // w. Setting the lowest bit turns these into B, R, h or x.
  nonCanonical.receipt.back() = alphabet[alphabet.find(anchor.receipt.back()) | 1];
  EXPECT_EQ(receiptFailure(nonCanonical, sha, std::nullopt, signer.key()), notSignature);
  SealAnchor short63 = anchor;
  // Dropping the last byte also drops the bit flipped above, so the 63 bytes left are genuine and
  // the text is well formed: length alone is the reason for the refusal.
  sig.pop_back();
  short63.receipt = Base64URL::encode(sig);
  EXPECT_EQ(receiptFailure(short63, sha, std::nullopt, signer.key()), notSignature);

  // This build carries no seal-server key unless one is configured.
  if (SealVerifier::embeddedPublicKeyBase64().empty()) {
    EXPECT_EQ(receiptFailure(anchor, sha, std::nullopt, std::nullopt),
              "The anchor receipt did not verify: this build has no seal-server key, so no anchor can be checked.");
  }
}

// Each test starts with a JSON export of the fixture conversation and no seal beside it. A test
// calls seal() to write one, and may call it again to replace it.
class SealVerifyTest : public testing::Test {
 protected:
  void SetUp() override {
    archive_.addFixtureConversation();
    exportPath_ = out_.file("chat.json");
    const ConversationExporter exporter(archive_.store, test::kFixtureOwner, archive_.attachmentsRoot(), nullptr,
                                        ExportTimeZone::fixedOffset(0));
    // The result is kept because seal() needs the bytes and the exported data: the seal then
    // describes what was written, not what a later read finds.
    written_ = exporter.write(test::kFixtureKey, ExportFormat::json, exportPath_, TimePoint{}, "t");
  }

  SealFile seal(std::optional<std::string> head = std::nullopt) {
    return Sealer::seal(exportPath_, written_.bytes, ExportFormat::json, written_.exported, head, "qxctl",
                        TimePoint{1700000000.9});
  }

  test::ProofArchive archive_;
  test::TempDir out_;
  std::string exportPath_;
  ConversationExporter::Written written_;
};

// A seal holding raw bytes that are not UTF-8 could never be read back:
// such a text is refused before anything is written, by the seal writer and,
// for the file name, by the export before the export itself is written.
TEST_F(SealVerifyTest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  SealFile s = seal();
  // 0xE9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence. The dot
  // after it cannot continue one, so the name is invalid.
  s.file = "caf\xE9.json";
  EXPECT_THROW(s.canonicalJSON(), JsonEncodeError);
  // Encoding comes before the file is created, so the failed write leaves no empty or partial seal
  // behind.
  EXPECT_THROW(s.write(out_.file("other.qxseal.json")), JsonEncodeError);
  EXPECT_FALSE(FileSystem::exists(out_.file("other.qxseal.json")));

  const ConversationExporter exporter(archive_.store, test::kFixtureOwner, archive_.attachmentsRoot(), nullptr,
                                      ExportTimeZone::fixedOffset(0));
  const std::string latin1 = out_.file("caf\xE9.json");
  try {
    exporter.write(test::kFixtureKey, ExportFormat::json, latin1, TimePoint{}, "t");
    FAIL() << "expected a refusal";
  } catch (const ExportError& e) {
    // The export refuses the name itself, though it writes no seal: otherwise the user would end
    // up with an export that cannot be sealed. The message shows the bad byte as U+FFFD, so the
    // message is valid UTF-8.
    EXPECT_EQ(e.kind(), ExportError::Kind::unsealableName);
    EXPECT_STREQ(e.what(),
                 "The file name \"caf\xEF\xBF\xBD.json\" is not valid UTF-8 (shown with \xEF\xBF\xBD in place of the "
                 "bad bytes), so the seal could not record it; nothing was written. Choose a name in UTF-8.");
  }
  EXPECT_FALSE(FileSystem::exists(latin1));
  // The folder may have any name: the seal records the file name only.
  const std::string inLatin1Folder = out_.file("d\xE9p\xF4t/chat.json");
  FileSystem::createFolders(Path::parent(inLatin1Folder));
  const auto written = exporter.write(test::kFixtureKey, ExportFormat::json, inLatin1Folder, TimePoint{}, "t");
  Sealer::seal(inLatin1Folder, written.bytes, ExportFormat::json, written.exported, std::nullopt, "t", TimePoint{});
  EXPECT_EQ(SealVerifier::verify(inLatin1Folder, std::nullopt, std::nullopt).verdict, SealVerdict::sealed());
}

// A re-export replaces the export and then its seal. The earlier seal goes
// first, so an interruption in between leaves an export without a seal
// ("No seal file"), never a genuine export beside the seal of other bytes
// (MISMATCH); a failure before the new bytes exist keeps both.
TEST_F(SealVerifyTest, AReExportRemovesTheEarlierSealBeforeReplacingTheExport) {
  seal();
  const std::string sealPath = SealFile::path(exportPath_);
  const std::string earlierBytes = FileSystem::readFile(exportPath_);
  const ConversationExporter exporter(archive_.store, test::kFixtureOwner, archive_.attachmentsRoot(), nullptr,
                                      ExportTimeZone::fixedOffset(0));
  // No conversation has this key, so the export fails before it has anything to write. The verdict
  // on the next line shows that the old export and its seal are both still there and still match.
  EXPECT_THROW(exporter.write("nobody", ExportFormat::json, exportPath_, TimePoint{}, "t"), ExportError);
  EXPECT_EQ(SealVerifier::verify(exportPath_, std::nullopt, std::nullopt).verdict, SealVerdict::sealed());

  // Killed right after the export was replaced: CSV bytes, no seal.
  exporter.write(test::kFixtureKey, ExportFormat::csv, exportPath_, TimePoint{}, "t");
  EXPECT_NE(FileSystem::readFile(exportPath_), earlierBytes);
  EXPECT_FALSE(FileSystem::exists(sealPath));
  // Without a seal there is nothing to compare with, so verify() throws and returns no verdict.
  EXPECT_THROW(SealVerifier::verify(exportPath_, std::nullopt, std::nullopt), SealError);

  // A seal that cannot be removed (a folder in its place) stops the export
  // before it replaces anything.
  FileSystem::createFolders(sealPath + "/inside");
  const std::string csvBytes = FileSystem::readFile(exportPath_);
  // The subfolder keeps the folder in the seal's place from being empty, so it cannot be removed
  // like a file. The error comes from the file system, hence PlatformError and not ExportError.
  EXPECT_THROW(exporter.write(test::kFixtureKey, ExportFormat::json, exportPath_, TimePoint{}, "t"), PlatformError);
  // The refused export asked for JSON while the file holds CSV, so a replacement would show up as
  // different bytes.
  EXPECT_EQ(FileSystem::readFile(exportPath_), csvBytes);
}

// What exports killed before their renames left beside the export path is
// removed by the next export to that path; other files stay.
TEST_F(SealVerifyTest, AnExportRemovesTheLeftoversOfKilledExportsToItsPath) {
  // A leftover is named with a dot, the target's name, ".tmp-" and 16 hex digits. The second one
  // belongs to the seal, whose temporary files the export clears as well.
  const std::vector<std::string> leftovers{out_.file(".chat.json.tmp-0123456789abcdef"),
                                           out_.file(".chat.json.qxseal.json.tmp-0123456789abcdef")};
  // The first name has the same pattern but another target, and the second has the right beginning
  // but not the pattern. Together they show that the match is on the whole name.
  const std::vector<std::string> others{out_.file(".other.json.tmp-0123456789abcdef"), out_.file("chat.json.bak")};
  for (const std::string& path : leftovers) test::writeFile(path, "half an export");
  for (const std::string& path : others) test::writeFile(path, "kept");
  const ConversationExporter exporter(archive_.store, test::kFixtureOwner, archive_.attachmentsRoot(), nullptr,
                                      ExportTimeZone::fixedOffset(0));
  exporter.write(test::kFixtureKey, ExportFormat::json, exportPath_, TimePoint{}, "t");
  for (const std::string& path : leftovers) EXPECT_FALSE(FileSystem::exists(path)) << path;
  for (const std::string& path : others) EXPECT_EQ(FileSystem::readFile(path), "kept") << path;
}

TEST_F(SealVerifyTest, SealDescribesTheExportAndMatchesSha256sum) {
  const SealFile s = seal();
  EXPECT_EQ(s.file, "chat.json");
  EXPECT_EQ(s.messageCount, 5);
  // The range runs from the first to the last exported message, here one minute apart, and is
  // taken from the messages and not from the clock.
  EXPECT_EQ(s.rangeFrom, "2023-11-14T22:13:20Z");
  EXPECT_EQ(s.rangeTo, "2023-11-14T22:14:20Z");
  // seal() passes 1700000000.9 seconds. The fraction is dropped, not rounded, so the result is
  // 22:13:20 and not 22:13:21.
  EXPECT_EQ(s.sealedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(SealFile::read(exportPath_ + ".qxseal.json"), s);
  // An outside tool computes the digest again, so an error shared by sealing and verifying could
  // not hide. It prints the 64 hex digits first and the file name after them.
  const std::string sum = test::runCommand("sha256sum '" + exportPath_ + "'");
  EXPECT_EQ(sum.substr(0, 64), s.exportSha256);
}

TEST_F(SealVerifyTest, VerdictsForUnchangedChangedAndAnchoredExports) {
  seal();
  SealVerifier::Result r = SealVerifier::verify(exportPath_, std::nullopt, std::nullopt);
  EXPECT_EQ(r.verdict, SealVerdict::sealed());
  EXPECT_EQ(r.verdict.exitCode(), 0);

  OpensslSigner signer;
  // This replaces the seal written above. The anchor is then added by hand and signed as the
  // server would do it, so the test needs no server.
  SealFile anchored = seal(std::string("head"));
  anchored.anchor = SealAnchor{"id-9", "2024-01-01T00:00:00Z", "", std::nullopt, std::nullopt, true};
  // The digest and head are taken from the seal itself, because verify() rebuilds the signed text
  // from those same fields.
  anchored.anchor->receipt = signer.signBase64URL(
      SealAnchor::canonicalString(anchored.exportSha256, anchored.manifestHead, "2024-01-01T00:00:00Z", "id-9"));
  anchored.write(SealFile::path(exportPath_));
  r = SealVerifier::verify(exportPath_, std::nullopt, signer.key());
  EXPECT_EQ(r.verdict, SealVerdict::anchored("2024-01-01T00:00:00Z", "id-9"));

  // Another key: sealed, with the reason, still exit code 0 at this level.
  OpensslSigner other;
  // A receipt that fails says nothing against the export, whose digest still matches. The verdict
  // therefore falls back from anchored to sealed and does not become a mismatch.
  r = SealVerifier::verify(exportPath_, std::nullopt, other.key());
  EXPECT_EQ(r.verdict, SealVerdict::sealed("The anchor receipt did not verify: the signature does not match."));
  EXPECT_EQ(r.verdict.exitCode(), 0);

  std::string bytes = FileSystem::readFile(exportPath_);
  // One bit in the middle is flipped and the length stays the same, so nothing but the digest can
  // reveal the change.
  bytes[bytes.size() / 2] ^= 0x01;
  test::writeFile(exportPath_, bytes);
  r = SealVerifier::verify(exportPath_, std::nullopt, signer.key());
  // The right key is given and the anchor is still genuine for the old digest, yet a changed
  // export outranks it. This is an ASSERT because the next line follows the pointer.
  ASSERT_NE(r.verdict.asMismatch(), nullptr);
  EXPECT_EQ(r.verdict.asMismatch()->expected, anchored.exportSha256);
  EXPECT_EQ(r.verdict.exitCode(), 1);

  // The seal is still in place, so this reaches the step that reads the export. An unreadable
  // export is an error and not a mismatch, since no digest could be computed.
  FileSystem::removeAll(exportPath_);
  try {
    SealVerifier::verify(exportPath_, std::nullopt, std::nullopt);
    FAIL();
  } catch (const SealError& e) {
    EXPECT_EQ(std::string(e.what()), "The seal file could not be read: the export file " + exportPath_ +
                                         " could not be read.");
  }
}

TEST_F(SealVerifyTest, TimeStampTokenFileAndAQuotedHint) {
  // The receipt "x" could never verify, which does not matter here: writing the token file looks
  // at the token and its URL.
  SealAnchor anchor{"i", "r", "x", std::nullopt, std::nullopt, false};
  EXPECT_EQ(SealVerifier::writeTSAToken(anchor, exportPath_), std::nullopt);
  anchor.tsaToken = "not base64!";
  // A token that does not decode is treated like an absent one: no result and no file.
  EXPECT_EQ(SealVerifier::writeTSAToken(anchor, exportPath_), std::nullopt);
  EXPECT_FALSE(FileSystem::exists(exportPath_ + ".tsr"));

  // The quote, the $( ) and the backticks would each do something in a shell if the path were
  // pasted without proper quoting.
  const std::string odd = out_.file("it's $(touch pwned) `id`.json");
  anchor.tsaToken = "dG9rZW4=";
  auto written = SealVerifier::writeTSAToken(anchor, odd);
  ASSERT_TRUE(written);
  // The pair holds the path of the token file and the command to check it. The file gets the
  // decoded bytes, because openssl reads the binary form and not base64.
  EXPECT_EQ(written->first, odd + ".tsr");
  EXPECT_EQ(FileSystem::readFile(odd + ".tsr"), "token");
  // Inside single quotes a shell expands nothing, so $( ) and backticks need no change. The quote
  // itself cannot be escaped there: the text is closed, \' is added and the text is opened again,
  // which turns it's into it'\''s.
  const std::string quotedData = "'" + out_.path() + "/it'\\''s $(touch pwned) `id`.json'";
  EXPECT_EQ(written->second, "openssl ts -verify -data " + quotedData + " -in '" + out_.path() +
                                 "/it'\\''s $(touch pwned) `id`.json.tsr' -CAfile <ca>");
  // Pasted into a shell, the quoted path comes back as one word, unchanged.
  EXPECT_EQ(test::runCommand("printf '%s' " + quotedData), odd);

  // The newline would end the shell comment in the hint, and the rest of the URL would run as a
  // command of its own when pasted. It has to come out as '?' on the same line.
  anchor.tsaUrl = "http://tsa.example/\nrm -rf ~";
  written = SealVerifier::writeTSAToken(anchor, exportPath_);
  EXPECT_EQ(written->second.substr(written->second.find("   # TSA: ")),
            "   # TSA: http://tsa.example/?rm -rf ~; <ca> is that TSA's root certificate");
}

TEST_F(SealVerifyTest, ManifestHeadIsReadFromTheOwnersFolder) {
  // "a/b" has no message: its manifest is empty and matches the archive.
  const ConversationExport nothing;
  // A lambda, because the manifest on disk changes between the checks and each call has to read it
  // afresh.
  const auto checked = [&] { return Sealer::checkedManifestHead(*archive_.store, archive_.root.path(), "a/b", nothing); };
  // There is no manifest file yet. That gives no head, but also no reason in withheld: nothing was
  // there to hold back.
  EXPECT_EQ(checked().head, std::nullopt);
  EXPECT_EQ(checked().withheld, std::nullopt);
  VorpManifest::File m =
      VorpManifest::generate(*archive_.store, "a/b", TimePoint{0}, VorpManifest::defaultCheckpointInterval);
  // The folder of "a/b" is also that of "a_b": a manifest there made for
  // another owner is not bound into a seal of this one.
  for (const std::string& other : {std::string(test::kFixtureOwner), std::string("a_b")}) {
    // Only the owner's name is altered. The rest of the manifest is still right for "a/b", so the
    // refusal rests on the name alone, and withheld must say why the head was left out.
    m.owner = other;
    VorpManifest::write(m, VorpManifest::path(archive_.root.path(), "a/b"));
    EXPECT_EQ(checked().head, std::nullopt) << other;
    EXPECT_NE(checked().withheld, std::nullopt) << other;
  }
  m.owner = "a/b";
  VorpManifest::write(m, VorpManifest::path(archive_.root.path(), "a/b"));
  // With the right owner restored, the otherwise unchanged manifest now yields its chain head.
  EXPECT_EQ(checked().head, m.chainHead);
  // A manifest that cannot be parsed gives no head and does not throw, so a damaged file does not
  // stop an export from being sealed.
  test::writeFile(VorpManifest::path(archive_.root.path(), "a/b"), "{broken");
  EXPECT_EQ(checked().head, std::nullopt);
}

}  // namespace
}  // namespace tessaly
