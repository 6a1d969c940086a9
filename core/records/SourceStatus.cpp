/*
 * Turns a source status into its text and back, comparing with rawValue's own output when reading.
 */
#include "records/SourceStatus.h"

namespace tessaly::SourceStatuses {

std::string rawValue(SourceStatus status) {
  switch (status) {
    case SourceStatus::ready: return "ready";
    case SourceStatus::unreachable: return "unreachable";
    case SourceStatus::neverScanned: return "neverScanned";
    case SourceStatus::error: return "error";
    case SourceStatus::noMessages: return "noMessages";
  }
  // Reached only by a value outside the enum. No listed status has empty text, so "" reads back as
  // nullopt.
  return "";
}

std::optional<SourceStatus> fromRawValue(std::string_view text) {
  // A status missing from this list could be written but not read back.
  for (SourceStatus s : {SourceStatus::ready, SourceStatus::unreachable, SourceStatus::neverScanned,
                         SourceStatus::error, SourceStatus::noMessages})
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

}  // namespace tessaly::SourceStatuses
