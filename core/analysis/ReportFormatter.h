#pragma once

#include <string>

#include <vector>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/OwnerCoverage.h"
#include "records/CoverageReport.h"

namespace tessaly {

// Fixed-layout plain text of the system's records, for a terminal and for
// files a person reads. Pure: only the argument is read (never the clock,
// files or settings), nothing is sorted, and nothing can fail. The wording,
// order and columns are user interface and stay exactly as they are.
namespace ReportFormatter {

// The report of one archiving run, as printed after scan and ingest and for
// the last STATUS.json.
std::string text(CoverageReport report);

// Every owner's covered periods and gaps, with the legend of the gap labels.
std::string coverageText(std::vector<OwnerCoverage> coverages);

// The deletion verdicts, their evidence and the global warnings.
std::string deletionText(DeletionSafetyReport report);

// A bash script that lists every deletion the report allows (each removal
// commented out) and every source it blocks. Run as written it only sets the
// shell options. Every text from the records stays on its comment line, and
// a path is only ever written into a command as one single-quoted word; a
// path with a control character gets no command line at all.
std::string deletionDryRunScript(DeletionSafetyReport report);

}  // namespace ReportFormatter
}  // namespace tessaly
