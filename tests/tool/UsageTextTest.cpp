/*
 * Pins the command's usage text in two ways. One test runs the command with no arguments and
 * compares its whole output, byte by byte, with a file kept in the source tree, so a change of a
 * single space fails it until that file is changed too. The other takes the text straight from
 * UsageText, without running the command, and looks for a list of whole lines in their order. A
 * rewording between those lines therefore fails the first test alone, while a change to a listed
 * line fails both.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool/QxctlHarness.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

// Returns the expected output unaltered. A file that can't be opened fails the calling test and
// gives an empty string, as nothing is copied from it.
std::string readGolden() {
  // Binary mode keeps line ends as they are stored, since the caller compares bytes.
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/tests/data/tool/qxctl-usage.txt", std::ios::binary);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and so can't be used in a
  // function that returns a string.
  EXPECT_TRUE(in) << "golden file missing";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at each newline and drops it. Blank lines are kept as empty strings, but a newline at the
// very end adds none: "a\n\nb\n" gives "a", "" and "b", the same as without its last newline.
// Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(UsageText, PrintedBytesEqualTheGoldenFile) {
  // No arguments at all, not even a command name, is the case that has to print the usage.
  const test::QxctlResult r = test::runQxctl({});
  // Asking for nothing counts as a wrong call, so the status is 2 although the text goes to
  // standard output.
  EXPECT_EQ(r.status, 2);
  // An exact comparison, so the file has to hold the final newline just as the command prints it.
  EXPECT_EQ(r.out, readGolden());
  EXPECT_EQ(r.err, "");
}

// The lines that scripts and the documentation quote, whole and in this
// order; everything between them is free wording.
TEST(UsageText, HoldsTheFixedLinesInOrder) {
  // Each entry has to equal a whole line, indentation included. Where a sentence breaks off here,
  // its next line is among the free ones. An empty entry stands for a blank line.
  const std::vector<std::string> fixed = {
      "qxctl \u2014 Penwold engine",
      "",
      "USAGE:",
      "  qxctl sources   --registry <sources.json>",
      "  qxctl backups   [--json] [--root <dir>] [--registry <sources.json>]",
      "      Lists the iPhone/iPad backups THIS COMPUTER has already made, under",
      "      ~/Library/Application Support/MobileSync/Backup \u2014 so nobody has to",
      "      Needs read access to that folder, and says so: a blocked read exits",
      "  qxctl add-backup <udid|path> --registry <sources.json>",
      "                   [--owner <name>] [--root <dir>]",
      "      Registers a discovered backup as a source. A backup that yields no",
      "      messages is still registered \u2014 as iosBackupNoMessages, with the",
      "      reason \u2014 because a known archive dropped from the list is",
      "      indistinguishable from one that was never found.",
      "  qxctl scan      --registry <sources.json> [--limit N]",
      "      Read-only. Ingests, merges and prints the coverage report WITHOUT",
      "      writing a vorp. Safe against live data.",
      "  qxctl ingest    --registry <sources.json> --dest <dir> [--limit N]",
      "                  [--full] [--attachments] [--full-verify] [--filters <filters.json>]",
      "      --filters applies the same include/exclude rules the app shows.",
      "      Filters skip messages at INGEST and NEVER delete anything already",
      "      archived. Skipped counts are printed in the report.",
      "      --full-verify re-hashes EVERY stored object rather than a 50-item",
      "  qxctl search    --dest <dir> --owner <name> --query <text> [--limit N]",
      "  qxctl status    --dest <dir>",
      "  qxctl link-make --kind <destKind> --recovery <phrase> [--bucket B]",
      "                  [--region R] [--endpoint E] [--access-key K] [--secret-key S]",
      "                  [--owner NAME]",
      "      Builds the one pasteable code a SECOND computer uses to join this",
      "      The code IS a credential: anyone holding it can read the archive.",
      "  qxctl link-inspect --code <code>",
      "      Shows what a link code WOULD do, without applying it. Prints no",
      "      secrets: never the key, never the credentials.",
      "  qxctl fda-probe [--json]",
      "      Prints how many messages THIS PROCESS can read from the live Messages",
      "      database. The app and the nightly job both run as you, so both read",
      "      Always exits 0. Read the COUNT, never the exit code, because exit 0",
      "      is exactly what the broken case already returns.",
      "  qxctl duplicates --dest <dir> --registry <sources.json> [--json]",
      "      Which registered sources hold the same messages as each other,",
      "      compared by CONTENT rather than by path, name or size. Reports",
      "      only; it never removes a source or deletes an archive.",
      "",
      "  qxctl keys      [--owner <name>] [--dest <dir>]",
      "",
      "      Prints state only. It never prints a key or a recovery phrase.",
      "",
      "  qxctl verify    --dest <dir> --owner <name>",
      "  qxctl manifest  --dest <dir> --owner <name> [--verify] [--json]",
      "      Writes a tamper-evident hash chain over the owner's messages, or",
      "      with --verify re-walks it and reports the FIRST divergence.",
      "",
      "      WHAT IT PROVES: the archive has not CHANGED since the manifest was",
      "      WHAT IT DOES NOT PROVE: that the archive was complete or truthful",
      "  qxctl retention [--registry <sources.json> --dest <dir> --owner <name>]",
      "                  [--json]",
      "      Reads the Messages \"Keep messages\" setting (Forever / One Year /",
      "      30 Days) and contrasts it with what the archive holds.",
      "      right now. NEVER recommends tightening the setting unless every",
      "      message of the live database is in the archive, checked message by",
      "      message; that takes all three options (--registry names the source",
      "      that archives the live database).",
      "  qxctl gaps      --registry <sources.json> --dest <dir> [--json]",
      "                  [--filters <filters.json>]",
      "      Coverage timeline per owner and the GAPS in it, computed from what is",
      "      actually in the vorp \u2014 not from declared metadata.",
      "  qxctl deletion-report --registry <sources.json> --dest <dir>",
      "                        [--json] [--measure-bytes] [--emit-script <path>]",
      "      Per-source verdict on whether an archive can be deleted without losing",
      "      anything. NEVER deletes. --emit-script writes a fully commented-out",
      "      dry-run script for a human to review.",
      "  qxctl export    --dest <dir> --owner <name> --conversation <key>",
      "                  --format json|csv|pdf --out <path> [--no-anchor]",
      "      Exports ONE conversation and writes <out>.qxseal.json beside it.",
      "      JSON is canonical (fixed key order, sorted by date then guid, no",
      "      whitespace): the same vorp yields byte-identical output. The seal",
      "      is then anchored at the seal server unless --no-anchor; a failed",
      "      anchor is recorded in pending-anchors.json and retried at app launch.",
      "  qxctl seal-verify <export-file> [--seal <path>]",
      "      Recomputes the file's sha256 against its seal and checks the anchor",
      "      receipt. Prints ANCHORED <date> / SEALED (not anchored) / MISMATCH,",
      "      exits 0/0/1. Writes <export>.tsr when a TSA token is present.",
      "  qxctl debug-resolve-ios --root <backupRoot> --recorded <path>",
      "      Diagnostic: resolves a single iOS-device-backup attachment path in",
      "      isolation, without running a full ingest.",
      "",
      "All source databases are opened READ-ONLY (immutable=1). This tool never",
      "writes to, moves, or deletes anything under a source path.",
  };
  const std::vector<std::string> lines = splitLines(std::string(UsageText::text()));
  // The search below would pass over extra lines ahead of the first entry, so the start is pinned
  // here.
  ASSERT_EQ(lines.front(), fixed.front());
  // Likewise for the end: the search stops at its last match and would not notice lines added
  // after it.
  ASSERT_EQ(lines.back(), fixed.back());
  // The first line not yet used; it only moves forward, which is what enforces the order. With
  // lines A, x, B and entries A, B it goes from 0 to 1, skips x, matches B at 2 and ends at 3.
  size_t at = 0;
  // Taking the earliest match is enough: it leaves the most lines for later entries, so if the
  // entries can be found in order at all, this finds them.
  for (const std::string& want : fixed) {
    while (at < lines.size() && lines[at] != want) ++at;
    // Stops at the first failure, since no lines are left for later entries. The entry named may
    // not be the one that moved: if "USAGE:" slipped below the sources line, the sources line
    // would be reported.
    ASSERT_LT(at, lines.size()) << "missing or out of order: \"" << want << "\"";
    // Uses up the matched line, so that one line can't satisfy two equal entries in a row.
    ++at;
  }
}

}  // namespace
}  // namespace tessaly::qxctl
