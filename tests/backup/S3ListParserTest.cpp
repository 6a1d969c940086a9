// The readers of S3's XML answers.

#include <gtest/gtest.h>

#include "backup/S3ListParser.h"
#include "common/Iso8601.h"

namespace tessaly {
namespace {

// Four Contents elements give three objects, because one without a Key is left out and a Key
// outside Contents makes none. Field text is trimmed and its entities decoded, so " a&amp;b " is
// read as the key "a&b".
TEST(S3ListParser, Page) {
  const auto page = S3ListParser::parsePage(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name><KeyCount>3</KeyCount>"
      "<Contents><Key> a&amp;b </Key><Size>+12</Size><LastModified>2009-10-12T17:50:30.000Z</LastModified></Contents>"
      "<Contents><Size>9</Size></Contents>"
      "<Contents><Key>c</Key><Size>x1</Size><LastModified>yesterday</LastModified></Contents>"
      "<Contents><Key>d</Key><Size>-3</Size><LastModified>2009-10-12T19:50:30+02:00</LastModified></Contents>"
      "<Key>outside</Key>"
      "<IsTruncated>true</IsTruncated><NextContinuationToken>\n tok \n</NextContinuationToken>"
      "</ListBucketResult>");
  // Asserted, not just expected, since the lines below index the vector and would read past its
  // end if an object were missing.
  ASSERT_EQ(page.objects.size(), 3u);
  EXPECT_EQ(page.objects[0], (RemoteObject{"a&b", 12, TimePoint::fromSeconds(1255369830)}));
  // A size or date that can't be read doesn't cost the object its place in the listing: "x1" gives
  // size 0 and "yesterday" gives no time.
  EXPECT_EQ(page.objects[1], (RemoteObject{"c", 0, std::nullopt}));
  // The offset is applied: 19:50:30+02:00 is 17:50:30 UTC, the same second as the first object's
  // time. A negative size is passed on as it stands.
  EXPECT_EQ(page.objects[2], (RemoteObject{"d", -3, TimePoint::fromSeconds(1255369830)}));
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextContinuationToken, "tok");
}

TEST(S3ListParser, TruncationFlagIsExactlyLowerCaseTrue) {
  for (const char* text : {"True", "1", "", "TRUE"}) {
    EXPECT_FALSE(S3ListParser::parsePage(std::string("<L><IsTruncated>") + text + "</IsTruncated></L>").isTruncated);
  }
}

// An object counts only once its Contents element is closed. The key b was read in full, but the
// text breaks off inside its Size, so only a is reported, and nothing is thrown.
TEST(S3ListParser, MalformedTailKeepsWhatCameBefore) {
  const auto page = S3ListParser::parsePage(
      "<ListBucketResult><Contents><Key>a</Key><Size>1</Size></Contents><Contents><Key>b</Key><Size>2<<<");
  ASSERT_EQ(page.objects.size(), 1u);
  EXPECT_EQ(page.objects[0].key, "a");
  EXPECT_TRUE(S3ListParser::parsePage("").objects.empty());
  EXPECT_TRUE(S3ListParser::parsePage("not xml").objects.empty());
}

// Only a listing of uploads is one; an owner's or initiator's fields are
// not the upload's, an upload without a key or an id is left out, and so is
// every upload of another key, a longer one included.
TEST(S3ListParser, UploadsPage) {
  // KeyMarker holds z and NextKeyMarker p/b, so a reader that mixed the two up would fail the
  // marker check. Of the six uploads, one lacks an id and one a key.
  const std::string xml =
      "<ListMultipartUploadsResult><KeyMarker>z</KeyMarker><IsTruncated>true</IsTruncated>"
      "<NextKeyMarker>p/b</NextKeyMarker><NextUploadIdMarker>u2</NextUploadIdMarker>"
      "<Upload><Initiator><ID>i</ID></Initiator><Key>p/a</Key><UploadId> u1 </UploadId><Owner><ID>o</ID></Owner>"
      "</Upload><Upload><Key>p/no-id</Key></Upload><Upload><UploadId>no-key</UploadId></Upload>"
      "<Upload><Key>p/b</Key><UploadId>u2</UploadId></Upload><Upload><Key>p/ab</Key><UploadId>u3</UploadId></Upload>"
      "<Upload><Key>p/a</Key><UploadId>u4</UploadId><Initiated>2026-12-17T10:00:00.000Z</Initiated></Upload>"
      "</ListMultipartUploadsResult>";
  struct Case {
    const char* key;
    std::vector<S3ListParser::Upload> uploads;
  };
  // Keys are compared whole: "p/" begins every key in the listing yet matches none, and "p/a" does
  // not take in "p/ab". The first upload has no Initiated element, so its time stays unset.
  for (const Case& c : std::vector<Case>{
           {"p/a",
            {{.key = "p/a", .uploadID = "u1"},
             {.key = "p/a", .uploadID = "u4", .initiated = Iso8601::parse("2026-12-17T10:00:00Z")}}},
           {"p/b", {{.key = "p/b", .uploadID = "u2"}}},
           {"p/", {}},
           {"i", {}},
       }) {
    SCOPED_TRACE(c.key);
    const auto page = S3ListParser::parseUploadsPage(xml, c.key);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->uploads, c.uploads);
    // The flag and both markers describe the page, not the uploads picked from it, so they are the
    // same for a key with no match, and a caller can still go on to the next page.
    EXPECT_TRUE(page->isTruncated);
    EXPECT_EQ(page->nextKeyMarker, "p/b");
    EXPECT_EQ(page->nextUploadIDMarker, "u2");
  }

