/*
 * Turns finished report records into plain text, one line at a time, through a local Lines buffer
 * in each of the four public functions. Two of them lay out coverage, for one run and per owner.
 * The other two render the same DeletionSafetyReport, once for reading and once as a bash script
 * whose removals are comments. That pair passes the texts of its records through controlsEscaped,
 * and the script depends on it, since a raw newline would end a comment. Verdicts, counts and the
 * reasons to keep a folder arrive in the record. The functions share no state, so they can be
 * called in any order.
 */
#include "analysis/ReportFormatter.h"

#include "analysis/ReportLayout.h"
#include "analysis/SameFolderSources.h"
#include "common/CountedWords.h"

#include <algorithm>
#include <cstdio>

namespace tessaly::ReportFormatter {

using namespace ReportLayout;

namespace {

// The order of the tests is the priority: a gap with notArchived set reads ABSENT even when
// keptOut is set too, and the kind counts only when neither is. Every label is padded to eight
// characters so that the closing bracket and the dates after it line up; a new label must keep
// that width.
const char* gapLabel(const CoverageGap& gap) {
  if (gap.notArchived) return "ABSENT  ";
  if (gap.keptOut) return "KEPT OUT";
  switch (gap.kind) {
    case GapKind::uncovered: return "MISSING ";
    case GapKind::quiet: return "quiet   ";
    case GapKind::unscanned: return "UNKNOWN ";
    case GapKind::trailing: return "TRAILING";
  }
  // Reached only by a kind outside the switch; eight blanks keep the columns in place.
  return "        ";
}

// The wording for the readable report. The script's blocked section writes its own labels, with an
// underscore in NOT_SAFE.
const char* deletionLabel(DeletionVerdict verdict) {
  switch (verdict) {
    case DeletionVerdict::safeToDelete: return "SAFE TO DELETE";
    case DeletionVerdict::notSafe: return "NOT SAFE";
    case DeletionVerdict::unknown: return "UNKNOWN";
  }
  return "";
}

// True for 0x00 to 0x1f and for 0x7f. Bytes from 0x80 up are not counted, so UTF-8 letters pass
// through whole. The parameter must stay unsigned: as a signed char those bytes would be negative
// and would pass the test for below 0x20.
bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A text for one line of a report or a script comment: every control
// character is written as a backslash escape, so no text from a record (a
// path, an id, an owner, an error) can start or rewrite a line of its own.
// Unlike UnicodeText::commentSafe, which shows each as "?", the escape says
// which character it was.
std::string controlsEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isControl(c)) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      // An escape byte, 0x1b, becomes the four characters \x1b. With the closing null that takes
      // five of the eight bytes in the buffer.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Asked of the raw path. After controlsEscaped the answer would be false for every text, so the
// test has to come before the escaping.
bool hasControl(const std::string& text) {
  for (const char ch : text)
    if (isControl(static_cast<unsigned char>(ch))) return true;
  return false;
}

// One shell word: the path in single quotes, each quote inside written as
// '\''. Nothing inside single quotes is special to the shell.
std::string singleQuoted(const std::string& path) {
  // A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'. The shell joins the pieces into one word. An
  // empty path still gives a word, ''.
  std::string out = "'";
  for (const char ch : path) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out.push_back(ch);
    }
  }
  out += "'";
  return out;
}

// The source's path, then those of other folders that share its database.
std::vector<std::string> pathsOf(const SourceDeletionReport& s) {
  std::vector<std::string> paths{s.path};
  paths.insert(paths.end(), s.otherPaths.begin(), s.otherPaths.end());
  return paths;
}

// "held elsewhere by: b, c1 (also safe to delete)": the folders a safe
// source leans on, marking those the report offers for deletion too.
std::string heldElsewhereLine(const SourceDeletionReport& s, const DeletionSafetyReport& report) {
  // Each id is looked up among the report's own sources, and one that is not listed there, or is
  // listed with another verdict, gets no mark. The ids go in raw, so callers escape the finished
  // line as a whole. Callers also skip an empty list, which would leave the label with nothing
  // after it.
  std::string line = "held elsewhere by: ";
  for (size_t i = 0; i < s.heldElsewhereBy.size(); ++i) {
    const std::string& id = s.heldElsewhereBy[i];
    line += (i == 0 ? "" : ", ") + id;
    const bool alsoSafe = std::any_of(report.sources.begin(), report.sources.end(), [&](const SourceDeletionReport& r) {
      return r.sourceID == id && r.verdict == DeletionVerdict::safeToDelete;
    });
    if (alsoSafe) line += " (also safe to delete)";
  }
  return line;
}

}  // namespace

