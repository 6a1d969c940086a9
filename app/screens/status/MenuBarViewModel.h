#pragma once

#include <QString>

#include <optional>
#include <string>

#include "records/CoverageReport.h"

namespace penwold {

// The menu-bar view's status block.
namespace MenuBarViewModel {

inline constexpr int width = 240;

struct Status {
  bool neverRun = true;         // "Never run" in orange, nothing else
  QString dotTint;              // "orange" when stale, else "green"
  QString state;                // "Stale" or "Healthy"
  QString archived;             // "1 message archived"
  std::optional<QString> gaps;  // "1 coverage gap": quiet periods never count
  // The report is another computer's run: which one (as Health says it).
  std::optional<QString> ranElsewhere;
};

// `isStale`: this computer's own staleness, which another computer's run
// shown here does not change; `ranElsewhere`: the computer that made the
// report, when not this one.
Status status(const std::optional<tessaly::CoverageReport>& report, bool isStale,
              const std::optional<std::string>& ranElsewhere = std::nullopt);

inline bool scanEnabled(bool isRunning) {
  return !isRunning;
}

}  // namespace MenuBarViewModel
}  // namespace penwold
