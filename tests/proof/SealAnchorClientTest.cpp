// The seal server's client against a loopback double: the exact request, every
// kind of answer and the seal file it rewrites.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "proof/SealAnchorClient.h"
#include "proof/SealError.h"
#include "proof/SealFile.h"
#include "support/SealServerDouble.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::SealServerDouble;
using Mode = SealServerDouble::Mode;

// Sixty-four characters is the length of a SHA-256 digest in hex, and 'a' is a hex digit, so this
// has the right shape without hashing a file.
const std::string kSha(64, 'a');

// The head is moved into the seal. No anchor is set, so the seal starts out unanchored, which is
// the state anchorSeal() has to change.
SealFile sampleSeal(std::optional<std::string> head) {
  SealFile seal;
  seal.file = "chat.json";
  seal.exportSha256 = kSha;
  seal.messageCount = 5;
  seal.manifestHead = std::move(head);
  seal.sealedAt = "2026-12-14T11:00:00Z";
  seal.appVersion = "test";
  return seal;
}

// A short time limit, so the delayed answer costs a second, not ten.
SealAnchorClient clientFor(const SealServerDouble& server) {
  // The double's own public key is handed over, so the receipts it signs can verify. The 0.5 at
  // the end is the short limit.
  return SealAnchorClient(server.baseURL(), nullptr, server.publicKey(), TimePoint::now, 0.5);
}

TEST(SealAnchorClientTest, SendsTheExactRequest) {
  // A base with and without a trailing slash must give the same endpoint, never a double slash
  // before "api".
  EXPECT_EQ(SealAnchorClient::endpoint("https://seal.example"), "https://seal.example/api/seal");
  EXPECT_EQ(SealAnchorClient::endpoint("https://seal.example/"), "https://seal.example/api/seal");
  // Comparing the whole text fixes the member order, the lack of spaces, and null, not an omitted
  // member, for an absent head.
  EXPECT_EQ(SealAnchorClient::requestBody(kSha, std::nullopt), "{\"v\":1,\"exportSha256\":\"" + kSha +
                                                                   "\",\"manifestHead\":null}");
  // Quotes, backslashes and newlines in the values must arrive escaped: the head h\1 plus a
  // newline becomes h\\1\n in the body.
  EXPECT_EQ(SealAnchorClient::requestBody("a\"b", "h\\1\n"),
            "{\"v\":1,\"exportSha256\":\"a\\\"b\",\"manifestHead\":\"h\\\\1\\n\"}");

  SealServerDouble server;
  const SealAnchor anchor = clientFor(server).anchor(kSha, std::string("head-1"));
  const auto requests = server.requests();
  // This is an ASSERT because the lines below index requests[0], which must not happen on an empty
  // list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/seal");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"v\":1,\"exportSha256\":\"" + kSha + "\",\"manifestHead\":\"head-1\"}");

  EXPECT_EQ(anchor.id, "anchor-1");
  EXPECT_EQ(anchor.receivedAt, SealServerDouble::receivedAt);
  // The flag is true because anchor() has checked the signature; interpretReply() alone leaves it
  // false, as a later test shows.
  EXPECT_TRUE(anchor.verifiedLocally);
  EXPECT_EQ(anchor.tsaToken, std::nullopt);
  EXPECT_EQ(anchor.tsaUrl, std::nullopt);
}

