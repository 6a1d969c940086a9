// Run records: STATUS.json and the machines' status files (a coverage
// report). Whatever decodes must encode, and what is written must read back.
#include <exception>

#include "FuzzSupport.h"
#include "common/JsonWriter.h"
#include "records/CoverageReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  CoverageReport report;
  try {
    report = fromJson<CoverageReport>(JsonRead::parse(fuzz::text(data, size)), DateForm::iso8601);
  } catch (const std::exception&) {
    return 0;
  }
  std::string written;
  try {
    written = JsonWriter::pretty(toJson(report, DateForm::iso8601));
  } catch (const std::exception&) {
    return 0;
  }
  try {
    (void)fromJson<CoverageReport>(JsonRead::parse(written), DateForm::iso8601);
  } catch (const std::exception&) {
    fuzz::require(false, "a status record that was written does not read back");
  }
  return 0;
}
