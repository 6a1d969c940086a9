// The small records that cross the destination interface, and their texts.
#include <gtest/gtest.h>

#include <string>

#include "backup/BackupError.h"
#include "backup/BackupProgress.h"
#include "backup/HexByteStrings.h"
#include "backup/RemoteObject.h"
#include "backup/ResumeState.h"
#include "backup/UploadReceipt.h"
#include "common/JsonWriter.h"

namespace tessaly {
namespace {

TEST(BackupError, Descriptions) {
  EXPECT_STREQ(BackupError::notConfigured("no bucket").what(), "destination not configured: no bucket");
  EXPECT_STREQ(BackupError::http(403, "denied").what(), "HTTP 403: denied");
  EXPECT_STREQ(BackupError::transport("reset").what(), "transport: reset");
  EXPECT_STREQ(BackupError::verificationMismatch("a/vorp.db", "gone").what(), "verification failed for a/vorp.db: gone");
  EXPECT_STREQ(BackupError::plaintextLeak("a/vorp.db").what(),
               "REFUSING TO UPLOAD a/vorp.db: the payload is not encrypted");
  EXPECT_STREQ(BackupError::cancelled().what(), "cancelled");
}

TEST(BackupError, LongBodiesAreCutInTheDescriptionOnly) {
  // 401 characters, the first three of them two bytes each.
  const std::string body = "ééé" + std::string(398, 'x');
  const BackupError e = BackupError::http(500, body);
  EXPECT_EQ(std::string(e.what()), "HTTP 500: ééé" + std::string(397, 'x'));
  EXPECT_EQ(e.text(), body);
  EXPECT_EQ(e.statusCode(), 500);
}

TEST(BackupProgress, Fraction) {
  EXPECT_EQ((BackupProgress{"k", 5, 0, 1, 0}.fraction()), 0.0);
  EXPECT_EQ((BackupProgress{"k", 50, 40, 1, 0}.fraction()), 1.0);
  EXPECT_EQ((BackupProgress{"k", 10, 40, 1, 0}.fraction()), 0.25);
}

TEST(ResumeState, JsonRoundTrip) {
  ResumeState withoutID{std::nullopt, {{3, "etag-3"}, {12, "etag-12"}}, 33554432, false};
  const Json j = toJson(withoutID);
  EXPECT_EQ(JsonWriter::compact(j),
            R"({"complete":false,"completedParts":{"12":"etag-12","3":"etag-3"},"uploadedBytes":33554432})");
  EXPECT_EQ(fromJson<ResumeState>(j), withoutID);

  const ResumeState withID{"upload-1", {}, 0, true};
  EXPECT_EQ(fromJson<ResumeState>(toJson(withID)), withID);
}

TEST(ResumeState, RefusesIncompleteOrMalformedRecords) {
  const char* bad[] = {
      R"({"completedParts":{},"uploadedBytes":1})",
      R"({"completedParts":{},"complete":false})",
      R"({"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{"x":"t"},"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{"0":"t"},"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{"01":"t"},"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{"1":5},"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{},"uploadedBytes":-1,"complete":false})",
      R"({"completedParts":[],"uploadedBytes":1,"complete":false})",
      R"({"completedParts":{},"uploadedBytes":1,"complete":"no"})",
      R"([])",
  };
  for (const char* text : bad)
    EXPECT_THROW(fromJson<ResumeState>(JsonRead::parse(text)), JsonDecodeError) << text;
}

TEST(RemoteObject, JsonLeavesOutAnAbsentDate) {
  const RemoteObject object{"tessaly/ab/cd/abcd", 48, std::nullopt};
  EXPECT_EQ(JsonWriter::compact(toJson(object)), R"({"key":"tessaly\/ab\/cd\/abcd","size":48})");
  EXPECT_EQ(fromJson<RemoteObject>(toJson(object)), object);
  EXPECT_EQ(RemoteObjectHash{}(object), RemoteObjectHash{}(RemoteObject{"tessaly/ab/cd/abcd", 48, std::nullopt}));
}

TEST(UploadReceipt, VerifiedOnlyAfterAFullReadBack) {
  UploadReceipt r{"a/vorp.db", "t/ab/cd/abcd", 10, 43, UploadReceipt::Verification::presence, std::nullopt, true};
  EXPECT_FALSE(r.verified());
  const Json j = toJson(r);
  EXPECT_EQ(j["verification"], "presence");
  EXPECT_FALSE(j.contains("remoteDigest"));
  EXPECT_EQ(fromJson<UploadReceipt>(j), r);
  r.verification = UploadReceipt::Verification::fullReadBack;
  EXPECT_TRUE(r.verified());
}

TEST(HexByteStrings, TwoLowerCaseDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexByteStrings(bytes), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
  EXPECT_TRUE(hexByteStrings({}).empty());
}

}  // namespace
}  // namespace tessaly