TEST(SealAnchorClientTest, EachAnswerGivesItsOutcome) {
  struct Case {
    Mode mode;
    std::optional<std::string> error;  // none: anchored
  };
  // Status 200 is the one accepted: 201 fails although HTTP counts it as a success. A reply that
  // is not JSON gets the same text as one with a member missing.
  const Case cases[] = {
      {Mode::ok, std::nullopt},
      {Mode::okWithToken, std::nullopt},
      {Mode::unavailable, "The seal server answered HTTP 503: maintenance."},
      {Mode::unavailableEmpty, "The seal server answered HTTP 503: no reason given."},
      {Mode::created, "The seal server answered HTTP 201: no reason given."},
      {Mode::noReceipt, "The anchor receipt did not verify: the reply is missing id, receivedAt or receipt."},
      {Mode::notJson, "The anchor receipt did not verify: the reply is missing id, receivedAt or receipt."},
      {Mode::shortReceipt, "The anchor receipt did not verify: the receipt is not a 64-byte base64url signature."},
      {Mode::wrongKey, "The anchor receipt did not verify: the signature does not match."},
  };
  SealServerDouble server;
  for (const Case& c : cases) {
    // Without the mode number in the trace, a failure would not tell which row of the table it
    // came from.
    SCOPED_TRACE(static_cast<int>(c.mode));
    server.setMode(c.mode);
    try {
      const SealAnchor anchor = clientFor(server).anchor(kSha, std::nullopt);
      // Reached when anchor() returned, so a row that expects an error fails here. The catch
      // covers the opposite case: a row without an error fails on comparing nullopt with the
      // message.
      EXPECT_EQ(c.error, std::nullopt);
      EXPECT_TRUE(anchor.verifiedLocally);
      if (c.mode == Mode::okWithToken) {
        // The token is kept as the base64 text the server sent; decoding it is left to the code
        // that writes the token file.
        EXPECT_EQ(anchor.tsaToken, "dG9rZW4=");
        EXPECT_EQ(anchor.tsaUrl, "http://tsa.invalid/");
      }
    } catch (const SealError& e) {
      EXPECT_EQ(c.error, std::string(e.what()));
    }
  }
}

