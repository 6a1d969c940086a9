// The commands that run the archiving engine and report on it: scan, ingest,
// status, run in-process with their output captured byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "analysis/HealthAlertPolicy.h"
#include "analysis/ReportFormatter.h"
#include "analysis/ScheduledRunLog.h"
#include "common/JsonWriter.h"
#include "ingest/AttachmentStore.h"
#include "ingest/FilterSet.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "support/FailingSyncVfs.h"
#include "support/FolderDigest.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using test::QxctlResult;
using test::readText;
using test::runQxctl;
using test::makeSource;
using test::writeRegistry;

const std::string kUsage = std::string(UsageText::text()) + "\n";

// The report the command printed: the formatter's text, which ends in a
// line feed, printed with one more.
std::string printedReport(const CoverageReport& report) {
  return ReportFormatter::text(report) + "\n";
}

// The figures of one source's lines in the report.
std::string sourceLines(const std::string& id, const std::string& owner, const std::string& format, int64_t messages,
                        int64_t attachments) {
  return "[OK  ] " + id + "  (owner: " + owner + ", format: " + format +
         ")\n        messages read: " + std::to_string(messages) + "   attachments: " + std::to_string(attachments) +
         "\n";
}

class ArchivingCommands : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  tessaly::test::ScopedTimeZone utc{"UTC0"};
  // Scan's scratch stores go here, so a test can see that none is left.
  test::ScopedEnvironmentVariable tmp{"TMPDIR", dir.file("tmp")};
  // The settings folder the commands fall back on, kept inside the test.
  test::ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", dir.file("share")};
  std::string registryPath = dir.file("settings/sources.json");
  std::string dest = dir.file("archive");
  std::string macFolder = dir.file("sources/mac");

  void SetUp() override { fs::create_directories(dir.file("tmp")); }

  // One Messages folder of `messages` messages (three conversations) and
  // `attachments` attachment files, registered for alice.
  fixture::GeneratedMessages registerMessagesFolder(int64_t messages, int64_t attachments) {
    auto generated = test::makeMessagesFolder(macFolder, messages, attachments);
    writeRegistry(registryPath, {makeSource("mac", "alice", macFolder, SourceFormat::macosMessagesFolder)});
    return generated;
  }

  std::optional<CoverageReport> status() const { return VorpEngine::readStatus(dest + "/STATUS.json"); }
};

// --- scan --------------------------------------------------------------------

TEST_F(ArchivingCommands, ScanReportsWhatARunWouldFindAndWritesNothing) {
  registerMessagesFolder(120, 6);
  const std::string registryBefore = readText(registryPath);
  const auto sourcesBefore = tessaly::test::folderDigest(dir.file("sources"));

  const QxctlResult r = runQxctl({"scan", "--registry", registryPath});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("TESSALY \u2014 COVERAGE REPORT\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(sourceLines("mac", "alice", "macosMessagesFolder", 120, 6)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  NOT CHECKED THIS RUN: run with --attachments"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");

  EXPECT_EQ(readText(registryPath), registryBefore);
  EXPECT_EQ(tessaly::test::folderDigest(dir.file("sources")), sourcesBefore);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));  // the scratch folder is gone
}

