#pragma once

#include <string>

#include "store/CoverageReport.h"

namespace tessaly {

// Fixed-layout plain text of the system's records, for a terminal and for
// files a person reads. Pure: only the argument is read (never the clock,
// files or settings), nothing is sorted, and nothing can fail. The wording,
// order and columns are user interface and stay exactly as they are.
namespace ReportFormatter {

// The report of one archiving run, as printed after scan and ingest and for
// the last STATUS.json.
std::string text(CoverageReport report);

}  // namespace ReportFormatter
}  // namespace tessaly
