#include "ingest/ScheduleArguments.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessaly::ScheduleArguments {
namespace {

// True when every code point is a Unicode space separator or a tab. Line
// breaks do not count: an id of "\n" is not blank by this rule. Ill-formed
// UTF-8 is not white space either.
bool isBlankWithoutLineBreaks(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    if (c != 0x09 && u_charType(c) != U_SPACE_SEPARATOR) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ingest(const std::string& enginePath, const std::string& registryPath,
                                const std::string& destinationRoot, const std::optional<std::string>& filtersPath,
                                const std::optional<std::string>& machineID, bool copyAttachments) {
  // "--scheduled": the run never creates a missing root (a moved archive is
  // not started afresh where it was).
  std::vector<std::string> args{enginePath,      "ingest",     "--registry", registryPath, "--dest",
                                destinationRoot, "--scheduled"};
  if (copyAttachments) args.push_back("--attachments");
  if (filtersPath) {
    args.push_back("--filters");
    args.push_back(*filtersPath);
  }
  if (machineID && !isBlankWithoutLineBreaks(*machineID)) {
    args.push_back("--machine-id");
    args.push_back(*machineID);
  }
  return args;
}

}  // namespace tessaly::ScheduleArguments