TEST(SealAnchorClientTest, TransportFailures) {
  {
    // The double serves one connection at a time: this one ends with it.
    SealServerDouble slow(Mode::delayed);
    try {
      clientFor(slow).anchor(kSha, std::nullopt);
      ADD_FAILURE() << "a reply past the time limit was accepted";
    } catch (const SealError& e) {
      EXPECT_EQ(e.kind(), SealError::Kind::transport);
      // rfind() with position 0 can match only at the start, so this is a "starts with" test that
      // leaves the rest of the message open.
      EXPECT_EQ(std::string(e.what()).rfind("Could not reach the seal server: Timeout was reached", 0), 0u)
          << e.what();
    }
  }

  // An answer over the size limit is not read to its end.
  SealServerDouble server(Mode::oversized);
  try {
    clientFor(server).anchor(kSha, std::nullopt);
    ADD_FAILURE() << "an oversized reply was accepted";
  } catch (const SealError& e) {
    // The limit is 256 * 1024 = 262144 bytes. Passing it is reported like a transport failure, not
    // as an HTTP status or a bad receipt.
    EXPECT_EQ(std::string(e.what()), "Could not reach the seal server: the answer is longer than 262144 bytes.");
  }

  struct Case {
    std::string base;
    std::string error;
  };
  // The base may hold no path of its own, since endpoint() appends /api/seal to it.
  const Case cases[] = {
      {"", "Could not reach the seal server: this build names no seal server."},
      {"http://seal.example",
       "Could not reach the seal server: the seal server's address is unusable: the endpoint \"http://seal.example\" "
       "is not https; plain http is allowed only on this computer's loopback address."},
      {"https://seal.example/x",
       "Could not reach the seal server: the seal server's address is unusable: the endpoint "
       "\"https://seal.example/x\" has a path, query or fragment."},
  };
  for (const Case& c : cases) {
    try {
      // The default time limit is enough here: these bases are refused for their text, so there is
      // no answer to wait for.
      SealAnchorClient(c.base, nullptr, server.publicKey()).anchor(kSha, std::nullopt);
      ADD_FAILURE() << c.base;
    } catch (const SealError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The one request counted is the one that drew the oversized answer above.
  EXPECT_EQ(server.requests().size(), 1u) << "a refused address must not be contacted";
}

TEST(SealAnchorClientTest, UntrustedReplyFieldsAreChecked) {
  // Success returns an empty string, which matches no expected message, so a reply accepted by
  // mistake fails the comparison.
  auto failure = [](int status, const std::string& body) -> std::string {
    try {
      SealAnchorClient::interpretReply(status, body);
      return "";
    } catch (const SealError& e) {
      return e.what();
    }
  };
  // An id of the wrong type counts as missing; the number 1 is not turned into text.
  EXPECT_EQ(failure(200, R"({"id":1,"receivedAt":"t","receipt":"r"})"),
            "The anchor receipt did not verify: the reply is missing id, receivedAt or receipt.");
  // An array that merely contains the member names is not an object with those members.
  EXPECT_EQ(failure(200, R"(["id","receivedAt","receipt"])"),
            "The anchor receipt did not verify: the reply is missing id, receivedAt or receipt.");
  EXPECT_EQ(failure(200, R"({"id":"a\u001b[2J","receivedAt":"t","receipt":"r"})"),
            "The anchor receipt did not verify: the reply's id or receivedAt holds control characters.");
  EXPECT_EQ(failure(500, R"({"reason":7})"), "The seal server answered HTTP 500: no reason given.");
  // A control character in a reason is replaced by '?', not refused, so the server's explanation
  // still reaches the user on one line.
  EXPECT_EQ(failure(500, R"({"reason":"line\nbreak"})"), "The seal server answered HTTP 500: line?break.");
  const std::string longReason = failure(500, "{\"reason\":\"" + std::string(5000, 'r') + "\"}");
  // The bound leaves room for the fixed wording plus a shortened reason, without pinning where the
  // 5000 characters are cut.
  EXPECT_LT(longReason.size(), 400u);

  // Members not listed are ignored; a token that is not base64 is not kept.
  const SealAnchor anchor =
      SealAnchorClient::interpretReply(200, R"({"id":"i","receivedAt":"t","receipt":"r","tsaToken":"%%","x":[1]})");
  EXPECT_EQ(anchor.tsaToken, std::nullopt);
  EXPECT_FALSE(anchor.verifiedLocally);
}

TEST(SealAnchorClientTest, AnchorSealRewritesTheFileOnlyOnSuccess) {
  test::TempDir dir;
  const std::string path = dir.file("chat.json.qxseal.json");
  sampleSeal(std::string("head-1")).write(path);
  const std::string before = FileSystem::readFile(path);

  SealServerDouble server(Mode::shortReceipt);
  // The receipt is checked before the file is touched, so a refused one must leave the seal byte
  // for byte as it was.
  EXPECT_THROW(clientFor(server).anchorSeal(path), SealError);
  EXPECT_EQ(FileSystem::readFile(path), before);

  server.setMode(Mode::ok);
  const SealFile anchored = clientFor(server).anchorSeal(path);
  ASSERT_TRUE(anchored.anchor);
  // The returned seal must equal the one on disk, so a caller can use it without reading the file
  // again.
  EXPECT_EQ(SealFile::read(path), anchored);
  // back() is the request of the successful attempt; the refused one came before it. Digest and
  // head are those stored in the seal file, as anchorSeal() gets nothing but the path.
  EXPECT_EQ(server.requests().back().body,
            "{\"v\":1,\"exportSha256\":\"" + kSha + "\",\"manifestHead\":\"head-1\"}");
  // Written as null in the seal when the server sent no token.
  EXPECT_NE(FileSystem::readFile(path).find("\"tsaToken\":null"), std::string::npos);

  try {
    clientFor(server).anchorSeal(dir.file("none.qxseal.json"));
    ADD_FAILURE();
  } catch (const SealError& e) {
    // A missing seal has a kind of its own, so callers can tell it from a transport or receipt
    // failure.
    EXPECT_EQ(e.kind(), SealError::Kind::noSeal);
  }
}

}  // namespace
}  // namespace tessaly
