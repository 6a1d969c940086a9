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
  // Only with seals waiting: the explanation and the "Retry now" row.
  bool showsRetry = false;
  std::optional<QString> lastRetry;
};

Content content(int64_t pendingAnchorCount, const std::optional<QString>& lastAnchorRetry);

inline constexpr const char* waitingExplanation =
    "Each seal file is complete on disk. The anchor (a signed, timestamped receipt from the seal server) is retried "
    "at every launch.";

}  // namespace SealedExportsViewModel
}  // namespace penwold