TEST_F(ArchivingCommands, ScanReadsFromTheStoredWatermarkOnlyWhenSinceIsGiven) {
  const auto generated = registerMessagesFolder(100, 0);
  // A first ingest of 40 rows leaves the watermark at the 40th message.
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--limit", "40"}).status, 0);
  const std::string registryBefore = readText(registryPath);
  const int64_t stored = *SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark;
  // One message a minute: the rows after the stored watermark.
  const int64_t step = (*generated.lastRawDate - *generated.firstRawDate) / 99;
  const int64_t afterStored = 99 - (stored - *generated.firstRawDate) / step;
  ASSERT_GE(afterStored, 60);
  ASSERT_LT(afterStored, 100);

  const std::vector<std::pair<std::vector<std::string>, int64_t>> cases = {
      {{}, 100},                                                            // a full rescan
      {{"--since", "0"}, afterStored},                                      // never moves a watermark back
      {{"--since", "soon"}, afterStored},                                   // unreadable, but given
      {{"--since", std::to_string(stored + 50 * step)}, afterStored - 50},  // moves it forward, in memory
      {{"--limit", "7"}, 7},
      {{"--since", "0", "--limit", "7"}, 7},
  };
  for (const auto& [extra, read] : cases) {
    std::vector<std::string> args{"scan", "--registry", registryPath};
    args.insert(args.end(), extra.begin(), extra.end());
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(extra);
    EXPECT_NE(r.out.find(sourceLines("mac", "alice", "macosMessagesFolder", read, 0)), std::string::npos)
        << testing::PrintToString(extra) << r.out;
    EXPECT_EQ(readText(registryPath), registryBefore) << testing::PrintToString(extra);
  }
}

TEST_F(ArchivingCommands, ScanFailuresAndMissingOptions) {
  const QxctlResult missing = runQxctl({"scan", "--registry", registryPath});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("ERROR: registry not found: " + registryPath, 0), 0u);

  for (const auto& args : {std::vector<std::string>{"scan"}, std::vector<std::string>{"scan", "--registry"}}) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// --- ingest ------------------------------------------------------------------

TEST_F(ArchivingCommands, IngestArchivesCopiesAttachmentsAndRecordsTheRun) {
  registerMessagesFolder(90, 6);
  const QxctlResult r =
      runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments", "--machine-id", "lab/mini"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto report = status();
  ASSERT_TRUE(report);
  EXPECT_EQ(r.out, printedReport(*report));
  EXPECT_EQ(report->totalUniqueMessages, 90);
  EXPECT_EQ(report->attachmentsTotal, 6);
  EXPECT_EQ(report->attachmentsVerified, 6);
  EXPECT_TRUE(fs::exists(dest + "/alice/vorp.db"));
  EXPECT_TRUE(VorpEngine::readStatus(dest + "/machines/lab_mini.json"));
  EXPECT_TRUE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark);

  // A second run of the same computer finds nothing new; --full reads
  // everything again.
  const QxctlResult again =
      runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--machine-id", "lab/mini"});
  ASSERT_EQ(again.status, 0);
  EXPECT_NE(again.out.find(sourceLines("mac", "alice", "macosMessagesFolder", 0, 0)), std::string::npos);
  const QxctlResult full = runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--full"});
  ASSERT_EQ(full.status, 0);
  EXPECT_EQ(status()->duplicatesCollapsed, 90);
  EXPECT_EQ(status()->newThisRun, 0);
}

TEST_F(ArchivingCommands, IngestSpotChecksFiftyObjectsUnlessAFullVerificationIsAsked) {
  registerMessagesFolder(120, 60);
  const QxctlResult spot = runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments"});
  ASSERT_EQ(spot.status, 0) << spot.err;
  EXPECT_EQ(status()->attachmentsChecked, 50);
  EXPECT_NE(spot.out.find("  SPOT-CHECK ONLY: hashed 50 of 60 stored objects\n"), std::string::npos);

  const QxctlResult full =
      runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments", "--full-verify"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(status()->attachmentsChecked, 60);
  EXPECT_NE(full.out.find("  FULL SWEEP: hashed all 60 of 60 stored objects\n"), std::string::npos);
}

TEST_F(ArchivingCommands, IngestAppliesTheFilterFile) {
  registerMessagesFolder(90, 0);
  FilterSet filters;
  filters.global.push_back(
      FilterRule{"r1", FilterRule::Kind::contains, "example.com", FilterRule::Effect::exclude, std::nullopt, true});
  filters.save(dir.file("settings/filters.json"), false);

  const QxctlResult r =
      runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--filters", dir.file("settings/filters.json")});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto report = status();
  ASSERT_TRUE(report && report->filteredOut);
  EXPECT_GT(*report->filteredOut, 0);
  EXPECT_EQ(report->totalUniqueMessages + *report->filteredOut, 90);
  EXPECT_NE(r.out.find("skipped by your filters"), std::string::npos);
}

