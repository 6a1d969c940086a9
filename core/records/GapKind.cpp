/*
 * Turns a gap kind into its text and back, with the texts written only in rawValue.
 */
#include "records/GapKind.h"

namespace tessaly::GapKinds {

std::string rawValue(GapKind kind) {
  switch (kind) {
    case GapKind::uncovered: return "uncovered";
    case GapKind::quiet: return "quiet";
    case GapKind::unscanned: return "unscanned";
    case GapKind::trailing: return "trailing";
  }
  return "";
}

std::optional<GapKind> fromRawValue(std::string_view text) {
  // A new kind must join this list too, or its text reads back as nullopt.
  for (GapKind k : {GapKind::uncovered, GapKind::quiet, GapKind::unscanned, GapKind::trailing})
    if (rawValue(k) == text) return k;
  return std::nullopt;
}

}  // namespace tessaly::GapKinds
