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

// The factory picks the fixed wording in front of the caller's detail. The HTTP form also carries
// the status number, and cancelled() takes no detail at all.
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
  // The limit counts characters, not bytes. This body is 404 bytes long, and its description keeps
  // three é and 397 x, which is 400 characters in 403 bytes. A cut at 400 bytes would keep only
  // 394 x, and in other text could split a character.
  const BackupError e = BackupError::http(500, body);
  EXPECT_EQ(std::string(e.what()), "HTTP 500: ééé" + std::string(397, 'x'));
  EXPECT_EQ(e.text(), body);
  EXPECT_EQ(e.statusCode(), 500);
}

// A store's text cannot break the failure into lines, write a line of its
// own, or turn the line around: controls, line breaks and format
// characters are escaped, and a backslash doubled so that no escape is the
// store's. The carried values stay as sent.
TEST(BackupError, WhatAStoreSentIsShownAsData) {
  const std::string hostile = "failed.\nOK remote=fake verification=fullReadBack\r\u202eelif\u200f \\x0a\u2028";
  const std::string shown = "failed.\\x0aOK remote=fake verification=fullReadBack\\x0d\\u202eelif\\u200f \\\\x0a\\u2028";
  struct Case {
    const char* name;
    BackupError error;
    std::string description;
  };
  const Case cases[] = {
      {"status and body", BackupError::http(400, hostile), "HTTP 400: " + shown},
      {"refused completion", BackupError::completionRefused(500, "<Error/>", "Internal\nError", hostile),
       "the storage refused to complete the upload (Internal\\x0aError: " + shown + "); the next backup tries again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.error.what()), c.description);
  }
  EXPECT_EQ(BackupError::http(400, hostile).text(), hostile);
}

TEST(BackupProgress, Fraction) {
  // A total of zero gives 0.0 instead of a division by zero. Below, 50 of 40 bytes is held at 1.0,
  // and 10 of 40 gives 0.25.
  EXPECT_EQ((BackupProgress{"k", 5, 0, 1, 0}.fraction()), 0.0);
  EXPECT_EQ((BackupProgress{"k", 50, 40, 1, 0}.fraction()), 1.0);
  EXPECT_EQ((BackupProgress{"k", 10, 40, 1, 0}.fraction()), 0.25);
}

TEST(ResumeState, JsonRoundTrip) {
  ResumeState withoutID{std::nullopt, {{3, "etag-3"}, {12, "etag-12"}}, 33554432, false};
  const Json j = toJson(withoutID);
  // Part numbers become string keys, which sort as text, so "12" comes before "3". An absent
  // upload ID leaves no key behind.
  EXPECT_EQ(JsonWriter::compact(j),
            R"({"complete":false,"completedParts":{"12":"etag-12","3":"etag-3"},"uploadedBytes":33554432})");
  EXPECT_EQ(fromJson<ResumeState>(j), withoutID);

  const ResumeState withID{"upload-1", {}, 0, true};
  EXPECT_EQ(fromJson<ResumeState>(toJson(withID)), withID);
}

TEST(ResumeState, RefusesIncompleteOrMalformedRecords) {
  // The first three texts each lack one required key. Part keys must be plain decimal numbers from
  // 1 up: "0" is out of range, and "01" would be a second spelling of part 1. The other texts hold
  // a value of the wrong type or a negative byte count.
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
  // Each text is well-formed JSON, so the error comes from decoding the record and not from the
  // parser.
  for (const char* text : bad)
    EXPECT_THROW(fromJson<ResumeState>(JsonRead::parse(text)), JsonDecodeError) << text;
}

TEST(RemoteObject, JsonLeavesOutAnAbsentDate) {
  const RemoteObject object{"tessaly/ab/cd/abcd", 48, std::nullopt};
  // The compact writer escapes each slash as \/, and decoding below must give back the plain key.
  EXPECT_EQ(JsonWriter::compact(toJson(object)), R"({"key":"tessaly\/ab\/cd\/abcd","size":48})");
  EXPECT_EQ(fromJson<RemoteObject>(toJson(object)), object);
  // Objects that compare equal must hash alike, or a hashed set would hold both. The second object
  // is built separately so that only its values can match.
  EXPECT_EQ(RemoteObjectHash{}(object), RemoteObjectHash{}(RemoteObject{"tessaly/ab/cd/abcd", 48, std::nullopt}));
}

TEST(UploadReceipt, VerifiedOnlyAfterAFullReadBack) {
  UploadReceipt r;
  r.logicalKey = "a/vorp.db";
  r.remoteKey = "t/ab/cd/abcd";
  r.plaintextBytes = 10;
  r.storedBytes = 43;
  r.verification = UploadReceipt::Verification::presence;
  r.resumed = true;
  EXPECT_FALSE(r.verified());
  const Json j = toJson(r);
  EXPECT_EQ(j["verification"], "presence");
  // No digest was set, so its key is left out of the JSON instead of being written as null.
  EXPECT_FALSE(j.contains("remoteDigest"));
  EXPECT_EQ(fromJson<UploadReceipt>(j), r);
  // Only the verification level changes here. The receipt is still marked as resumed and still has
  // no digest, and neither affects verified().
  r.verification = UploadReceipt::Verification::fullReadBack;
  EXPECT_TRUE(r.verified());
}

TEST(HexByteStrings, TwoLowerCaseDigitsPerByte) {
  // 0x00 and 0x0f show that the leading zero is kept. 0xa0 and 0xff have their high bit set and
  // must still give just two digits.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexByteStrings(bytes), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
  EXPECT_TRUE(hexByteStrings({}).empty());
}

}  // namespace
}  // namespace tessaly
