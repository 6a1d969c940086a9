#pragma once

#include <QString>

#include <optional>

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
};

Status status(const std::optional<tessaly::CoverageReport>& report, bool isStale);

inline bool scanEnabled(bool isRunning) {
  return !isRunning;
}

}  // namespace MenuBarViewModel
}  // namespace penwold
