#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "analysis/HealthAlert.h"
#include "records/CoverageReport.h"

namespace penwold {

// The menu-bar view's status block.
namespace MenuBarViewModel {

inline constexpr int width = 240;

struct Status {
  bool neverRun = true;         // "Never run" in orange, nothing else
                                // (with no report; a drive away is its alert)
  QString dotTint;              // "green" only when "Healthy", else "orange"
  // "Stale"; else, under an alert, the first alert's title when it fits the
  // row, or "Needs attention"; else "Healthy".
  QString state;
  QString archived;             // "1 message archived"
  std::optional<QString> gaps;  // "1 coverage gap": quiet periods never count
  // The report is another computer's run: which one (as Health says it).
  std::optional<QString> ranElsewhere;
};

// The longest alert title the state row shows whole at its width.
inline constexpr int maxStateLength = 27;

// `isStale`: this computer's own staleness, which another computer's run
// shown here does not change; `alerts`: this computer's active alerts, the
// ones Health shows (a failed night or an unreadable source leaves a fresh
// report, so freshness alone is no health); `ranElsewhere`: the computer that
// made the report, when not this one.
Status status(const std::optional<tessaly::CoverageReport>& report, bool isStale,
              const std::vector<tessaly::HealthAlert>& alerts,
              const std::optional<std::string>& ranElsewhere = std::nullopt);

inline bool scanEnabled(bool isRunning) {
  return !isRunning;
}

}  // namespace MenuBarViewModel
}  // namespace penwold
