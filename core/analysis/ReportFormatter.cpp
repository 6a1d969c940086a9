#include "analysis/ReportFormatter.h"

#include "analysis/ReportLayout.h"

namespace tessaly::ReportFormatter {

using namespace ReportLayout;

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
    const std::string status = s.error ? "FAIL" : "OK  ";
    out.add("[" + status + "] " + s.sourceID + "  (owner: " + s.owner + ", format: " + s.format + ")");
    out.add("        messages read: " + integer(s.messagesIngested) + "   attachments: " + integer(s.attachmentsSeen));
    out.add("        period: " +
            (s.range ? dateRange(s.range->start, s.range->end) : std::string("no dated messages")));
    if (s.error) out.add("        error: " + *s.error);
  }

  out.empty();
  out.add("MERGE");
  out.add(lightRule());
  out.add(figureLine(fig, "rows read across all sources", report.totalRowsRead));
  out.add(figureLine(fig, "unique messages in vorp (total)", report.totalUniqueMessages));
  out.add(figureLine(fig, "new to the vorp THIS run", report.newThisRun));
  out.add(figureLine(fig, "already in the vorp (collapsed)", report.duplicatesCollapsed));
  if (report.newThisRun == 0 && report.totalRowsRead >= 1)
    out.add(
        "    (0 new: every row this run already matched an existing guid \u2014 expected on a re-run or a --full "
        "rescan of a populated vorp)");
  out.add(figureLine(fig, "corroborated (in 2+ sources)", report.corroboratedMessages));
  if (report.filteredOut && *report.filteredOut >= 1) {
    out.add(figureLine(fig, "skipped by your filters", *report.filteredOut));
    out.add("    (not archived because a filter rule excluded them. Nothing already in the vorp was removed.)");
  }

  out.empty();
  out.add("ATTACHMENTS");
  out.add(lightRule());
  if (report.attachmentsTotal == 0)
    out.add("  NOT CHECKED THIS RUN: run with --attachments to copy+verify attachment bytes");
  else if (report.attachmentsChecked < report.attachmentsTotal)
    out.add("  SPOT-CHECK ONLY: hashed " + integer(report.attachmentsChecked) + " of " +
            integer(report.attachmentsTotal) + " stored objects");
  else
    out.add("  FULL SWEEP: hashed all " + integer(report.attachmentsChecked) + " of " +
            integer(report.attachmentsTotal) + " stored objects");
  out.add(figureLine(fig, "verified by hash (of checked)", report.attachmentsVerified));
  out.add(figureLine(fig, "missing on disk (of checked)", report.attachmentsMissing));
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

  if (!report.verificationErrors.empty()) {
    out.empty();
    out.add("ERRORS");
    out.add(lightRule());
    for (const std::string& e : report.verificationErrors) out.add("  ! " + e);
  }
  return out.text();
}

}  // namespace tessaly::ReportFormatter