TEST_F(ArchivingCommands, IngestWarnsOnceAboutAFilterFileItCannotReadAndArchivesEverything) {
  registerMessagesFolder(30, 0);
  // A folder at the path: root reads any file, so this is how a test makes
  // one that exists but cannot be read.
  const std::string folderAtPath = dir.file("settings/filters-folder.json");
  fs::create_directories(folderAtPath);
  const std::string broken = dir.file("settings/filters-broken.json");
  tessaly::test::writeFile(broken, "{\"global\": [");

  struct Case {
    std::string path;
    std::string reason;  // empty: only the start and end of the line are known
  };
  for (const Case& c : {Case{folderAtPath, "the file exists but could not be opened"}, Case{broken, ""}}) {
    fs::remove_all(dest);
    const QxctlResult r =
        runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--filters", c.path, "--full"});
    EXPECT_EQ(r.status, 0) << c.path;
    const std::string lead = "WARNING: filters file " + c.path + " could not be read (";
    const std::string tail = "); archiving without filter rules\n";
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, lead + c.reason + tail);
    } else {
      EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
      ASSERT_GT(r.err.size(), lead.size() + tail.size());
      EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    EXPECT_EQ(status()->totalUniqueMessages, 30) << c.path;
    EXPECT_EQ(status()->filteredOut, 0) << c.path;
    EXPECT_EQ(r.out, printedReport(*status()));
  }

  // A filter file that does not exist is no warning: there are no rules.
  const QxctlResult absent =
      runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--filters", dir.file("settings/none.json")});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.err, "");
}

// gaps judges with the rules of --filters, and a file it cannot read is
// warned about as ingest warns, saying what gaps then does.
TEST_F(ArchivingCommands, GapsTakesTheFilterFileAndWarnsAboutOneItCannotRead) {
  registerMessagesFolder(30, 0);
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest}).status, 0);
  const std::string broken = dir.file("settings/filters-broken.json");
  tessaly::test::writeFile(broken, "{\"global\": [");
  const QxctlResult plain = runQxctl({"gaps", "--registry", registryPath, "--dest", dest});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const QxctlResult warned = runQxctl({"gaps", "--registry", registryPath, "--dest", dest, "--filters", broken});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err.rfind("WARNING: filters file " + broken + " could not be read (", 0), 0u) << warned.err;
  const std::string tail = "); judging coverage without filter rules\n";
  ASSERT_GT(warned.err.size(), tail.size());
  EXPECT_EQ(warned.err.substr(warned.err.size() - tail.size()), tail);
  EXPECT_EQ(warned.out, plain.out);
}

// Without --filters, gaps goes by the rules of the settings folder, as the
// nightly run does: a window they keep messages out of is not called quiet.
TEST_F(ArchivingCommands, GapsGoesByTheSettingsFoldersRulesWhenNoneAreGiven) {
  fs::create_directories(macFolder);
  {
    fixture::MessagesDatabase db(macFolder + "/chat.db");
    const int64_t ann = db.addHandle("ann@example.com");
    const int64_t code = db.addHandle("12345", "SMS");
    int n = 0;
    for (const auto& [handle, unixDay, count] :
         std::vector<std::tuple<int64_t, int64_t, int>>{{ann, 1704844800, 3}, {code, 1710028800, 5}, {ann, 1717977600, 3}})
      for (int i = 0; i < count; ++i) {
        fixture::MessagesDatabase::Message m;
        m.guid = "W-" + std::to_string(++n);
        m.text = "message " + std::to_string(n);
        m.date = fixture::rawDate(unixDay + 9 * 3600 + i * 60 - 978307200, fixture::DateUnit::nanoseconds);
        m.handleRowID = handle;
        db.addMessage(m);
      }
  }
  writeRegistry(registryPath, {makeSource("mac", "alice", macFolder, SourceFormat::macosMessagesFolder)});
  const std::string filters = dir.file("share/Tessaly/filters.json");
  tessaly::test::writeFile(filters,
                           R"({"global": [{"id": "codes", "kind": "shortcode", "value": "", "effect": "exclude",)"
                           R"( "enabled": true}], "perSource": {}})");
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--filters", filters}).status, 0);
  const QxctlResult gaps = runQxctl({"gaps", "--registry", registryPath, "--dest", dest});
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  EXPECT_NE(gaps.out.find("    [KEPT OUT] 2024-01-10 \u2192 2024-06-10"), std::string::npos) << gaps.out;
  EXPECT_EQ(gaps.out.find("[quiet   ]"), std::string::npos) << gaps.out;
  EXPECT_EQ(gaps.out, runQxctl({"gaps", "--registry", registryPath, "--dest", dest, "--filters", filters}).out);
}

TEST_F(ArchivingCommands, IngestFailuresPrintNoReport) {
  registerMessagesFolder(10, 0);
  // The drive is not attached: nothing is written anywhere.
  const QxctlResult unmounted =
      runQxctl({"ingest", "--registry", registryPath, "--dest", "/Volumes/TessalyNoSuchDrive/archive"});
  EXPECT_EQ(unmounted.status, 1);
  EXPECT_EQ(unmounted.out, "");
  EXPECT_EQ(unmounted.err,
            "ERROR: destination volume not mounted: /Volumes/TessalyNoSuchDrive is not mounted \u2014 refusing to "
            "write to the internal disk instead.\n");

  const QxctlResult noList = runQxctl({"ingest", "--registry", dir.file("none.json"), "--dest", dest});
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.out, "");
  EXPECT_EQ(noList.err.rfind("ERROR: registry not found: " + dir.file("none.json"), 0), 0u);
  EXPECT_FALSE(fs::exists(dest));

  // Required options, in order: --registry, then --dest.
  for (const auto& args : {std::vector<std::string>{"ingest", "--dest", dest},
                           std::vector<std::string>{"ingest", "--registry", registryPath},
                           std::vector<std::string>{"ingest", "--registry", registryPath, "--dest"}}) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(dest));
}

// A destination that does not exist yet, given relative to the working
// folder, is made there.
TEST_F(ArchivingCommands, IngestMakesARelativeDestinationInTheWorkingFolder) {
  registerMessagesFolder(10, 0);
  const fs::path working = fs::current_path();
  fs::current_path(dir.path());
  const QxctlResult r = runQxctl({"ingest", "--registry", registryPath, "--dest", "archive2"});
  fs::current_path(working);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tessaly::test::queryFile(dir.file("archive2/alice/vorp.db"), "SELECT COUNT(*) FROM message")[0][0], "10");
}

// An attachment file that cannot be stored fails the run by name; the report
// does not advise asking for attachments, which were asked for.
TEST_F(ArchivingCommands, IngestFailsWhenAnAttachmentCouldNotBeStored) {
  const auto generated = registerMessagesFolder(20, 3);
  const std::string victim = fs::canonical(generated.attachmentFiles.at(0)).string();
  AttachmentStore::setBeforeCopyHookForTesting([&](const std::string& source) {
    if (source == victim) tessaly::test::writeFile(source, "changed meanwhile");
  });
  const QxctlResult r = runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments"});
  AttachmentStore::setBeforeCopyHookForTesting(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: 1 attachment files could not be stored (see ERRORS); the archive keeps what was stored, and the "
            "next run tries them again\n");
  EXPECT_EQ(r.out.find("NOT CHECKED THIS RUN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  NOT STORED: 1 attachment files could not be stored this run (see ERRORS); the next run "
                       "tries them again\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tessaly::test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message")[0][0], "20");
  EXPECT_EQ(status()->attachmentsNotStored, 1);

  // The next run stores it and succeeds.
  const QxctlResult again = runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(status()->attachmentsNotStored, 0);
  EXPECT_EQ(status()->attachmentsTotal, 3);
}

// Damage that keeps a run from part of its work (here the list of files it
// waits for) fails the command, which names it and how to check it.
TEST_F(ArchivingCommands, IngestFailsWhenItFindsTheArchiveDamaged) {
  const auto generated = registerMessagesFolder(20, 3);
  for (const std::string& file : generated.attachmentFiles) fs::remove(file);
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments"}).status, 0);
  tessaly::test::damageRootPage(dest + "/alice/vorp.db", "attachment_awaited");

  const QxctlResult r = runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--attachments"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: an archive is damaged (see ERRORS), so this run could not do all of its work; check it with qxctl "
            "verify\n");
  EXPECT_NE(r.out.find("the list of attachment files the archive of alice waits for is damaged ("), std::string::npos)
      << r.out;
  EXPECT_TRUE(status()->archiveDamaged);
}

TEST_F(ArchivingCommands, IngestFailsWhenTheArchiveCouldNotBeSynced) {
  registerMessagesFolder(20, 0);
  QxctlResult r;
  {
    tessaly::test::FailingSyncVfs disk("vorp.db");
    disk.arm(true);
    r = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: an archive could not be synced to the disk (see ERRORS): what this run stored may not be on the "
            "disk; check the disk before the next run\n");
  EXPECT_NE(r.out.find("the archive of alice could not be synced to the disk"), std::string::npos) << r.out;
  EXPECT_TRUE(status()->archiveNotSynced);

  const QxctlResult again = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(status()->archiveNotSynced);
  EXPECT_EQ(status()->totalRowsRead, 20);
}

// The archive's disk is full as the first batch of merged messages is
// committed, while the source is still being read (its rollback makes
// room again): that is the archive's failure, not the source's. The run
// fails (a scheduled one with its stamp), says why, and the next run
// archives it all.
TEST_F(ArchivingCommands, IngestFailsWhenTheArchiveDiskFillsAtTheFirstMergeCommit) {
  registerMessagesFolder(20, 0);
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest}).status, 0);
  // More than one batch of new messages, read whole (another database).
  fs::remove_all(macFolder);
  test::makeMessagesFolder(macFolder, 6000, 0);
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "by hand");
    std::vector<std::string> args{"ingest", "--registry", registryPath, "--dest", dest};
    if (scheduled) args.push_back("--scheduled");
    QxctlResult r;
    {
      tessaly::test::FailingSyncVfs disk("vorp.db");
      disk.failChangesFrom(0, 1);
      r = runQxctl(args);
    }
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string error = "ERROR: sqlite: exec: database or disk is full [COMMIT;]\n";
    // A scheduled run's start line comes first, then its stamp and error.
    if (scheduled)
      EXPECT_TRUE(r.err.starts_with("the scheduled run started at ") &&
                  r.err.find("\nthe scheduled run failed at ") != std::string::npos && r.err.ends_with("Z\n" + error))
          << r.err;
    else
      EXPECT_TRUE(r.err.ends_with(error)) << r.err;
    EXPECT_EQ(r.out.find("[FAIL] mac"), std::string::npos) << r.out;
    EXPECT_EQ(tessaly::test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message")[0][0], "20");
  }
  const QxctlResult again = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(tessaly::test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message")[0][0], "6000");
}

// A scheduled run's start line is written (and synced) before it opens
// anything of the archive or its sources, each night; a night that fails
// writes its own start line again before its stamp, in the error log, so
// the failure is read as that of the folder it names.
TEST_F(ArchivingCommands, AScheduledRunRecordsItsStartBeforeItReadsAnything) {
  registerMessagesFolder(20, 0);
  fs::create_directories(dest);
  const std::vector<std::string> args{"ingest", "--registry", registryPath, "--dest", dest, "--scheduled"};
  for (int night = 0; night < 2; ++night) {
    SCOPED_TRACE(night);
    CapturedConsole console;
    std::vector<std::string> seen;
    // What the night before left, which nothing of this night has changed
    // when its start is written.
    const auto before = [&] {
      return std::make_pair(fs::exists(dest + "/alice/vorp.db"),
                            fs::exists(dest + "/STATUS.json") ? readText(dest + "/STATUS.json") : "");
    };
    const auto left = before();
    console.afterStart = [&](const std::string& errSoFar) {
      const auto start = ScheduledRunLog::lastStartIn(errSoFar);
      seen.push_back(start ? start->archiveRoot : "none");
      EXPECT_EQ(before(), left);
    };
    const QxctlResult r = runQxctl(args, console);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(seen, std::vector<std::string>{dest});
  }
}

// A run by hand (or the app's) ends with this computer's report and lets go
// of the archive as the night starts: here the report is written as the
// night writes its first start line, in that line's second or the one
// before. The night is killed right after its last start line. That line is
// in a later second than the report, so Health shows the night as not
// finished instead of taking the earlier run's report for its end; a report
// of an earlier second needs no second line.
TEST_F(ArchivingCommands, AScheduledRunStartsLastInASecondAfterThisComputersReport) {
  registerMessagesFolder(10, 0);
  fs::create_directories(dest + "/machines");
  for (const auto& [secondsBefore, startLines] : {std::pair{0, 2}, std::pair{1, 1}}) {
    SCOPED_TRACE(secondsBefore);
    CapturedConsole console;
    std::vector<ScheduledRunLog::Start> starts;
    // This computer's report as a kill right after the last start line
    // would leave it.
    std::optional<CoverageReport> own;
    console.afterStart = [&](const std::string& errSoFar) {
      const std::optional<ScheduledRunLog::Start> start = ScheduledRunLog::lastStartIn(errSoFar);
      ASSERT_TRUE(start);
      starts.push_back(*start);
      const std::string path = ArchiveLayout(dest).machineStatusPath(start->machineID);
      if (starts.size() == 1) {
        CoverageReport earlier;
        earlier.generatedAt = start->at - secondsBefore;
        tessaly::test::writeFile(path, JsonWriter::pretty(toJson(earlier, DateForm::iso8601)));
      }
      own = VorpEngine::readStatus(path);
    };
    const QxctlResult r =
        runQxctl({"ingest", "--registry", registryPath, "--dest", dest, "--scheduled", "--machine-id", "m1"}, console);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(starts.size(), static_cast<size_t>(startLines));
    ASSERT_TRUE(own);
    ASSERT_FALSE(starts.empty());
    EXPECT_GT(starts.back().at.secondsSince1970, own->generatedAt.secondsSince1970);
    // Killed: its process gone (told by no process and no boot), the archive free.
    ScheduledRunLog::Start killed = starts.back();
    killed.processID = 0;
    killed.bootID = "";
    const auto unfinished =
        ScheduledRunLog::unfinishedNight({std::nullopt, killed}, killed.machineID, dir.file("no-lock"));
    ASSERT_TRUE(unfinished);
    const std::vector<HealthAlert> alerts =
        HealthAlertPolicy{}.alerts(own, true, dest, true, TimePoint::now(), unfinished, own->generatedAt);
    EXPECT_NE(std::find(alerts.begin(), alerts.end(), HealthAlert::unfinishedRun(unfinished->at)), alerts.end());
  }
}

// The nightly run was moved to another archive folder, and its first night
// there fails before it decides its computer (its source list cannot be
// read): the failure in the log is that folder's, not the folder the night
// before archived into, which the app takes for the run installed before
// and so clears. A folder whose name holds words the program's texts
// change for this platform ("macOS", "Finder") is named as it is.
TEST_F(ArchivingCommands, AScheduledRunThatFailsBeforeItStartsNamesItsOwnArchiveFolder) {
  registerMessagesFolder(10, 0);
  const std::string earlier = dir.file("earlier-archive");
  fs::create_directories(earlier);
  const QxctlResult before =
      runQxctl({"ingest", "--registry", registryPath, "--dest", earlier, "--scheduled", "--machine-id", "m1"});
  ASSERT_EQ(before.status, 0) << before.err;
  const std::string list = readText(registryPath);
  for (const std::string& folder : {dest, dir.file("macOS archive from Finder")}) {
    fs::create_directories(folder);
    std::ofstream(registryPath, std::ios::trunc) << list;
    for (const std::string& registry : {dir.file("none.json"), registryPath}) {
      SCOPED_TRACE(folder + " " + registry);
      if (registry == registryPath) std::ofstream(registryPath, std::ios::trunc) << "{";
      const QxctlResult failed =
          runQxctl({"ingest", "--registry", registry, "--dest", folder, "--scheduled", "--machine-id", "m1"});
      EXPECT_EQ(failed.status, 1) << failed.err;
      const std::string log = before.err + failed.err;
      const std::optional<ScheduledRunLog::Failure> failure = ScheduledRunLog::lastFailureIn(log, TimePoint{0});
      ASSERT_TRUE(failure.has_value()) << log;
      EXPECT_EQ(failure->archiveRoot, folder) << log;
      ScheduledRunLog::Nights nights{failure, ScheduledRunLog::lastStartIn(log)};
      EXPECT_FALSE(ScheduledRunLog::unfinishedNight(nights, "m1", dir.file("no-lock")).has_value()) << log;
    }
  }
}

