// JSON forms of the shared records: round trips, optional keys left out,
// every required key enforced, unknown enumeration texts refused.
#include <gtest/gtest.h>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/OwnerCoverage.h"
#include "common/JsonWriter.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "records/VorpAttachment.h"
#include "records/VorpError.h"
#include "records/VorpMessage.h"

#include "support/ArchiveRunTest.h"

namespace tessaly {
namespace {

using test::makeSource;

const TimePoint t1 = TimePoint::fromSeconds(1714534200);  // 2024-05-01T03:30:00Z
// 2024-06-01T03:30:00Z, exactly 31 days after t1, which is the length the sample gaps state.
const TimePoint t2 = TimePoint::fromSeconds(1717212600);

// Removing any one required key (at the top level) makes the read fail;
// removing an optional one does not.
template <typename T>
void expectKeyRules(const Json& full, const std::vector<std::string>& optionalKeys) {
  // Only keys present in full are tried. A sample must therefore have its optional fields set, or
  // their names in optionalKeys go untested.
  for (auto it = full.begin(); it != full.end(); ++it) {
    SCOPED_TRACE(it.key());
    // A fresh copy each round, so that exactly one key is missing at a time and a failure can be
    // laid to it.
    Json without = full;
    without.erase(it.key());
    const bool optional = std::find(optionalKeys.begin(), optionalKeys.end(), it.key()) != optionalKeys.end();
    if (optional) {
      EXPECT_NO_THROW(fromJson<T>(without));
      // An optional key may also be present with null, which has to read as well as a missing one.
      Json nulled = full;
      nulled[it.key()] = nullptr;
      EXPECT_NO_THROW(fromJson<T>(nulled));
    } else {
      EXPECT_THROW(fromJson<T>(without), JsonDecodeError);
    }
  }
}

// The four required values come first, then all five optional ones, so that the key rules can try
// each of them.
Source fullSource() {
  return Source{"ios-ABC", "alice", "/backups/ABC", SourceFormat::iosDeviceBackup, "Alice's phone",
                700000000000000000LL, t1, "encrypted", 4321};
}

TEST(SourceJson, RoundTripAndKeyRules) {
  const Source s = fullSource();
  const Json j = toJson(s);
  EXPECT_EQ(j["format"], "iosDeviceBackup");
  EXPECT_EQ(j["lastIngestedAt"], "2024-05-01T03:30:00Z");
  EXPECT_EQ(fromJson<Source>(j), s);
  EXPECT_EQ(j["lastIngestedRowID"], 4321);
  expectKeyRules<Source>(j, {"label", "lastIngestedWatermark", "lastIngestedAt", "noteworthy", "lastIngestedRowID"});
}

TEST(SourceJson, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
  Source s = makeSource("a", "alice", "/x", SourceFormat::htmlExport);
  const Json j = toJson(s);
  // Just the four values given to makeSource. An unset optional gets no key at all, not a null.
  EXPECT_EQ(j.size(), 4u);
  EXPECT_EQ(fromJson<Source>(j), s);
}

TEST(SourceJson, UnknownFormatAndWrongKindsFail) {
  Json j = toJson(fullSource());
  // Names are matched whole: "ios" is refused although "iosDeviceBackup" begins with it.
  for (const char* bad : {"MacosMessagesFolder", "", "ios"}) {
    j["format"] = bad;
    EXPECT_THROW(fromJson<Source>(j), JsonDecodeError) << bad;
  }
  // Start again from a good record. With the bad format still in j, the read would throw whatever
  // the watermark held.
  j = toJson(fullSource());
  // A number written as text is not converted.
  j["lastIngestedWatermark"] = "12";
  EXPECT_THROW(fromJson<Source>(j), JsonDecodeError);
  j = toJson(fullSource());
  j["lastIngestedAt"] = "2024-05-01T03:30:00.5Z";  // only whole seconds
  EXPECT_THROW(fromJson<Source>(j), JsonDecodeError);
}

TEST(SourceFormat, DerivedPaths) {
  // The trailing slash matters here: an export's path comes back untouched, while a file name
  // added to "/p/" must not double the slash.
  Source s = makeSource("x", "o", "/p/", SourceFormat::htmlExport);
  EXPECT_EQ(s.databasePath(), "/p/");
  EXPECT_FALSE(s.attachmentRoot());
  s.format = SourceFormat::iosBackupNoMessages;
  EXPECT_EQ(s.databasePath(), "/p/Manifest.db");
  EXPECT_EQ(s.attachmentRoot(), "/p/");
  // This format still has a database path and an attachment root, so having paths does not mean
  // that there are messages to read.
  EXPECT_FALSE(SourceFormats::facts(s.format).yieldsMessages());
  s.format = SourceFormat::liveChatDB;
  s.path = "/";
  EXPECT_EQ(s.databasePath(), "/chat.db");
  // An empty path gives a relative name. Putting a slash in front regardless would give
  // "/Attachments", at the root of the disk.
  s.path = "";
  EXPECT_EQ(s.attachmentRoot(), "Attachments");
  EXPECT_EQ(SourceFormats::allCases.size(), 5u);
  EXPECT_FALSE(SourceFormats::fromRawValue("livechatdb"));
}

TEST(VorpMessageJson, RoundTripAndKeyRules) {
  // All six optional fields are filled, so each has a key for expectKeyRules to remove and to set
  // to null.
  VorpMessage m{"G1", "alice", "hi / there", t1, 700000000, true, "+15551234567", "chat1", "Family", "iMessage",
                {"A1", "A2"}, {"src-a", "src-b"}};
  const Json j = toJson(m);
  EXPECT_EQ(fromJson<VorpMessage>(j), m);
  expectKeyRules<VorpMessage>(j, {"text", "date", "handle", "chatIdentifier", "chatDisplayName", "service"});
}

TEST(VorpAttachment, ConstructionRuleAndJson) {
  // The last argument is hadSourceFile. Passed as nullopt it is worked out from the source path:
  // true for A1, which has one, false for A2, which has none. A value that is given wins, so A3
  // stays false despite its path "p".
  VorpAttachment withPath("A1", "~/Library/Messages/Attachments/x.jpg", "x.jpg", "image/jpeg", 1234, "alice",
                          {"s"}, "G1", std::nullopt);
  EXPECT_EQ(withPath.hadSourceFile, true);
  EXPECT_FALSE(withPath.transferFinished.has_value());
  // The constructor leaves this unset. It is set here so that its key is written and comes under
  // the key rules below.
  withPath.transferFinished = false;
  VorpAttachment without("A2", std::nullopt, std::nullopt, std::nullopt, 0, "alice", {}, std::nullopt, std::nullopt);
  EXPECT_EQ(without.hadSourceFile, false);
  VorpAttachment given("A3", "p", std::nullopt, std::nullopt, 0, "alice", {}, std::nullopt, false);
  EXPECT_EQ(given.hadSourceFile, false);

  const Json j = toJson(withPath);
  EXPECT_EQ(fromJson<VorpAttachment>(j), withPath);
  expectKeyRules<VorpAttachment>(
      j, {"sourcePath", "originalFilename", "mimeType", "messageGUID", "hadSourceFile", "transferFinished"});
  // The reader does not apply the constructor's rule: sourcePath is still in this JSON, yet the
  // missing flag reads back as unknown rather than true.
  Json noFlag = j;
  noFlag.erase("hadSourceFile");
  EXPECT_FALSE(fromJson<VorpAttachment>(noFlag).hadSourceFile.has_value());
}

// Alice's source as a run saw it: reachable unless an error is given.
SourceCoverage sourceCoverage(std::string id, std::string format, int64_t messages, int64_t attachments,
                              std::optional<DateRange> range, std::optional<std::string> error) {
  SourceCoverage s;
  s.sourceID = std::move(id);
  s.owner = "alice";
  s.format = std::move(format);
  s.messagesIngested = messages;
  s.attachmentsSeen = attachments;
  s.range = range;
  // Any error, even an empty text, makes the source unreachable. This is read before error is
  // moved from on the next line.
  s.reachable = !error;
  s.error = std::move(error);
  return s;
}

CoverageReport sampleReport() {
  CoverageReport r;
  r.generatedAt = t2;
  r.sources.push_back(sourceCoverage("a", "liveChatDB", 10, 2, DateRange{t1, t2}, std::nullopt));
  r.sources.push_back(sourceCoverage("b", "htmlExport", 0, 0, std::nullopt, "unreachable"));
  // The text in the list is two dates joined by a UTF-8 right arrow. The literal is split after
  // \x92 because a hex escape takes in every hex digit that follows, and would swallow the 2024 of
  // the second date.
  r.gaps.push_back(CoverageGap{"alice",
                               t1,
                               t2,
                               31,
                               GapKind::quiet,
                               "note",
                               {"2024-05-01\xE2\x86\x92"
                                "2024-06-01"},
                               std::nullopt});
  // The totals agree with each other: 10 rows read less 1 duplicate leaves 9 unique messages.
  r.totalUniqueMessages = 9;
  r.totalRowsRead = 10;
  r.duplicatesCollapsed = 1;
  r.newThisRun = 9;
  r.corroboratedMessages = 1;
  r.attachmentsVerified = 2;
  r.attachmentsMissing = 0;
  r.attachmentsChecked = 2;
  r.attachmentsTotal = 2;
  r.verificationErrors = {"one"};
  r.filteredOut = 0;
  r.attachmentsNotStored = 1;
  r.attachmentsAwaited = 3;
  r.attachmentsBeingWritten = 1;
  // These flags are written only when true and the two lists below only when they hold something,
  // so the sample needs them set for their keys to appear.
  r.registryNotSaved = true;
  r.archiveNotSynced = true;
  r.archiveDamaged = true;
  r.damagedAttachmentObjects = {"0123456789abcdef0123456789abcdef"};
  r.attachmentRepairsNotWritten = {"0123456789abcdef0123456789abcdef"};
  return r;
}

TEST(CoverageReportJson, RoundTripAndKeyRules) {
  const Json j = toJson(sampleReport());
  const CoverageReport back = fromJson<CoverageReport>(j);
  // Comparing JSON with JSON would miss a field that toJson forgot, as it would be absent from
  // both sides. The flags are therefore also checked by name.
  EXPECT_EQ(toJson(back), j);
  EXPECT_EQ(j["registryNotSaved"], true);
  EXPECT_EQ(j["archiveNotSynced"], true);
  EXPECT_EQ(j["archiveDamaged"], true);
  expectKeyRules<CoverageReport>(
      j, {"filteredOut", "attachmentsNotStored", "attachmentsAwaited", "attachmentsBeingWritten", "registryNotSaved",
          "archiveNotSynced", "archiveDamaged", "damagedAttachmentObjects", "attachmentRepairsNotWritten"});
  expectKeyRules<SourceCoverage>(j["sources"][0], {"range", "error"});
  expectKeyRules<DateRange>(j["sources"][0]["range"], {});
  expectKeyRules<CoverageGap>(j["gaps"][0], {"note"});

  // A nested required key missing fails the whole report.
  Json nested = j;
  // A range may be left out as a whole, but one that is present needs both ends.
  nested["sources"][0]["range"].erase("end");
  EXPECT_THROW(fromJson<CoverageReport>(nested), JsonDecodeError);
  // Back to the intact report, so that the unknown kind is the only thing wrong with it.
  nested = j;
  nested["gaps"][0]["kind"] = "silent";
  EXPECT_THROW(fromJson<CoverageReport>(nested), JsonDecodeError);
}

TEST(CoverageReportJson, OptionalsAndEmptyLists) {
  CoverageReport r = sampleReport();
  r.filteredOut.reset();
  r.attachmentsNotStored.reset();
  r.attachmentsAwaited.reset();
  r.attachmentsBeingWritten.reset();
  r.registryNotSaved = false;
  r.archiveNotSynced = false;
  r.archiveDamaged = false;
  r.damagedAttachmentObjects.clear();
  r.attachmentRepairsNotWritten.clear();
  r.sources = {sourceCoverage("a", "liveChatDB", 0, 0, std::nullopt, std::nullopt)};
  r.gaps.clear();
  const Json j = toJson(r);
  EXPECT_FALSE(j.contains("filteredOut"));
  EXPECT_FALSE(j.contains("attachmentsNotStored"));
  EXPECT_FALSE(j.contains("attachmentsAwaited"));  // as in reports of older runs
  EXPECT_FALSE(j.contains("registryNotSaved"));  // as in reports of older runs
  EXPECT_FALSE(j.contains("archiveNotSynced"));
  EXPECT_FALSE(j.contains("archiveDamaged"));
  EXPECT_FALSE(j.contains("damagedAttachmentObjects"));
  EXPECT_FALSE(j.contains("attachmentsBeingWritten"));  // as in reports of older runs
  EXPECT_FALSE(j.contains("attachmentRepairsNotWritten"));
  // With neither range nor error, six keys remain: the id, owner, format, two counts and
  // reachable.
  EXPECT_EQ(j["sources"][0].size(), 6u);
  // gaps is a required key, so an empty list is still written, unlike the lists of damaged objects
  // and unwritten repairs above.
  EXPECT_EQ(j["gaps"], Json::array());
  EXPECT_FALSE(fromJson<CoverageReport>(j).filteredOut);
  // Null must read as not counted, which differs from the zero that sampleReport sets.
  Json nulled = j;
  nulled["filteredOut"] = nullptr;
  EXPECT_FALSE(fromJson<CoverageReport>(nulled).filteredOut);
  // Unknown keys are ignored.
  nulled["somethingNew"] = 1;
  EXPECT_NO_THROW(fromJson<CoverageReport>(nulled));
}

TEST(DateRangeRecord, KeepsOrderAndCompares) {
  // The ends are stored as given; nothing swaps them when start is the later one.
  DateRange backwards{t2, t1};
  EXPECT_EQ(backwards.start, t2);
  // The extra parentheses are needed: braces do not shield the comma in {t1, t2} from the macro,
  // which would see too many arguments.
  EXPECT_EQ((DateRange{t1, t2}), (DateRange{t1, t2}));
  EXPECT_EQ(std::hash<DateRange>{}(DateRange{t1, t2}), std::hash<DateRange>{}(DateRange{t1, t2}));
}

// A source safe to delete, every count distinct and its lists empty.
SourceDeletionReport sourceDeletion() {
  SourceDeletionReport s;
  s.sourceID = "a";
  s.owner = "alice";
  s.path = "/p";
  s.format = "liveChatDB";
  // The counts are not meant to add up (3 unique out of 1 in the source). Being distinct, they
  // make the round trip fail if only the writer or only the reader mixes two of them up.
  s.messagesInSource = 1;
  s.messagesInVorp = 2;
  s.messagesUniqueToSource = 3;
  s.attachmentsInSource = 4;
  s.attachmentsInVorp = 5;
  s.attachmentsUniqueToSource = 6;
  s.attachmentsHashVerified = 7;
  s.verdict = DeletionVerdict::safeToDelete;
  s.reasons = {"ok"};
  return s;
}

TEST(AnalysisRecordsJson, OwnerCoverageAndDeletionReport) {
  OwnerCoverage c{"alice",
                  t1,
                  t2,
                  12,
                  {CoveredPeriod{t1, t2, 12}},
                  {CoverageGap{"alice", t1, t2, 31, GapKind::trailing, std::nullopt, {}, std::nullopt}}};
  Json j = toJson(c);
  EXPECT_EQ(fromJson<OwnerCoverage>(j), c);
  expectKeyRules<OwnerCoverage>(j, {"firstMessage", "lastMessage"});
  expectKeyRules<CoveredPeriod>(j["covered"][0], {});

  DeletionSafetyReport d{t1, {sourceDeletion()}, {"warn"}};
  j = toJson(d);
  // The verdict's stored text is not spelled like its enumerator safeToDelete, so renaming one
  // must not change the other.
  EXPECT_EQ(j["sources"][0]["verdict"], "SAFE_TO_DELETE");
  EXPECT_FALSE(j["sources"][0].contains("approximateBytes"));
  EXPECT_EQ(fromJson<DeletionSafetyReport>(j), d);
  EXPECT_EQ(d.safeCount(), 1);
  expectKeyRules<DeletionSafetyReport>(j, {});
  expectKeyRules<SourceDeletionReport>(j["sources"][0], {"approximateBytes"});
  // A near miss is refused, not taken for the verdict it resembles.
  j["sources"][0]["verdict"] = "SAFE";
  EXPECT_THROW(fromJson<DeletionSafetyReport>(j), JsonDecodeError);
}

TEST(VorpErrorText, PrefixAndDetail) {
  // what() points into a temporary error, so the text has to be compared within the same
  // expression; a pointer kept for later would dangle.
  EXPECT_STREQ(VorpError::sourceUnreachable("/a/b").what(), "source unreachable: /a/b");
  // An empty detail keeps the colon and the space after the prefix.
  EXPECT_STREQ(VorpError::sourceUnreachable("").what(), "source unreachable: ");
  EXPECT_STREQ(VorpError::sqlite("x").what(), "sqlite: x");
  EXPECT_STREQ(VorpError::destinationNotMounted("d").what(), "destination volume not mounted: d");
  EXPECT_STREQ(VorpError::blobMissing("b").what(), "blob missing: b");
  EXPECT_STREQ(VorpError::verificationFailed("v").what(), "verification failed: v");
  EXPECT_STREQ(VorpError::registryNotFound("r").what(), "registry not found: r");
}

}  // namespace
}  // namespace tessaly
