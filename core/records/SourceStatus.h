#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// A source's state as the registry judges it.
enum class SourceStatus { ready, unreachable, neverScanned, error, noMessages };

namespace SourceStatuses {

std::string rawValue(SourceStatus status);
std::optional<SourceStatus> fromRawValue(std::string_view text);

}  // namespace SourceStatuses
}  // namespace tessaly