// Sections come out in a fixed order. Figures that are optional or zero mostly drop their line,
// while the main merge and attachment figures are printed even at zero.
std::string text(CoverageReport report) {
  Lines out;
  const FigureColumns fig = kRunReportFigures;

  out.add("TESSALY \u2014 COVERAGE REPORT");
  out.add("generated: " + generatedTime(report.generatedAt));
  out.add(heavyRule());
  out.empty();

  out.add("SOURCES");
  out.add(lightRule());
  for (const SourceCoverage& s : report.sources) {
    // Both words take four characters, so the ids after the bracket start in the same column.
    const std::string status = s.error ? "FAIL" : "OK  ";
    out.add("[" + status + "] " + s.sourceID + "  (owner: " + s.owner + ", format: " + s.format + ")");
    out.add("        messages read: " + integer(s.messagesIngested) + "   attachments: " + integer(s.attachmentsSeen));
    if (s.rowsWithoutGuid >= 1)
      out.add("        " + CountedWords::of(s.rowsWithoutGuid, " row has no id and was not archived",
                                           " rows have no id and were not archived"));
    if (s.contentNotKept >= 1)
      out.add("        " + CountedWords::of(s.contentNotKept,
                                           " message holds app data or an edit history that the vorp does not keep",
                                           " messages hold app data or an edit history that the vorp does not keep"));
    out.add("        period: " +
            (s.range ? dateRange(s.range->start, s.range->end) : std::string("no dated messages")));
    if (s.readWhole) out.add("        read whole: " + *s.readWhole);
    // Both are needed: the flag says the run stopped early, and the limit is an optional that is
    // read on the next line.
    if (s.stoppedAtLimit && s.rowLimit)
      out.add("        stopped at the limit of " + CountedWords::of(*s.rowLimit, " message", " messages") + "; the next run reads on from there");
    if (s.error) out.add("        error: " + *s.error);
  }

  out.empty();
  out.add("MERGE");
  out.add(lightRule());
  out.add(figureLine(fig, "rows read across all sources", report.totalRowsRead));
  out.add(figureLine(fig, "unique messages in vorp (total)", report.totalUniqueMessages));
  out.add(figureLine(fig, "new to the vorp THIS run", report.newThisRun));
  out.add(figureLine(fig, "already in the vorp (collapsed)", report.duplicatesCollapsed));
  // The note explains a zero only when something was read. With 500 rows read and 0 new it
  // appears; with 0 rows read it would claim matches that never took place.
  if (report.newThisRun == 0 && report.totalRowsRead >= 1)
    out.add(
        "    (0 new: every row this run already matched an existing guid \u2014 expected on a re-run or a --full "
        "rescan of a populated vorp)");
  out.add(figureLine(fig, "corroborated (in 2+ sources)", report.corroboratedMessages));
  if (report.filteredOut && *report.filteredOut >= 1) {
    out.add(figureLine(fig, "skipped by your filters", *report.filteredOut));
    out.add("    (not archived because a filter rule excluded them. Nothing already in the vorp was removed.)");
  }
  for (const std::string& warning : report.filterWarnings) out.add("  WARNING: " + controlsEscaped(warning));

  out.empty();
  out.add("ATTACHMENTS");
  out.add(lightRule());
  // An absent count and a count of zero both print no NOT STORED line here, but they differ
  // further down, where absence means that the run copied no attachments.
  const int64_t notStored = report.attachmentsNotStored.value_or(0);
  if (notStored >= 1)
    out.add("  NOT STORED: " + integer(notStored) +
            " attachment files could not be stored this run (see ERRORS); the next run tries them again");
  if (const int64_t waiting = report.attachmentsAwaited.value_or(0); waiting >= 1)
    out.add("  WAITING: " + CountedWords::of(waiting, " attachment file was not on disk yet; each run looks for it again",
                                           " attachment files were not on disk yet; each run looks for them again"));
  if (const int64_t partial = report.attachmentsBeingWritten.value_or(0); partial >= 1)
    out.add("  WAITING: " +
            CountedWords::of(partial, " attachment file was still being written when read; each run looks for it again",
                             " attachment files were still being written when read; each run looks for them again"));
  // With nothing stored, an absent count gives NOT CHECKED and a count of 0 gives NONE STORED,
  // while a count of 3 adds nothing because NOT STORED was printed above. With 100 stored objects,
  // 10 hashed is a spot-check and 100 hashed is a full sweep.
  if (report.attachmentsTotal == 0) {
    // Present only when the run copied attachments: the advice to ask for
    // that would be wrong then.
    if (!report.attachmentsNotStored)
      out.add("  NOT CHECKED THIS RUN: run with --attachments to copy+verify attachment bytes");
    else if (notStored == 0)
      out.add("  NONE STORED: no attachment file of the sources was found");
  } else if (report.attachmentsChecked < report.attachmentsTotal)
    out.add("  SPOT-CHECK ONLY: hashed " + integer(report.attachmentsChecked) + " of " +
            integer(report.attachmentsTotal) + " stored objects");
  else
    out.add("  FULL SWEEP: hashed all " + integer(report.attachmentsChecked) + " of " +
            integer(report.attachmentsTotal) + " stored objects");
  out.add(figureLine(fig, "verified by hash (of checked)", report.attachmentsVerified));
  out.add(figureLine(fig, "missing on disk (of checked)", report.attachmentsMissing));
  // Unlike the spot-check line, this asks for at least one hashed object: with 0 of 100 checked
  // there is no sample to speak of.
  if (report.attachmentsChecked >= 1 && report.attachmentsChecked < report.attachmentsTotal)
    out.add("  NOTE: this is a sample. Use --full-verify for a verdict covering every stored object.");

  out.empty();
  out.add("GAPS \u2014 WHAT IS *NOT* ARCHIVED");
  out.add(lightRule());
  for (const CoverageGap& g : report.gaps) {
    out.add("  ! " + g.owner + ": " + dateRange(g.start, g.end) + "  (" + integer(g.days) + " days)");
    if (g.note) out.add("      " + *g.note);
  }
  if (report.gaps.empty()) out.add("  none detected in the ingested window");

  // The whole section, heading included, is left out when there are no errors.
  if (!report.verificationErrors.empty()) {
    out.empty();
    out.add("ERRORS");
    out.add(lightRule());
    for (const std::string& e : report.verificationErrors) out.add("  ! " + e);
  }
  return out.text();
}

