#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace penwold {

// The sealed-exports box: what the waiting-anchor count says and whether the
// retry row is offered.
namespace SealedExportsViewModel {

struct Content {
  QString label;
  QString symbol;
  QString tint;  // "secondary" or "orange"
  // Only with seals waiting: the explanation, and the "Retry now" row
  // where a seal server is named.
  std::optional<QString> explanation;
  bool showsRetry = false;
  std::optional<QString> lastRetry;
};

// `namesSealServer` false: the build names no seal server, so a waiting seal
// is never anchored and nothing is retried; said as the export sheet says it.
Content content(int64_t pendingAnchorCount, const std::optional<QString>& lastAnchorRetry,
                bool namesSealServer = true);

inline constexpr const char* waitingExplanation =
    "Each seal file is complete on disk. The anchor (a signed, timestamped receipt from the seal server) is retried "
    "at every launch.";
inline constexpr const char* noServerExplanation =
    "This build names no seal server, so these seals have no anchor and none will be added. Each seal file is "
    "complete on disk.";

}  // namespace SealedExportsViewModel
}  // namespace penwold