  // No value means the answer was not a listing of uploads at all, which differs from a listing
  // that holds none for the key.
  for (const char* other : {"<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>",
                            "<Error><Code>NotImplemented</Code></Error>", "", "not xml"})
    EXPECT_FALSE(S3ListParser::parseUploadsPage(other, "k").has_value()) << other;
  // The text ends inside the second Upload tag. The root already marks it as a listing, so the
  // finished upload is kept, and the flag, never reached, stays false.
  const auto cut = S3ListParser::parseUploadsPage(
      "<ListMultipartUploadsResult><Upload><Key>k</Key><UploadId>u</UploadId></Upload><Upl", "k");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->uploads.size(), 1u);
  EXPECT_FALSE(cut->isTruncated);
}

TEST(S3ListParser, SingleValue) {
  const std::string xml =
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><UploadId>\n  id-1  </UploadId><UploadId>id-2</UploadId>"
      "</InitiateMultipartUploadResult>";
  // The first of two elements of that name wins, with the line break and spaces around it trimmed.
  EXPECT_EQ(S3ListParser::singleValue("UploadId", xml), "id-1");
  EXPECT_EQ(S3ListParser::singleValue("Missing", xml), std::nullopt);
  // An element that is never closed gives no value, so a cut-off id is not taken for a whole one.
  EXPECT_EQ(S3ListParser::singleValue("UploadId", "<R><UploadId>cut"), std::nullopt);
}

// The store's own words from an error document: the root's Code and
// Message only; anything that is not an error document names nothing.
TEST(S3ListParser, ErrorDocument) {
  struct Case {
    const char* xml;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Code decides whether there is an error: without a Message the message is empty, but without a
  // Code there is no result. In the third case the nested Code comes first in the text and is
  // still passed over.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<Error><Code> InternalError </Code><Message>We encountered an internal "
       "error.</Message><RequestId>x</RequestId></Error>",
       std::pair<std::string, std::string>{"InternalError", "We encountered an internal error."}},
      {"<Error><Code>NoSuchUpload</Code></Error>", std::pair<std::string, std::string>{"NoSuchUpload", ""}},
      {"<Error><Details><Code>Inner</Code></Details><Code>Outer</Code><Message>a &amp; b</Message></Error>",
       std::pair<std::string, std::string>{"Outer", "a & b"}},
      {"<CompleteMultipartUploadResult><Code>X</Code></CompleteMultipartUploadResult>", std::nullopt},
      {"<Error><Message>no code</Message></Error>", std::nullopt},
      {"<html><body>Bad Gateway</body></html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto error = S3ListParser::parseError(c.xml);
    // This must end the test on a mismatch, because the block below reads c.expected whenever
    // error has a value.
    ASSERT_EQ(error.has_value(), c.expected.has_value()) << c.xml;
    if (error) {
      EXPECT_EQ(error->code, c.expected->first) << c.xml;
      EXPECT_EQ(error->message, c.expected->second) << c.xml;
    }
  }
}

}  // namespace
}  // namespace tessaly