// Each owner gets a block of figures, covered periods and gaps, and one legend closes the text for
// all of them. With no owners, only the title and the legend remain.
std::string coverageText(std::vector<OwnerCoverage> coverages) {
  Lines out;
  const FigureColumns fig = kCoverageFigures;
  out.add("TESSALY \u2014 COVERAGE & GAPS");
  out.add(heavyRule());
  out.empty();
  for (const OwnerCoverage& c : coverages) {
    out.add("OWNER: " + c.owner);
    out.add(lightRule());
    out.add(figureLine(fig, "archived messages", c.totalMessages));
    // The span needs both ends; if either is absent the line says that nothing is archived.
    out.add(figureLine(fig, "span",
                       c.firstMessage && c.lastMessage ? dateRange(*c.firstMessage, *c.lastMessage)
                                                       : std::string("nothing archived")));
    out.empty();
    out.add("  COVERED PERIODS");
    for (const CoveredPeriod& p : c.covered)
      out.add("    " + dateRange(p.start, p.end) + "   " + integer(p.messageCount) + " messages");
    if (c.covered.empty()) out.add("    (none)");
    out.empty();
    out.add("  GAPS \u2014 WHAT IS *NOT* ARCHIVED");
    for (const CoverageGap& g : c.gaps) {
      // The explicit std::string starts the chain, because two plain character pointers cannot be
      // joined with +.
      out.add(std::string("    [") + gapLabel(g) + "] " + dateRange(g.start, g.end) + "  (" + integer(g.days) +
              " days)");
      if (g.note) out.add("              " + *g.note);
    }
    if (c.gaps.empty()) out.add("    none over the threshold");
    out.empty();
  }
  out.add("LEGEND");
  out.add(lightRule());
  out.add("  MISSING  no registered source covers this window \u2014 likely real data loss");
  out.add("  quiet    a source spans this window but holds no messages in it");
  // Asks whether a gap of any owner meets the given test. The labels KEPT OUT and ABSENT are
  // explained only when such a gap exists; the other legend lines are printed regardless.
  const auto anyGap = [&](const auto& is) {
    return std::any_of(coverages.begin(), coverages.end(), [&](const OwnerCoverage& c) {
      return std::any_of(c.gaps.begin(), c.gaps.end(), is);
    });
  };
  if (anyGap([](const CoverageGap& g) { return g.keptOut.has_value(); }))
    out.add("  KEPT OUT a source holds messages in this window that your filter rules keep out");
  if (anyGap([](const CoverageGap& g) { return g.notArchived.has_value(); }))
    out.add("  ABSENT   a source holds messages in this window that the vorp does not hold \u2014 run an ingest");
  out.add("  TRAILING nothing archived since this date \u2014 the live, growing hole");
  out.empty();
  out.add("  'quiet' is INFERRED from source date ranges and is evidence, not proof:");
  out.add("  a source that was already missing its own middle will still look like it");
  out.add("  covers this window. Deletion safety never relies on this distinction.");
  return out.text();
}

