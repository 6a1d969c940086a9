#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Whether a source may be deleted without losing anything.
enum class DeletionVerdict { safeToDelete, notSafe, unknown };

namespace DeletionVerdicts {
// "SAFE_TO_DELETE", "NOT_SAFE", "UNKNOWN".
std::string rawValue(DeletionVerdict verdict);
std::optional<DeletionVerdict> fromRawValue(std::string_view text);
}  // namespace DeletionVerdicts

}  // namespace tessaly
