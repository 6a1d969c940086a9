// The request signer against the published Signature Version 4 test suite
// (the parts an S3 signer shares with a generic one) and the S3 reference's
// whole-signature examples.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/BackupError.h"
#include "backup/SigV4Signer.h"
#include "common/Digest.h"
#include "support/TestData.h"

namespace tessaly {
namespace {

const std::filesystem::path suite = test::testDataFolder("aws-sig-v4-test-suite");

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every case folder of the suite (one level of nesting under normalize-path
// and post-sts-token).
std::vector<std::filesystem::path> allCases() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
    if (entry.path().extension() == ".sts") out.push_back(entry.path().parent_path() / entry.path().stem());
  }
  return out;
}

TEST(SigV4Signer, SuiteStringToSignAndSigningKeyForEveryCase) {
  ASSERT_TRUE(test::testDataPresent("aws-sig-v4-test-suite"));
  const SigV4Signer signer("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service");
  const auto cases = allCases();
  ASSERT_GE(cases.size(), 30u);
  for (const auto& base : cases) {
    const std::string creq = readFile(base.string() + ".creq");
    const std::string sts = readFile(base.string() + ".sts");
    const std::string authz = readFile(base.string() + ".authz");
    const auto stsLines = lines(sts);
    ASSERT_EQ(stsLines.size(), 4u) << base;
    EXPECT_EQ(Digest::hex(Digest::Algorithm::sha256, creq), stsLines[3]) << base;
    const std::string expected = authz.substr(authz.rfind("Signature=") + 10);
    EXPECT_EQ(signer.signature(sts, stsLines[1].substr(0, 8)), expected) << base;
  }
}

// The request line of X.req: method, path and query.
struct RequestLine {
  std::string path;
  std::string query;
};

RequestLine requestLine(const std::filesystem::path& base) {
  const std::string req = readFile(base.string() + ".req");
  std::string first = req.substr(0, req.find('\n'));
  first = first.substr(first.find(' ') + 1);
  first = first.substr(0, first.rfind(" HTTP/"));
  const size_t question = first.find('?');
  return {first.substr(0, question), question == std::string::npos ? "" : first.substr(question + 1)};
}

TEST(SigV4Signer, SuiteCanonicalQueries) {
  ASSERT_TRUE(test::testDataPresent("aws-sig-v4-test-suite"));
  for (const char* name : {"get-vanilla-query-order-key", "get-vanilla-query-order-key-case",
                           "get-vanilla-query-order-value", "get-vanilla-query-unreserved", "get-vanilla-utf8-query",
                           "get-vanilla-empty-query-key", "post-vanilla-query", "post-vanilla-empty-query-value"}) {
    const auto base = suite / name / name;
    const auto creq = lines(readFile(base.string() + ".creq"));
    ASSERT_GE(creq.size(), 3u) << name;
    EXPECT_EQ(SigV4Signer::canonicalQuery(requestLine(base).query), creq[2]) << name;
  }
}

TEST(SigV4Signer, SuiteCanonicalURIs) {
  ASSERT_TRUE(test::testDataPresent("aws-sig-v4-test-suite"));
  for (const char* name : {"get-unreserved", "get-utf8", "normalize-path/get-space"}) {
    const std::filesystem::path folder = suite / name;
    const auto base = folder / folder.filename();
    const auto creq = lines(readFile(base.string() + ".creq"));
    ASSERT_GE(creq.size(), 2u) << name;
    EXPECT_EQ(SigV4Signer::canonicalURI(requestLine(base).path), creq[1]) << name;
  }
}

HttpRequest makeRequest(std::string url, std::string method = "") {
  HttpRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  return request;
}

std::string signatureOf(const HttpRequest& request) {
  const std::string authz = *request.header("Authorization");
  return authz.substr(authz.rfind("Signature=") + 10);
}

TEST(SigV4Signer, S3ReferenceExamples) {
  const SigV4Signer signer("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3");
  const TimePoint date = TimePoint::fromSeconds(1369353600);  // 2013-05-24T00:00:00Z
  struct Case {
    const char* url;
    const char* signature;
  };
  for (const Case& c : {Case{"https://examplebucket.s3.amazonaws.com/?lifecycle",
                             "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
                        Case{"https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
                             "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}}) {
    HttpRequest request = makeRequest(c.url, "GET");
    signer.sign(request, {}, date);
    EXPECT_EQ(signatureOf(request), c.signature) << c.url;
    EXPECT_EQ(*request.header("Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=") +
                  c.signature);
    EXPECT_EQ(*request.header("x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(*request.header("x-amz-content-sha256"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*request.header("Host"), "examplebucket.s3.amazonaws.com");
  }
}

TEST(SigV4Signer, CanonicalPiecesOfThisSystemsRequests) {
  EXPECT_EQ(SigV4Signer::canonicalURI(""), "/");
  EXPECT_EQ(SigV4Signer::canonicalURI("/b/a%20b+c=d/%C3%A9~._-//x"), "/b/a%20b%2Bc%3Dd/%C3%A9~._-//x");
  EXPECT_EQ(SigV4Signer::canonicalQuery("uploadId=u%2B1&partNumber=3"), "partNumber=3&uploadId=u%2B1");
  EXPECT_EQ(SigV4Signer::canonicalQuery("list-type=2&prefix=&max-keys=1000"), "list-type=2&max-keys=1000&prefix=");
  EXPECT_EQ(SigV4Signer::canonicalQuery("uploads="), "uploads=");
  EXPECT_EQ(SigV4Signer::canonicalQuery("a+b=1"), "a%2Bb=1");  // "+" is not a space
}

TEST(SigV4Signer, SignedHeadersTrimmedLowerCasedAndOnlyTheSignedKinds) {
  const SigV4Signer signer("AK", "SECRET", "auto", "s3");
  HttpRequest request = makeRequest("https://h.example/b/k");
  request.headers = {
      {"Content-Type", "  application/octet-stream\t"}, {"X-Amz-Storage-Class", "DEEP_ARCHIVE"}, {"Accept", "*/*"}};
  signer.sign(request, {}, TimePoint::fromSeconds(0));
  const std::string authz = *request.header("Authorization");
  EXPECT_NE(authz.find("/19700101/auto/s3/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;"
                       "x-amz-date;x-amz-storage-class, Signature="),
            std::string::npos)
      << authz;
  // The same request with the value written without spaces signs the same.
  HttpRequest tidy = makeRequest("https://h.example/b/k");
  tidy.headers = {{"content-type", "application/octet-stream"}, {"x-amz-storage-class", "DEEP_ARCHIVE"}};
  signer.sign(tidy, {}, TimePoint::fromSeconds(0));
  EXPECT_EQ(signatureOf(tidy), signatureOf(request));
}

TEST(SigV4Signer, TimeAndMethodChangeTheSignature) {
  const SigV4Signer signer("AK", "SECRET", "us-east-1", "s3");
  auto sign = [&](const std::string& method, double when) {
    HttpRequest request = makeRequest("https://h.example/b/k", method);
    signer.sign(request, {}, TimePoint::fromSeconds(when));
    return request;
  };
  const double beforeMidnight = 1369439999;  // 2013-05-24T23:59:59Z
  EXPECT_EQ(*sign("GET", beforeMidnight).header("Authorization"), *sign("", beforeMidnight).header("Authorization"));
  EXPECT_NE(signatureOf(sign("GET", beforeMidnight)), signatureOf(sign("HEAD", beforeMidnight)));
  const HttpRequest later = sign("GET", beforeMidnight + 1);
  EXPECT_EQ(*later.header("x-amz-date"), "20130525T000000Z");
  EXPECT_NE(later.header("Authorization")->find("/20130525/us-east-1/"), std::string::npos);
  EXPECT_NE(signatureOf(later), signatureOf(sign("GET", beforeMidnight)));
}

TEST(SigV4Signer, PayloadHashAndHostWithPort) {
  const SigV4Signer signer("AK", "SECRET", "us-east-1", "s3");
  const std::vector<uint8_t> body = {'a', 'b', 'c'};
  HttpRequest request = makeRequest("http://127.0.0.1:9000/b/k", "PUT");
  request.setHeader("host", "stale");
  signer.sign(request, body, TimePoint::fromSeconds(0));
  EXPECT_EQ(*request.header("x-amz-content-sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A custom port is part of the Host field that goes on the wire, so it is
  // part of the signed value too.
  EXPECT_EQ(*request.header("Host"), "127.0.0.1:9000");
  EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                          [](const auto& f) { return equalsIgnoringAsciiCase(f.first, "host"); }),
            1);
  HttpRequest standard = makeRequest("https://h.example:443/b/k");
  signer.sign(standard, {}, TimePoint::fromSeconds(0));
  EXPECT_EQ(*standard.header("Host"), "h.example");
}

TEST(SigV4Signer, NoHostIsATransportError) {
  const SigV4Signer signer("AK", "SECRET", "us-east-1", "s3");
  for (const char* url : {"", "/b/k", "https:///b/k"}) {
    HttpRequest request = makeRequest(url);
    try {
      signer.sign(request, {}, TimePoint::fromSeconds(0));
      ADD_FAILURE() << url;
    } catch (const BackupError& error) {
      EXPECT_EQ(error.kind(), BackupError::Kind::transport);
      EXPECT_STREQ(error.what(), "transport: cannot sign a request with no host");
      EXPECT_TRUE(request.headers.empty());
    }
  }
}

}  // namespace
}  // namespace tessaly