// Lists every source in record order, whatever its verdict, with the evidence behind it. Ids,
// owners, paths, reasons and warnings are escaped one by one, so a newline in a path shows as \n
// and cannot pass for a line of the report.
std::string deletionText(DeletionSafetyReport report) {
  Lines out;
  const FigureColumns fig = kDeletionFigures;
  out.add("TESSALY \u2014 DELETION SAFETY REPORT");
  out.add("generated: " + generatedTime(report.generatedAt));
  out.add(heavyRule());
  out.add("THIS REPORT NEVER DELETES ANYTHING.");
  out.add(heavyRule());
  out.empty();
  for (const SourceDeletionReport& s : report.sources) {
    out.add(std::string("[") + deletionLabel(s.verdict) + "] " + controlsEscaped(s.sourceID));
    out.add("    owner: " + controlsEscaped(s.owner) + "   format: " + controlsEscaped(s.format));
    out.add("    path : " + controlsEscaped(s.path));
    for (const std::string& other : s.otherPaths) out.add("    path : " + controlsEscaped(other));
    out.add(figureLine(fig, "messages",
                       integer(s.messagesInSource) + " in source, " + integer(s.messagesInVorp) + " in vorp, " +
                           integer(s.messagesUniqueToSource) + " unique to it"));
    out.add(figureLine(fig, "attachments",
                       integer(s.attachmentsInSource) + " in source, " + integer(s.attachmentsHashVerified) +
                           " hash-verified, " + integer(s.attachmentsUniqueToSource) + " unique to it"));
    if (s.approximateBytes) out.add(figureLine(fig, "on disk", byteCount(*s.approximateBytes)));
    if (!s.heldElsewhereBy.empty()) out.add("    " + controlsEscaped(heldElsewhereLine(s, report)));
    for (const std::string& reason : s.reasons) out.add("      - " + controlsEscaped(reason));
    out.empty();
  }
  out.add("WARNINGS");
  out.add(lightRule());
  for (const std::string& w : report.globalWarnings) out.add("  ! " + controlsEscaped(w));
  return out.text();
}

