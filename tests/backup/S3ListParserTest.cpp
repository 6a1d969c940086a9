// The readers of S3's XML answers.

#include <gtest/gtest.h>

#include "backup/S3ListParser.h"

namespace tessaly {
namespace {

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
  ASSERT_EQ(page.objects.size(), 3u);
  EXPECT_EQ(page.objects[0], (RemoteObject{"a&b", 12, TimePoint::fromSeconds(1255369830)}));
  EXPECT_EQ(page.objects[1], (RemoteObject{"c", 0, std::nullopt}));
  EXPECT_EQ(page.objects[2], (RemoteObject{"d", -3, TimePoint::fromSeconds(1255369830)}));
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextContinuationToken, "tok");
}

TEST(S3ListParser, TruncationFlagIsExactlyLowerCaseTrue) {
  for (const char* text : {"True", "1", "", "TRUE"}) {
    EXPECT_FALSE(S3ListParser::parsePage(std::string("<L><IsTruncated>") + text + "</IsTruncated></L>").isTruncated);
  }
}

TEST(S3ListParser, MalformedTailKeepsWhatCameBefore) {
  const auto page = S3ListParser::parsePage(
      "<ListBucketResult><Contents><Key>a</Key><Size>1</Size></Contents><Contents><Key>b</Key><Size>2<<<");
  ASSERT_EQ(page.objects.size(), 1u);
  EXPECT_EQ(page.objects[0].key, "a");
  EXPECT_TRUE(S3ListParser::parsePage("").objects.empty());
  EXPECT_TRUE(S3ListParser::parsePage("not xml").objects.empty());
}

TEST(S3ListParser, SingleValue) {
  const std::string xml =
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><UploadId>\n  id-1  </UploadId><UploadId>id-2</UploadId>"
      "</InitiateMultipartUploadResult>";
  EXPECT_EQ(S3ListParser::singleValue("UploadId", xml), "id-1");
  EXPECT_EQ(S3ListParser::singleValue("Missing", xml), std::nullopt);
  EXPECT_EQ(S3ListParser::singleValue("UploadId", "<R><UploadId>cut"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
