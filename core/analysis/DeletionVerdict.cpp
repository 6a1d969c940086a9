/*
 * Maps verdicts to their written names and back, the way back trying each verdict through rawValue
 * so the spellings live in one place.
 */
#include "analysis/DeletionVerdict.h"

namespace tessaly::DeletionVerdicts {

std::string rawValue(DeletionVerdict verdict) {
  switch (verdict) {
    case DeletionVerdict::safeToDelete: return "SAFE_TO_DELETE";
    case DeletionVerdict::notSafe: return "NOT_SAFE";
    case DeletionVerdict::unknown: return "UNKNOWN";
  }
  return "";
}

// Matches exactly, case included: "safe_to_delete" gives nullopt.
std::optional<DeletionVerdict> fromRawValue(std::string_view text) {
  for (DeletionVerdict v : {DeletionVerdict::safeToDelete, DeletionVerdict::notSafe, DeletionVerdict::unknown})
    if (rawValue(v) == text) return v;
  return std::nullopt;
}

}  // namespace tessaly::DeletionVerdicts