// Walks the sources twice, first those that are safe to delete and then all the others, so each
// source appears in exactly one section.
std::string deletionDryRunScript(DeletionSafetyReport report) {
  Lines out;
  out.add("#!/bin/bash");
  out.add("# TESSALY \u2014 DRY RUN DELETION SCRIPT");
  out.add("# generated: " + generatedTime(report.generatedAt));
  out.add("#");
  out.add("# NOTHING IN THIS FILE RUNS AS WRITTEN. Every destructive command is");
  out.add("# commented out. To act on one, a human must read it, verify the counts");
  out.add("# above it, and uncomment that single line deliberately.");
  out.add("#");
  // Here escaping guards more than the layout: a warning with a raw newline would leave its second
  // half outside the comment, where bash would run it.
  for (const std::string& w : report.globalWarnings) out.add("# WARNING: " + controlsEscaped(w));
  out.empty();
  out.add("set -euo pipefail");
  out.empty();

  out.add(scriptRule());
  out.add("# CANDIDATES \u2014 every message and attachment verified present elsewhere");
  out.add(scriptRule());
  out.empty();
  // Set for every safe source, including one that then gets no command because it is kept. The
  // "none" line therefore means that no source was safe, not that no removal was offered.
  bool anyCandidate = false;
  for (const SourceDeletionReport& s : report.sources) {
    if (s.verdict != DeletionVerdict::safeToDelete) continue;
    anyCandidate = true;
    out.add("# --- " + controlsEscaped(s.sourceID) + " (owner: " + controlsEscaped(s.owner) + ") ---");
    out.add("#     " + integer(s.messagesInSource) + " messages, all corroborated elsewhere");
    out.add("#     " + integer(s.attachmentsHashVerified) + "/" + integer(s.attachmentsInSource) +
            " attachments hash-verified");
    if (!s.sameFolderIDs.empty())
      out.add("#     " + controlsEscaped(SameFolderSources::line(s.sameFolderIDs, s.otherPaths.empty())));
    if (!s.heldElsewhereBy.empty()) out.add("#     " + controlsEscaped(heldElsewhereLine(s, report)));
    if (s.approximateBytes) out.add("#     reclaims ~" + byteCount(*s.approximateBytes));
    // Each reason a folder has no rm line is said; any one of them keeps it.
    const std::vector<std::vector<std::string>> keptBecause = s.keptBecause();
    for (const std::vector<std::string>& reason : keptBecause)
      for (const std::string& line : reason) out.add("#     " + controlsEscaped(line));
    const bool kept = !keptBecause.empty();
    if (kept) {
      out.empty();
      // Leaves before the commands are written, so a kept source shows its counts and reasons but
      // no rm line.
      continue;
    }
    // Folders that share the database go together: one left behind keeps it.
    for (const std::string& path : pathsOf(s)) {
      if (hasControl(path)) {
        // Uncommenting a line must never run a command on a path that the
        // reader cannot see as it is; such a path is named, never commanded.
        out.add("#     path has control characters, so no command is written for it: " + controlsEscaped(path));
      } else {
        // The -- ends the options, so a path that starts with a dash is still taken as a path. For
        // /a/it's the line reads # rm -rf -- '/a/it'\''s'.
        out.add("# rm -rf -- " + singleQuoted(path));
      }
    }
    out.empty();
  }
  if (!anyCandidate) {
    out.add("# (none \u2014 no source met the bar)");
    out.empty();
  }

  out.add(scriptRule());
  out.add("# BLOCKED \u2014 do NOT delete these; listed so nothing is silently omitted");
  out.add(scriptRule());
  out.empty();
  for (const SourceDeletionReport& s : report.sources) {
    // The exact opposite of the first pass's test; the two must change together, or a source could
    // be listed twice or not at all.
    if (s.verdict == DeletionVerdict::safeToDelete) continue;
    // Whatever is neither safe nor notSafe is labelled UNKNOWN, so it stays among the blocked.
    const char* label = s.verdict == DeletionVerdict::notSafe ? "NOT_SAFE" : "UNKNOWN";
    out.add("# --- " + controlsEscaped(s.sourceID) + " [" + label + "] ---");
    for (const std::string& path : pathsOf(s)) out.add("#     path: " + controlsEscaped(path));
    for (const std::string& reason : s.reasons) out.add("#     - " + controlsEscaped(reason));
    out.empty();
  }
  return out.text();
}

}  // namespace tessaly::ReportFormatter
