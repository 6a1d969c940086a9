// Link codes: the exact encoding, decoding through white space, and every
// single-character alteration and every truncation refused with its text.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "backup/LinkCode.h"

namespace tessaly {
namespace {

using Kind = LinkCode::LinkError::Kind;

// Every optional field is filled, so a round trip covers all nine. The secret holds "/" and "+",
// which must come back unchanged.
LinkCode::Payload fullPayload() {
  return {1,
          "awsS3",
          "family-archive",
          "eu-west-1",
          "https://s3.eu-west-1.amazonaws.com",
          "AKIAEXAMPLE",
          "wJalrXUtnFEMI/K7MDENG+bPxRfiCY",
          "ABCD-EFGH-IJKL",
          "sam"};
}

// The kind of refusal, or empty when the text decodes. Only LinkError is caught, so any other
// exception escapes and fails the calling test.
std::optional<Kind> failure(std::string_view text) {
  try {
    LinkCode::decode(text);
  } catch (const LinkCode::LinkError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// Like failure(), but gives the text shown to the user. The marker for a decoded code cannot be
// mistaken for one of the error texts.
std::string describe(std::string_view text) {
  try {
    LinkCode::decode(text);
  } catch (const LinkCode::LinkError& e) {
    return e.what();
  }
  return "<decoded>";
}

// EVP_EncodeBlock writes a terminating zero after the text but leaves it out of the length it
// returns. The buffer therefore has one byte to spare, and resize then cuts it off: one input byte
// allocates 5 and keeps 4.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<int>(bytes.size()))));
  return out;
}

// A code around any JSON text, with a correct check.
std::string codeFor(const std::string& json) {
  // The check covers the base64 text, not the JSON or the prefix. Standard base64 has no "-", so
  // the dash can separate the parts.
  const std::string body = base64(json);
  return "QVORP1-" + body + "-" + LinkCode::checkText(body);
}

TEST(LinkCode, EncodesSortedCompactJsonInBase64WithItsCheck) {
  const std::string code = LinkCode::encode("localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, "PHRASE", std::nullopt);
  // Keys stand in alphabetical order, and absent fields are left out instead of being written as
  // null.
  const std::string json = R"({"destinationKind":"localVolume","recoveryPhrase":"PHRASE","version":1})";
  EXPECT_EQ(code, codeFor(json));
  // FNV-1a 32 of "" is the offset basis, 2166136261; of "a" 0xe40c292c.
  EXPECT_EQ(LinkCode::checkText(""), "ztntfp");
  // The check is the hash in lower-case base 36 without padding, so its length varies: six
  // characters for the empty text, seven here.
  EXPECT_EQ(LinkCode::checkText("a"), "1r9wi7g");
  EXPECT_EQ(LinkCode::encode(fullPayload()), LinkCode::encode(fullPayload()));
  LinkCode::Payload seven = fullPayload();
  // The version in the payload is ignored when encoding; the code carries the encoder's own, which
  // the round trip below shows to be 1.
  seven.version = 7;
  EXPECT_EQ(LinkCode::encode(seven), LinkCode::encode(fullPayload()));
  EXPECT_EQ(LinkCode::decode(LinkCode::encode(fullPayload())), fullPayload());
}

TEST(LinkCode, DecodesThroughWhiteSpaceAndLineWrapping) {
  const std::string code = LinkCode::encode(fullPayload());
  std::string wrapped = "  \t";
  // The insertions fall inside the prefix too: at i = 3 a line separator splits its seven
  // characters. White space must therefore go before the prefix is compared. The last three kinds
  // take several bytes each in UTF-8, so removing ASCII spaces alone would not do.
  for (size_t i = 0; i < code.size(); ++i) {
    wrapped.push_back(code[i]);
    if (i % 20 == 19) wrapped += "\r\n";
    if (i % 33 == 7) wrapped += "\u00a0";   // no-break space
    if (i % 41 == 3) wrapped += "\u2028";   // line separator
    if (i % 50 == 9) wrapped += "\u3000 ";  // ideographic space
  }
  wrapped += "\n\n ";
  EXPECT_EQ(LinkCode::decode(wrapped), fullPayload());
}

TEST(LinkCode, EverySingleCharacterAlterationIsRefused) {
  const std::string code = LinkCode::encode(fullPayload());
  // White space is among the replacements. Since decoding drops it, those cases amount to deleting
  // a character.
  const std::string replacements = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_.:!\"' \t\n";
  for (size_t i = 0; i < code.size(); ++i) {
    for (char r : replacements) {
      if (r == code[i]) continue;
      std::string altered = code;
      altered[i] = r;
      // The prefix has seven characters, so positions 0 to 6 make the text no link code at all,
      // and later ones break the body, the dash or the check. Each FNV-1a step can be undone, so
      // one byte swapped for another in text of the same length always changes the hash; a
      // deletion has no such guarantee and rests on this trial of each position.
      const Kind expected = i < LinkCode::prefix.size() ? Kind::notALinkCode : Kind::truncatedOrCorrupt;
      ASSERT_EQ(failure(altered), expected) << "position " << i << " replaced by '" << r << "'";
    }
  }
}

TEST(LinkCode, EveryTruncationIsRefused) {
  const std::string code = LinkCode::encode(fullPayload());
  for (size_t length = 0; length < code.size(); ++length) {
    // Seven characters, the bare prefix, are already enough to be recognised as a cut code.
    const Kind expected = length < LinkCode::prefix.size() ? Kind::notALinkCode : Kind::truncatedOrCorrupt;
    ASSERT_EQ(failure(code.substr(0, length)), expected) << "length " << length;
    // Cut at the front too, as a chat app that drops a first line would.
    if (length > 0) {
      // Any cut at the front loses the first letter of the prefix.
      ASSERT_EQ(failure(code.substr(length)), Kind::notALinkCode) << "from " << length;
    }
  }
}

TEST(LinkCode, ErrorTexts) {
  // The prefix is matched by exact case.
  EXPECT_EQ(describe("qvorp1-abc-def"),
            "That does not look like a link code. A link code starts with QVORP1- and is one long line.");
  EXPECT_EQ(describe("QVORP1-"),
            "That link code is incomplete or was altered in transit. Chat apps sometimes cut long codes in half. Ask "
            "for it again and paste the whole thing.");
  EXPECT_EQ(failure("QVORP1-abc"), Kind::truncatedOrCorrupt);
  // An empty body is refused even when its check is right.
  EXPECT_EQ(failure("QVORP1--" + LinkCode::checkText("")), Kind::truncatedOrCorrupt);

  // A check text with letters, upper-cased.
  std::string upper = LinkCode::encode(fullPayload());
  const size_t dash = upper.rfind('-');
  std::string check = upper.substr(dash + 1);
  // Without a letter in the check, upper-casing would change nothing and the code would rightly
  // decode.
  ASSERT_NE(check.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : check) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failure(upper.substr(0, dash + 1) + check), Kind::truncatedOrCorrupt);
}

TEST(LinkCode, PayloadChecksInOrder) {
  EXPECT_EQ(describe(codeFor(R"({"destinationKind":"awsS3","recoveryPhrase":"P","version":2})")),
            "That link code was made by a newer version of Penwold (format 2). Update this computer, then try again.");
  // Only a version above the known one is refused; 0 decodes and is kept as it stands.
  EXPECT_EQ(LinkCode::decode(codeFor(R"({"destinationKind":"awsS3","recoveryPhrase":"P","version":0})")).version, 0);
  // Both fields are empty, and the missing key is the one reported. The next case fills in the
  // phrase to reach the destination check.
  EXPECT_EQ(describe(codeFor(R"({"destinationKind":"","recoveryPhrase":"","version":1})")),
            "That link code could not be read: it carries no encryption key");
  EXPECT_EQ(describe(codeFor(R"({"destinationKind":"","recoveryPhrase":"P","version":1})")),
            "That link code could not be read: it names no backup destination");
  EXPECT_EQ(failure(codeFor(R"({"destinationKind":"awsS3","version":1})")), Kind::malformed);
  // A version given as a string is not converted to a number.
  EXPECT_EQ(failure(codeFor(R"({"destinationKind":"awsS3","recoveryPhrase":"P","version":"1"})")), Kind::malformed);
  EXPECT_EQ(failure(codeFor(R"(["not","an","object"])")), Kind::malformed);
  // Extra keys are ignored; null optionals are absent.
  const LinkCode::Payload p =
      LinkCode::decode(codeFor(R"({"destinationKind":"k","recoveryPhrase":"P","version":1,"bucket":null,"x":[]})"));
  EXPECT_FALSE(p.bucket.has_value());
  // Not base64 of the standard alphabet, though its check is right.
  EXPECT_EQ(failure("QVORP1-eyJ_-" + LinkCode::checkText("eyJ_")), Kind::truncatedOrCorrupt);
  // Three characters without padding are not a whole base64 group, so a matching check does not
  // help.
  EXPECT_EQ(failure("QVORP1-eyJ-" + LinkCode::checkText("eyJ")), Kind::truncatedOrCorrupt);
}

TEST(LinkCode, MalformedTextNeverQuotesTheCodesContent) {
  // The JSON is broken at an unquoted word that stands for a secret, where a parser's own message
  // might quote the input. Comparing the whole text proves that none of it comes through.
  const std::string text = describe(codeFor(R"({"recoveryPhrase":"SECRET-PHRASE-XYZ","secretKey":SECRETKEY)"));
  EXPECT_EQ(text, "That link code could not be read: the data is not valid JSON");
}

TEST(LinkCode, DescriptionRedactsSecrets) {
  EXPECT_EQ(fullPayload().description(),
            "LinkCode.Payload(version: 1, destination: awsS3, bucket: <set>, credentials: <REDACTED>, key: <REDACTED>, "
            "owner: sam)");
  // Credentials read as redacted even when there are none, so the line does not tell whether they
  // are present. The bucket does show that, but not its name.
  LinkCode::Payload bare{1,   "localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         "P", std::nullopt};
  EXPECT_EQ(bare.description(),
            "LinkCode.Payload(version: 1, destination: localVolume, bucket: nil, credentials: <REDACTED>, key: "
            "<REDACTED>, owner: nil)");
}

}  // namespace
}  // namespace tessaly
