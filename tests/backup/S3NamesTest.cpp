// The checks of values that become part of an S3 host name or URL.

#include <gtest/gtest.h>

#include "backup/S3Names.h"

namespace tessaly {
namespace {

// Each check returns a problem, or nothing for a good value, so EXPECT_FALSE means accepted here
// and in the tests below.
TEST(S3Names, Regions) {
  for (const char* ok : {"us-east-1", "auto", "eu-central-2"}) EXPECT_FALSE(S3Names::regionProblem(ok)) << ok;
  for (const char* bad : {"", "US-EAST-1", "us east", "us.evil.com", "a/b", "é"}) {
    EXPECT_TRUE(S3Names::regionProblem(bad)) << bad;
  }
}

// Letters of both cases pass, unlike in a region, but a hyphen does not.
TEST(S3Names, AccountIDs) {
  EXPECT_FALSE(S3Names::accountIDProblem("0123abcDEF"));
  for (const char* bad : {"", "abc.evil", "abc-1", "a b"}) EXPECT_TRUE(S3Names::accountIDProblem(bad)) << bad;
}

TEST(S3Names, Buckets) {
  // Most of these come close to a refused name: one hyphen after xn, sthree without its hyphen,
  // s3alias at the start and not the end.
  for (const char* ok : {"abc", "my-bucket.2024", "a1b", "xn-single", "sthree", "s3alias-ok"}) {
    EXPECT_FALSE(S3Names::bucketProblem(ok)) << ok;
  }
  // Lengths run from 3 to 63: "abc" and this name pass, while "ab" and 64 letters are refused
  // below.
  EXPECT_FALSE(S3Names::bucketProblem(std::string(63, 'a')));
  for (const std::string& bad :
       {std::string("ab"),          std::string(64, 'a'),         std::string("My-Bucket"),
        std::string("-abc"),        std::string("abc-"),          std::string("a..b"),
        std::string("a.-b"),        std::string("a-.b"),          std::string("10.0.0.1"),
        std::string("xn--abc"),     std::string("sthree-abc"),    std::string("amzn-s3-demo-x"),
        std::string("abc-s3alias"), std::string("abc--ol-s3"),    std::string("abc.mrap"),
        std::string("abc--x-s3"),   std::string("abc--table-s3"), std::string("a_b"),
        std::string("a/b"),         std::string("a b c")}) {
    EXPECT_TRUE(S3Names::bucketProblem(bad)) << bad;
  }
}

TEST(S3Names, Endpoints) {
  for (const char* ok :
       {"https://s3.us-east-1.amazonaws.com", "https://abc.r2.cloudflarestorage.com/", "HTTPS://S3.example.com:8443",
        "http://127.0.0.1:4568", "http://localhost:9000", "http://[::1]:9000", "https://[2001:db8::1]"}) {
    EXPECT_FALSE(S3Names::endpointProblem(ok)) << ok;
  }
  // The loopback match covers the whole host, so 127.0.0.1.evil.com is refused although it starts
  // with the address. Ports 0, 99999 (above 65535) and an empty one after the colon fail, as does
  // a line break, which would end a header line early.
  for (const char* bad :
       {"", "s3.example.com", "ftp://s3.example.com", "http://s3.example.com", "http://127.0.0.1.evil.com",
        "http://128.0.0.1", "https://user:pw@s3.example.com", "https://s3.example.com/path",
        "https://s3.example.com?x=1", "https://s3.example.com#frag", "https://s3.example.com:0",
        "https://s3.example.com:99999", "https://s3.example.com:", "https://", "https://bad host.com",
        "https://s3..example.com", "http://[::2]:80", "https://s3.example.com\r\nHost: evil"}) {
    EXPECT_TRUE(S3Names::endpointProblem(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaly
