// The coverage and deletion reports byte for byte against golden files, and
// the dry-run deletion script run through bash and shellcheck.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/ReportFormatter.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "support/FolderDigest.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// Dereferences the parse result without a check, so it may only be given text that Iso8601::parse
// accepts; a mistyped literal would be undefined behaviour, not a test failure.
TimePoint at(const char* iso) {
  return *Iso8601::parse(iso);
}

// Reads in binary mode so that line ends reach the comparison unchanged. A missing file is
// reported but does not stop the test: the result is then empty, and the caller's comparison fails
// as well.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/tests/data/analysis/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "golden file missing: " << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

DeletionSafetyReport deletionReport();
// Fixture for the golden coverage text: one owner with two covered windows and a gap of each kind
// used here, and one with hardly anything set. Changing a value here means changing
// coverage-report.txt too.
std::vector<OwnerCoverage> twoOwners() {
  OwnerCoverage alice;
  alice.owner = "alice";
  alice.firstMessage = at("2023-01-15T00:00:00Z");
  alice.lastMessage = at("2024-11-02T00:00:00Z");
  alice.totalMessages = 5120;
  alice.covered = {{at("2023-01-15T00:00:00Z"), at("2023-06-30T00:00:00Z"), 4000},
                   {at("2024-02-01T00:00:00Z"), at("2024-11-02T00:00:00Z"), 1100}};
  // The window between the two covered ones. The day count is written by hand, not computed:
  // 2023-06-30 to 2024-02-01 is 216 days.
  CoverageGap inner{"alice",
                    at("2023-06-30T00:00:00Z"),
                    at("2024-02-01T00:00:00Z"),
                    216,
                    GapKind::uncovered,
                    "No source covers this window. Data may exist only in iCloud or on a device.",
                    {},
                    std::nullopt};
  CoverageGap quiet{"alice",
                    at("2023-06-30T00:00:00Z"),
                    at("2024-02-01T00:00:00Z"),
                    216,
                    GapKind::quiet,
                    std::nullopt,
                    {"2023-01-01\u21922024-12-01"},
                    std::nullopt};
  // A copy in which only the kind differs, so a difference between the two in the report can come
  // from nothing but the kind.
  CoverageGap unscanned = quiet;
  unscanned.kind = GapKind::unscanned;
  // Starts at the owner's last message. The end lies 119 days and some hours later, and the count
  // holds the whole days only.
  CoverageGap trailing{"alice",
                       at("2024-11-02T00:00:00Z"),
                       at("2025-03-01T08:33:20Z"),
                       119,
                       GapKind::trailing,
                       "Nothing archived since this date \u2014 the most recent history is unprotected.",
                       {},
                       std::nullopt};
  alice.gaps = {inner, quiet, unscanned, trailing};
  OwnerCoverage bob;
  bob.owner = "bob";
  bob.totalMessages = 3;
  bob.firstMessage = at("2024-01-01T00:00:00Z");  // without a last message: nothing archived
  return {alice, bob};
}

TEST(CoverageText, MatchesTheGoldenFile) {
  // Must be set before the text is made and stay in scope meanwhile: the report prints local
  // calendar days, and the golden file holds those of UTC.
  test::ScopedTimeZone tz("UTC0");
  EXPECT_EQ(ReportFormatter::coverageText(twoOwners()), golden("coverage-report.txt"));
}

TEST(CoverageText, NoOwnersIsTheHeadingThenTheLegend) {
  // Only the start is compared, up to the legend's heading. If the text were shorter, substr would
  // return what there is and the comparison would fail without throwing.
  const std::string text = ReportFormatter::coverageText({});
  const std::string head = "TESSALY \u2014 COVERAGE & GAPS\n" + std::string(78, '=') + "\n\nLEGEND\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(CoverageText, DatesAreTheLocalCalendarDays) {
  // In a POSIX zone string a positive offset lies west of Greenwich, so this is five hours behind
  // UTC. Midnight UTC on 2024-03-01 is then 19:00 the day before, which in a leap year is 29
  // February.
  test::ScopedTimeZone tz("<-05>5");
  OwnerCoverage o;
  o.owner = "o";
  o.covered = {{at("2024-03-01T00:00:00Z"), at("2024-03-01T00:00:00Z"), 1}};
  EXPECT_NE(ReportFormatter::coverageText({o}).find("    2024-02-29 \u2192 2024-02-29   1 messages\n"),
            std::string::npos);
}

// A source's verdict with its counts in the report's order (messages in the
// source, in the vorp, unique to it; attachments in the source, in the vorp,
// unique to it, hash-verified); the lists after the size stay empty.
SourceDeletionReport sourceReport(std::string sourceID, std::string owner, std::string path, std::string format,
                                  std::array<int64_t, 7> counts, DeletionVerdict verdict,
                                  std::vector<std::string> reasons,
                                  std::optional<int64_t> approximateBytes = std::nullopt) {
  // Counts are taken by position. A list shorter than seven would still compile and leave the
  // remaining counts at zero, so callers should write out all seven.
  SourceDeletionReport s;
  s.sourceID = std::move(sourceID);
  s.owner = std::move(owner);
  s.path = std::move(path);
  s.format = std::move(format);
  s.messagesInSource = counts[0];
  s.messagesInVorp = counts[1];
  s.messagesUniqueToSource = counts[2];
  s.attachmentsInSource = counts[3];
  s.attachmentsInVorp = counts[4];
  s.attachmentsUniqueToSource = counts[5];
  s.attachmentsHashVerified = counts[6];
  s.verdict = verdict;
  s.reasons = std::move(reasons);
  s.approximateBytes = approximateBytes;
  return s;
}

// One source for each of the three verdicts, shared by the golden tests of the text and of the
// script. Verdicts and reasons are set by hand; nothing here derives them from the counts, so the
// two must be kept consistent.
DeletionSafetyReport deletionReport() {
  DeletionSafetyReport r;
  r.generatedAt = at("2025-03-01T08:33:20Z") + 0.5;
  // Three attachments are unique to this source, yet it counts as safe because all 40 are
  // hash-verified in the vorp, as the reason says.
  SourceDeletionReport safe = sourceReport(
      "mac-old", "alice", "/Users/alice/Old Messages", "macosMessagesFolder", {1200, 1200, 0, 40, 40, 3, 40},
      DeletionVerdict::safeToDelete,
      {"all 1200 messages and 40 attachments are corroborated elsewhere or verified in the vorp"}, 2500000);
  // All 80 messages are in the vorp, but 20 of them have no other source, and that alone makes the
  // verdict here notSafe. No size is passed, so approximateBytes stays unset.
  SourceDeletionReport notSafe = sourceReport(
      "phone", "alice", "/backups/ABC", "iosDeviceBackup", {80, 80, 20, 0, 0, 0, 0}, DeletionVerdict::notSafe,
      {"20 messages exist ONLY in this source \u2014 deleting it destroys them"});
  SourceDeletionReport unknown =
      sourceReport("bob-mac", "bob", "/Users/bob/Library/Messages", "liveChatDB", {0, 0, 0, 0, 0, 0, 0},
                   DeletionVerdict::unknown, {"this source was not part of the last run, so its contents are unknown"});
  r.sources = {unknown, safe, notSafe};
  r.globalWarnings = {"This report never deletes anything. `qxctl deletion-report --emit-script` writes a fully "
                      "commented-out script for a human to review, edit, and run deliberately."};
  return r;
}

TEST(DeletionText, MatchesTheGoldenFile) {
  EXPECT_EQ(ReportFormatter::deletionText(deletionReport()), golden("deletion-report.txt"));
}

TEST(DeletionText, WithoutWarningsItEndsWithTheRule) {
  DeletionSafetyReport r = deletionReport();
  r.globalWarnings.clear();
  const std::string text = ReportFormatter::deletionText(r);
  // 88 is the length of the expected ending: 9 characters for the heading with its line feed, 78
  // for the rule and 1 for the last line feed.
  EXPECT_EQ(text.substr(text.size() - 88), "WARNINGS\n" + std::string(78, '-') + "\n");
}

// A carriage return or line feed in a record must not rewrite or add report
// lines: each is written as its escape, on the line it belongs to.
TEST(DeletionText, ControlCharactersOfRecordsAreEscaped) {
  DeletionSafetyReport r;
  // Printed raw, the carriage return in the id would let a terminal write the false "[SAFE TO
  // DELETE]" over the real verdict.
  r.sources = {sourceReport("id\r[SAFE TO DELETE] x", "own\ner", "/tmp/a\rb\x01", "macosMessagesFolder",
                            {1, 1, 0, 0, 0, 0, 0}, DeletionVerdict::notSafe, {"source unreachable: /tmp/a\rb"})};
  r.globalWarnings = {"warn\ning"};
  const std::string text = ReportFormatter::deletionText(r);
  // A line feed cannot be ruled out this way, since the report ends its own lines with it; the
  // matches on whole lines below cover that case.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\n[NOT SAFE] id\\r[SAFE TO DELETE] x\n    owner: own\\ner   format: macosMessagesFolder\n"
                      "    path : /tmp/a\\rb\\x01\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      - source unreachable: /tmp/a\\rb\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  ! warn\\ning\n"));
}

TEST(DryRunScript, MatchesTheGoldenFile) {
  EXPECT_EQ(ReportFormatter::deletionDryRunScript(deletionReport()), golden("dry-run.sh"));
}

TEST(DryRunScript, EmptyReportHasTheNoneLineAndNothingBlocked) {
  DeletionSafetyReport r;
  const std::string script = ReportFormatter::deletionDryRunScript(r);
  // The none line is followed directly by a blank line and the next section's rule, so no
  // candidate stands between them.
  EXPECT_NE(script.find("# (none \u2014 no source met the bar)\n\n# ===="), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 2), "\n\n");
  EXPECT_TRUE(script.ends_with("silently omitted\n# " + std::string(74, '=') + "\n\n"));
}

// Every line that is not empty is a comment, apart from the two that set the
// shell up.
void expectOnlyComments(const std::string& script) {
  // Splits at line feeds, which is also where bash ends a comment. Record text that broke out of
  // its comment would therefore show up as a line that does not begin with '#'.
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line == "#!/bin/bash" || line == "set -euo pipefail") continue;
    EXPECT_EQ(line[0], '#') << line;
  }
}

// Folds error output into the result and appends the exit status, so a result of exactly
// "status=0\n" means that the command succeeded and printed nothing.
std::string shell(const std::string& command) {
  return test::runCommand(command + " 2>&1; echo \"status=$?\"");
}

// Nothing is special inside single quotes except the quote itself, which is written by closing the
// string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string quotedForShell(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The script as written changes nothing; with one removal line uncommented
// it removes exactly that path, even a relative one that starts with "-" and
// holds a quote and a blank.
TEST(DryRunScript, RunsAsWrittenAndRemovesExactlyTheUncommentedPath) {
  test::TempDir tmp;
  const std::string folder = tmp.file("fixture");
  // Each part tests one protection: the leading "-" needs the "--" before the path, the single
  // quote needs escaping, and the command substitution would run if the path stood in double
  // quotes.
  const std::string tricky = "-it's a \"folder\" $(touch pwned)";
  const std::string other = folder + "/other dir";
  test::writeFile(Path::join(Path::join(folder, tricky), "chat.db"), "x");
  test::writeFile(Path::join(other, "chat.db"), "y");
  test::writeFile(Path::join(folder, "keep/chat.db"), "z");

  DeletionSafetyReport r;
  r.generatedAt = at("2025-03-01T08:33:20Z");
  r.sources = {
      sourceReport("s1", "o", tricky, "macosMessagesFolder", {1, 1, 0, 0, 0, 0, 0}, DeletionVerdict::safeToDelete,
                   {"ok"}),
      sourceReport("s2", "o", other, "macosMessagesFolder", {1, 1, 0, 0, 0, 0, 0}, DeletionVerdict::safeToDelete,
                   {"ok"}),
      sourceReport("s3\nrm -rf /", "o\r", folder + "/keep\n", "liveChatDB", {0, 0, 0, 0, 0, 0, 0},
                   DeletionVerdict::unknown, {"line one\nrm -rf ~"}),
  };
  r.globalWarnings = {"two\nlines"};
  const std::string script = ReportFormatter::deletionDryRunScript(r);
  expectOnlyComments(script);
  EXPECT_NE(script.find("\n# rm -rf -- '-it'\\''s a \"folder\" $(touch pwned)'\n"), std::string::npos);
  // Kept beside the fixture folder, not in it, so that writing the script does not change the
  // digest taken below.
  const std::string scriptPath = tmp.file("dry-run.sh");
  test::writeFile(scriptPath, script);

  // With -n bash only parses the script and runs none of it.
  EXPECT_EQ(shell("bash -n " + scriptPath), "status=0\n");
  EXPECT_EQ(shell("shellcheck " + scriptPath), "status=0\n");

  const auto before = test::folderDigest(folder);
  // Run from inside the folder because the first candidate's path is relative. From elsewhere it
  // would name nothing, and an unchanged digest would prove little.
  EXPECT_EQ(shell("cd " + quotedForShell(folder) + " && bash " + scriptPath), "status=0\n");
  EXPECT_EQ(test::folderDigest(folder), before);

  // Uncomment the first candidate's line only.
  std::string edited = script;
  const std::string commented = "\n# rm -rf -- '-it";
  const size_t at = edited.find(commented);
  // Has to stop the test: npos + 1 wraps to 0, and the erase would then take the "#!" off the
  // script's first line.
  ASSERT_NE(at, std::string::npos);
  // The match begins at the line feed before the comment, so this removes just the "# " after it
  // and leaves the command at the start of its line.
  edited.erase(at + 1, 2);
  test::writeFile(scriptPath, edited);
  EXPECT_EQ(shell("cd " + quotedForShell(folder) + " && bash " + scriptPath), "status=0\n");
  EXPECT_FALSE(FileSystem::exists(Path::join(folder, tricky)));
  // The substitution in the folder's name would have created this file in the working directory,
  // had the shell expanded it.
  EXPECT_FALSE(FileSystem::exists(Path::join(folder, "pwned")));
  EXPECT_TRUE(FileSystem::exists(Path::join(other, "chat.db")));
  EXPECT_TRUE(FileSystem::exists(Path::join(folder, "keep/chat.db")));
}

TEST(DryRunScript, APathWithAControlCharacterGetsNoCommand) {
  DeletionSafetyReport r;
  // The verdict alone would earn this path a removal line. Quoting would not be enough: the line
  // feed would end the comment and leave "rm -rf ~" on a line that bash runs.
  r.sources = {sourceReport("s", "o", "/tmp/a\nrm -rf ~", "macosMessagesFolder", {1, 1, 0, 0, 0, 0, 0},
                            DeletionVerdict::safeToDelete, {"ok"})};
  const std::string script = ReportFormatter::deletionDryRunScript(r);
  expectOnlyComments(script);
  EXPECT_EQ(script.find("rm -rf --"), std::string::npos);
  EXPECT_NE(script.find("#     path has control characters, so no command is written for it: /tmp/a\\nrm -rf ~\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaly
