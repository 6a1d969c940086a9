#include "analysis/ReportFormatter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Iso8601.h"
#include "support/ScopedTimeZone.h"

namespace tessaly {
namespace {

TimePoint at(const char* iso) {
  return *Iso8601::parse(iso);
}

const std::string kHeavy(78, '=');
const std::string kLight(78, '-');

// Two sources (one read whole, one failed), a filter count, a spot check, two gaps (one with
// a note) and a verification error: every optional part of the report.
CoverageReport fullReport() {
  CoverageReport r;
  r.generatedAt = at("2025-03-01T08:33:20Z") + 0.75;
  SourceCoverage live;
  live.sourceID = "mac-live";
  live.owner = "alice";
  live.format = "liveChatDB";
  live.messagesIngested = 1204;
  live.attachmentsSeen = 37;
  live.range = DateRange{at("2023-01-15T12:00:00Z"), at("2025-02-28T23:30:00Z")};
  live.reachable = true;
  live.readWhole = "the database was replaced";
  SourceCoverage phone;
  phone.sourceID = "old-iphone";
  phone.owner = "alice";
  phone.format = "iosDeviceBackup";
  phone.error = "source unreachable: /backups/x: Permission denied";
  r.sources = {live, phone};
  CoverageGap g1;
  g1.owner = "alice";
  g1.start = at("2024-05-01T10:00:00Z");
  g1.end = at("2024-05-02T10:00:00Z");
  g1.days = 1;
  g1.note = "no registered source covers this window";
  CoverageGap g2;
  g2.owner = "bob";
  g2.start = at("2024-07-01T00:00:00Z");
  g2.end = at("2024-09-30T00:00:00Z");
  g2.days = 91;
  g2.kind = GapKind::quiet;
  r.gaps = {g1, g2};
  r.totalRowsRead = 1204;
  r.totalUniqueMessages = 5120;
  r.newThisRun = 12;
  r.duplicatesCollapsed = 1192;
  r.corroboratedMessages = 800;
  r.filteredOut = 3;
  r.attachmentsTotal = 40;
  r.attachmentsChecked = 10;
  r.attachmentsVerified = 9;
  r.attachmentsMissing = 1;
  r.verificationErrors = {"attachment abc: hash mismatch"};
  return r;
}

TEST(ReportFormatter, RunReportWithEveryPart) {
  test::ScopedTimeZone tz("UTC0");
  const std::string expected =
      "TESSALY \u2014 COVERAGE REPORT\n"
      "generated: 2025-03-01T08:33:20Z\n" +
      kHeavy +
      "\n"
      "\n"
      "SOURCES\n" +
      kLight +
      "\n"
      "[OK  ] mac-live  (owner: alice, format: liveChatDB)\n"
      "        messages read: 1204   attachments: 37\n"
      "        period: 2023-01-15 \u2192 2025-02-28\n"
      "        read whole: the database was replaced\n"
      "[FAIL] old-iphone  (owner: alice, format: iosDeviceBackup)\n"
      "        messages read: 0   attachments: 0\n"
      "        period: no dated messages\n"
      "        error: source unreachable: /backups/x: Permission denied\n"
      "\n"
      "MERGE\n" +
      kLight +
      "\n"
      "  rows read across all sources     : 1204\n"
      "  unique messages in vorp (total)  : 5120\n"
      "  new to the vorp THIS run         : 12\n"
      "  already in the vorp (collapsed)  : 1192\n"
      "  corroborated (in 2+ sources)     : 800\n"
      "  skipped by your filters          : 3\n"
      "    (not archived because a filter rule excluded them. Nothing already in the vorp was removed.)\n"
      "\n"
      "ATTACHMENTS\n" +
      kLight +
      "\n"
      "  SPOT-CHECK ONLY: hashed 10 of 40 stored objects\n"
      "  verified by hash (of checked)    : 9\n"
      "  missing on disk (of checked)     : 1\n"
      "  NOTE: this is a sample. Use --full-verify for a verdict covering every stored object.\n"
      "\n"
      "GAPS \u2014 WHAT IS *NOT* ARCHIVED\n" +
      kLight +
      "\n"
      "  ! alice: 2024-05-01 \u2192 2024-05-02  (1 days)\n"
      "      no registered source covers this window\n"
      "  ! bob: 2024-07-01 \u2192 2024-09-30  (91 days)\n"
      "\n"
      "ERRORS\n" +
      kLight +
      "\n"
      "  ! attachment abc: hash mismatch\n";
  EXPECT_EQ(ReportFormatter::text(fullReport()), expected);
}

TEST(ReportFormatter, EmptyRunReport) {
  test::ScopedTimeZone tz("UTC0");
  CoverageReport r;
  r.generatedAt = at("2025-01-02T03:04:05Z");
  const std::string expected =
      "TESSALY \u2014 COVERAGE REPORT\n"
      "generated: 2025-01-02T03:04:05Z\n" +
      kHeavy + "\n\nSOURCES\n" + kLight + "\n\nMERGE\n" + kLight +
      "\n"
      "  rows read across all sources     : 0\n"
      "  unique messages in vorp (total)  : 0\n"
      "  new to the vorp THIS run         : 0\n"
      "  already in the vorp (collapsed)  : 0\n"
      "  corroborated (in 2+ sources)     : 0\n"
      "\n"
      "ATTACHMENTS\n" +
      kLight +
      "\n"
      "  NOT CHECKED THIS RUN: run with --attachments to copy+verify attachment bytes\n"
      "  verified by hash (of checked)    : 0\n"
      "  missing on disk (of checked)     : 0\n"
      "\n"
      "GAPS \u2014 WHAT IS *NOT* ARCHIVED\n" +
      kLight +
      "\n"
      "  none detected in the ingested window\n";
  EXPECT_EQ(ReportFormatter::text(r), expected);
}

// The lines that appear or not depending on the figures.
TEST(ReportFormatter, ConditionalLines) {
  const std::string zeroNew =
      "    (0 new: every row this run already matched an existing guid \u2014 expected on a re-run or a --full "
      "rescan of a populated vorp)\n";
  const std::string filtered = "  skipped by your filters          : ";
  const std::string note = "  NOTE: this is a sample.";
  struct Case {
    const char* name;
    std::function<void(CoverageReport&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"nothing read, nothing new", [](CoverageReport& r) { r.totalRowsRead = 0, r.newThisRun = 0; }, {}, {zeroNew}},
      {"one row read, nothing new",
       [](CoverageReport& r) { r.totalRowsRead = 1, r.newThisRun = 0; },
       {"  new to the vorp THIS run         : 0\n" + std::string("  already in the vorp (collapsed)  : 1192\n") +
        zeroNew + "  corroborated (in 2+ sources)     : 800\n"},
       {}},
      {"filters absent", [](CoverageReport& r) { r.filteredOut.reset(); }, {}, {filtered, "(not archived"}},
      {"filters skipped none", [](CoverageReport& r) { r.filteredOut = 0; }, {}, {filtered, "(not archived"}},
      {"no attachments stored",
       [](CoverageReport& r) { r.attachmentsTotal = 0, r.attachmentsChecked = 0; },
       {"  NOT CHECKED THIS RUN: run with --attachments to copy+verify attachment bytes\n"
        "  verified by hash (of checked)    : 9\n"
        "  missing on disk (of checked)     : 1\n\n"},
       {note}},
      {"none of several checked",
       [](CoverageReport& r) { r.attachmentsTotal = 5, r.attachmentsChecked = 0; },
       {"  SPOT-CHECK ONLY: hashed 0 of 5 stored objects\n"},
       {note}},
      {"all checked",
       [](CoverageReport& r) { r.attachmentsTotal = 5, r.attachmentsChecked = 5; },
       {"  FULL SWEEP: hashed all 5 of 5 stored objects\n"},
       {note, "SPOT-CHECK"}},
      {"more checked than stored",
       [](CoverageReport& r) { r.attachmentsTotal = 5, r.attachmentsChecked = 7; },
       {"  FULL SWEEP: hashed all 7 of 5 stored objects\n"},
       {note}},
      {"no verification errors", [](CoverageReport& r) { r.verificationErrors.clear(); }, {}, {"ERRORS"}},
      {"negative figures", [](CoverageReport& r) { r.newThisRun = -2; }, {"THIS run         : -2\n"}, {zeroNew}},
  };
  test::ScopedTimeZone tz("UTC0");
  for (const Case& c : cases) {
    CoverageReport r = fullReport();
    c.change(r);
    const std::string text = ReportFormatter::text(r);
    for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s;
    for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s;
  }
}

TEST(ReportFormatter, NoErrorsMeansTheTextEndsWithTheGaps) {
  test::ScopedTimeZone tz("UTC0");
  CoverageReport r = fullReport();
  r.verificationErrors.clear();
  const std::string text = ReportFormatter::text(r);
  const std::string tail = "  ! bob: 2024-07-01 \u2192 2024-09-30  (91 days)\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ReportFormatter, DaysAreThoseOfTheMachinesTimeZoneButGeneratedIsUtc) {
  CoverageReport r = fullReport();
  r.generatedAt = at("2025-03-01T02:00:00Z");
  r.sources[0].range = DateRange{at("2024-05-01T02:00:00Z"), at("2024-06-30T23:00:00Z")};
  {
    test::ScopedTimeZone tz("<-05>5");
    const std::string text = ReportFormatter::text(r);
    EXPECT_NE(text.find("generated: 2025-03-01T02:00:00Z\n"), std::string::npos);
    EXPECT_NE(text.find("period: 2024-04-30 \u2192 2024-06-30\n"), std::string::npos) << text;
  }
  {
    test::ScopedTimeZone tz("<+03>-3");
    const std::string text = ReportFormatter::text(r);
    EXPECT_NE(text.find("generated: 2025-03-01T02:00:00Z\n"), std::string::npos);
    EXPECT_NE(text.find("period: 2024-05-01 \u2192 2024-07-01\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessaly
