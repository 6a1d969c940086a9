// Storage answers are outside input: the list, error and single-value readers must
// take any bytes without crashing, whatever the parser makes of them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/S3ListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)tessaly::S3ListParser::parsePage(xml);
  (void)tessaly::S3ListParser::parseUploadsPage(xml, "k");
  (void)tessaly::S3ListParser::singleValue("UploadId", xml);
  (void)tessaly::S3ListParser::parseError(xml);
  (void)tessaly::S3ListParser::parseInternetDate(xml);
  return 0;
}