// The disk fails the sync of the commit that sets a damaged record of how far
// the archive read aside; the record is set aside only as the run writes it
// again. The run fails as one that could not sync, and says in one sentence
// what became of the record; the next run finds the archive mended.
TEST_F(ArchivingCommands, IngestFailsWhenTheDiskCouldNotSyncASettingAsideOfTheDamagedRecord) {
  registerMessagesFolder(20, 0);
  ASSERT_EQ(runQxctl({"ingest", "--registry", registryPath, "--dest", dest}).status, 0);
  const std::string store = dest + "/alice/vorp.db";
  tessaly::test::damageRootPage(store, "machine_source_progress");

  QxctlResult r;
  {
    // The first sync of the log: the one of the commit that sets it aside.
    tessaly::test::FailingSyncVfs disk("vorp.db-wal");
    disk.countEverySync(true);
    disk.failOneSync(0);
    r = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
    ASSERT_EQ(disk.failures(), 1);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: an archive could not be synced to the disk (see ERRORS): what this run stored may not be on the "
            "disk; check the disk before the next run\n");
  const std::string said =
      "the archive of alice could not read its record of how far it read its sources (database disk image is "
      "malformed), so this run reads them whole, writes that record anew and then takes the damaged part out of " +
      store + ", though the archive could not be synced to the disk as it first set that record aside (sqlite: exec: disk "
      "I/O error [COMMIT;])";
  EXPECT_NE(r.out.find("\n  ! " + said + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(status()->archiveNotSynced);
  EXPECT_EQ(status()->verificationErrors, std::vector<std::string>{said});

  const QxctlResult again = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(status()->verificationErrors.empty()) << again.out;
  EXPECT_FALSE(status()->archiveNotSynced);
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT COUNT(*) FROM message")[0][0], "20");
  EXPECT_EQ(tessaly::test::queryFile(store, "PRAGMA quick_check")[0][0], "ok");
}

// STATUS.json that cannot be written (a full disk, here a folder in its
// place) does not swallow the report: it is printed with everything the run
// did and owes, the status's failure among its errors, and the run fails.
TEST_F(ArchivingCommands, IngestPrintsItsReportWhenItsStatusCannotBeWritten) {
  registerMessagesFolder(20, 0);
  fs::create_directories(dest + "/STATUS.json/held");
  const QxctlResult r = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: the source list or the run's status could not be written or synced to the disk (see ERRORS); "
            "check the disk before the next run\n");
  EXPECT_NE(r.out.find("the status of this run could not be written: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("20"), std::string::npos) << r.out;
  EXPECT_EQ(tessaly::test::queryFile(dest + "/alice/vorp.db", "SELECT COUNT(*) FROM message")[0][0], "20");
}

TEST_F(ArchivingCommands, IngestRefusesOwnersThatWouldLeaveTheArchiveRoot) {
  test::makeMessagesFolder(macFolder, 10, 0);
  for (const std::string& owner : {std::string(".."), std::string(".")}) {
    fs::remove_all(dir.file("out"));
    const std::string root = dir.file("out/archive");
    writeRegistry(registryPath, {makeSource("mac", owner, macFolder, SourceFormat::macosMessagesFolder)});
    const QxctlResult r = runQxctl({"ingest", "--registry", registryPath, "--dest", root});
    EXPECT_EQ(r.status, 1) << owner;
    // Refused on its own: the run's report names it as a failed source.
    EXPECT_NE(r.out.find("[FAIL] mac"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "ERROR: the owner name \"" + owner + "\" cannot be used as a folder name\n");
    EXPECT_FALSE(fs::exists(dir.file("out/vorp.db"))) << owner;
    EXPECT_FALSE(fs::exists(root + "/vorp.db")) << owner;
  }
}

// --- status ------------------------------------------------------------------

class Status : public ArchivingCommands {
 protected:
  CoverageReport writeReportAged(double seconds) {
    CoverageReport report;
    report.generatedAt = TimePoint::fromSeconds(std::floor(TimePoint::now().secondsSince1970) - seconds);
    report.totalUniqueMessages = 1234;
    report.filteredOut = 0;
    fs::create_directories(dest);
    tessaly::test::writeFile(dest + "/STATUS.json", JsonWriter::pretty(toJson(report, DateForm::iso8601)));
    return report;
  }
};

TEST_F(Status, AReportUpTo48HoursOldIsFreshAndAnOlderOneIsStale) {
  const CoverageReport fresh = writeReportAged(47 * 3600.0);
  const QxctlResult ok = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, printedReport(fresh));
  EXPECT_EQ(ok.err, "");

  const CoverageReport old = writeReportAged(49 * 3600.0);
  const QxctlResult stale = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out, printedReport(old) + "\n!! STALE: last successful run was more than 48h ago.\n");
  EXPECT_EQ(stale.err, "");
}

TEST_F(Status, NoReadableStatusIsANegativeOutcome) {
  const std::string line = "no STATUS.json at " + dest + "/STATUS.json \u2014 the vorp has never completed a run\n";
  const QxctlResult missing = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, line);
  EXPECT_EQ(missing.err, "");

  tessaly::test::writeFile(dest + "/STATUS.json", "{\"generatedAt\": ");
  const QxctlResult broken = runQxctl({"status", "--dest", dest + "/"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, line);

  const QxctlResult usage = runQxctl({"status"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, kUsage);
}

// A named pipe or a device at STATUS.json is said to be what it is (and is
// never opened, so the command does not wait for a writer).
TEST_F(Status, AStatusPathThatIsNoFileIsNamedForWhatItIs) {
  fs::create_directories(dest);
  const std::string path = dest + "/STATUS.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const QxctlResult pipe = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(pipe.out, path + " is a named pipe, not a status file \u2014 move it out of the way; the next completed "
                             "run writes a new one\n");
  EXPECT_EQ(pipe.err, "");

  fs::remove(path);
  fs::create_symlink("/dev/null", path);
  const QxctlResult device = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.out.rfind(path + " is a character device, not a status file", 0), 0u) << device.out;
}

TEST_F(Status, ShowsTheReportOfTheLastIngest) {
  registerMessagesFolder(20, 0);
  const QxctlResult ingest = runQxctl({"ingest", "--registry", registryPath, "--dest", dest});
  ASSERT_EQ(ingest.status, 0);
  const QxctlResult r = runQxctl({"status", "--dest", dest});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ingest.out);
}

}  // namespace
}  // namespace tessaly::qxctl
