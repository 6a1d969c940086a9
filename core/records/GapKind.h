#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// How a silence in an owner's history is explained.
enum class GapKind { uncovered, quiet, unscanned, trailing };

namespace GapKinds {
std::string rawValue(GapKind kind);
std::optional<GapKind> fromRawValue(std::string_view text);
}  // namespace GapKinds

}  // namespace tessaly
